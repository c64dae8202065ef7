#include "progressReading.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <sqlite3.h>

#include "config/monitorConfig.h"
#include "history/history.h"
#include "history/progressMarks.h"
#include "progressRate.h"
#include "quor.h"

namespace rate {

namespace {

// A one-shot command waits this long at most for the monitor's write to end; marks it could not
// write are written by the next reading.
constexpr int kBusyMs = 500;

struct Book {
  bool configured = false;
  std::string historyPath;
  bool storeTried = false;
  std::unique_ptr<hist::History> history;
  std::unique_ptr<hist::ProgressMarks> store;
  std::map<std::string, Marks> marks;  // by the volume's name
  std::map<std::string, Marks> saved;  // as the store holds them
};

Book& book() {
  static Book b;
  return b;
}

void configure(Book& b) {
  b.configured = true;
  std::string path = cfg::consoleConfigPath();
  cfg::Config config;
  std::string error;
  // A faulty configuration is for the monitor to report; the marks then last as long as this process.
  if (cfg::load(path, false, config, error)) b.historyPath = config.historyPath;
}

// Only a history the monitor made: a console that never ran one leaves no database behind.
void openStore(Book& b) {
  b.storeTried = true;
  // Opened by SQLite alone: a descriptor of the database opened and closed beside it would drop
  // the locks the monitor's connection in this process holds.
  if (b.historyPath.empty()) return;
  auto history = std::make_unique<hist::History>();
  std::string error;
  if (!history->openExisting(b.historyPath, error)) return;
  sqlite3_busy_timeout(history->connection(), kBusyMs);
  auto store = std::make_unique<hist::ProgressMarks>(history->connection());
  if (!store->ready()) return;
  b.saved = store->all();
  // What this process measured itself comes first.
  for (const auto& [volume, m] : b.saved) b.marks.emplace(volume, m);
  b.history = std::move(history);
  b.store = std::move(store);
}

void save(Book& b) {
  if (b.store == nullptr) return;
  std::map<std::string, Marks> changed;
  std::vector<std::string> ended;
  for (const auto& [volume, m] : b.marks) {
    auto was = b.saved.find(volume);
    if (was == b.saved.end() || was->second != m) changed[volume] = m;
  }
  for (const auto& [volume, m] : b.saved)
    if (b.marks.count(volume) == 0) ended.push_back(volume);
  if (b.store->keep(changed, ended)) b.saved = b.marks;
}

}  // namespace

void useHistory(const std::string& historyPath) {
  Book& b = book();
  b.configured = true;
  b.historyPath = historyPath;
  b.storeTried = false;
  b.store.reset();
  b.history.reset();
}

void measure(mon::Snapshot& s) {
  Book& b = book();
  if (!b.configured) configure(b);
  if (!b.storeTried && std::getenv("QUOR_NO_MARKS") == nullptr) openStore(b);
  // Only a reading of every object says what runs and what ended.
  bool whole = s.result == Quor::Success && !s.stopped && !s.raidUnknown && s.unreadable.empty();
  double now = static_cast<double>(hist::nowMs()) / 1000.0;
  std::set<std::string> volumes;
  for (mon::Object& o : s.objects) {
    if (o.kind != QuorKind::Volume) continue;
    volumes.insert(o.name);
    auto kept = b.marks.find(o.name);
    Marks m = kept != b.marks.end() ? kept->second : Marks();
    if (whole) {
      Operation op = operationOf(o);
      m = next(m, op.operation, op.bytes, {now, o.progress});
      if (m.running())
        b.marks[o.name] = m;
      else if (kept != b.marks.end())
        b.marks.erase(kept);
    }
    putInto(o.json, o.progress >= 0 ? estimate(m, now) : Estimate());
  }
  if (!whole) return;
  for (auto it = b.marks.begin(); it != b.marks.end();) it = volumes.count(it->first) != 0 ? std::next(it) : b.marks.erase(it);
  save(b);
}

}  // namespace rate
