// quorctl monitor: the comparison unit's snapshots, read on the library's change callbacks, on
// checksum changes and every second while something runs, turned into alerts, kept in the
// history and handed to the channels' delivery.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>

#include "alerts/alerts.h"
#include "alerts/delivery.h"
#include "alerts/monitorCommands.h"
#include "alerts/monitorSetup.h"
#include "channels/channels.h"
#include "console.h"
#include "monitor.h"

namespace cmd {

namespace {

constexpr unsigned int kEventId = 0x51C8;
// Everything is read again at least this often, whatever the checksums say.
constexpr double kFullReadSeconds = 10;
// A change's first reading goes into the history at once, but alerts are raised and resolved
// from a reading taken once the library's response cache (1.5 s) has let go of what that one may
// have found in it: a row read a moment before the change can stand beside rows read after it,
// and an alert on such a mixture would be wrong. While changes keep coming, alerts still follow
// at least this often.
constexpr double kSettleSeconds = 1.6;
constexpr double kAlertAtLeastSeconds = 5;
constexpr int64_t kPruneEveryMs = 3600 * 1000;

// Touched only by the library's callback and the signal handlers.
std::atomic<unsigned> g_callbacks{0};
volatile std::sig_atomic_t g_stop = 0;

void QUOR_STDCALL onChange(unsigned long /*eventId*/, unsigned long reason) {
  if (reason == QuorEvent::DeviceListChanged) g_callbacks.fetch_add(1);
}

extern "C" void onStop(int) { g_stop = 1; }

struct Sums {
  unsigned long v[4];
  bool operator==(const Sums& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3]; }
};
Sums readSums() {
  Quor& quor = con::console().quor();
  return {{quor.getSataCrc(), quor.getSataStateCrc(), quor.getRaidCrc(), quor.getRaidStateCrc()}};
}

bool anythingRunning(const mon::Snapshot& s) {
  for (const mon::Object& o : s.objects)
    if (o.state == "rebuilding" || o.state == "migrating") return true;
  return false;
}

// One monitor run: the history, the delivery and the tracker, and what each alert goes through.
class Run {
 public:
  Run(const cfg::Config& config, hist::History& history, alert::Delivery& delivery)
      : m_config(config), m_history(history), m_delivery(delivery), m_tracker(config.remindSeconds) {}

  void note(const std::string& text) {
    hist::Entry e;
    e.type = "event";
    e.severity = "info";
    e.kind = "monitor";
    e.text = text;
    e.detail = {{"by", actor()}};
    m_history.add(e);
  }

  void events(const std::vector<mon::Event>& list) {
    for (const mon::Event& ev : list) {
      hist::Entry e;
      e.type = "event";
      e.severity = ev.object.value("health", "ok") == "ok" ? "info" : ev.object.value("health", "info");
      e.kind = ev.object.value("kind", "");
      e.name = ev.object["name"].is_string() ? ev.object["name"].get<std::string>() : "";
      e.text = e.kind + " " + e.name + "  " + ev.text;
      e.detail = mon::eventJson(ev, mon::isoTime());
      m_history.add(e);
    }
  }

  void alerts(const std::vector<alert::Alert>& list) {
    for (const alert::Alert& a : list) {
      hist::Entry e;
      e.unixMs = a.unixMs;
      e.type = a.event == "resolved" || a.event == "reminder" ? a.event : "alert";
      e.severity = cfg::severityName(a.severity);
      e.kind = a.kind;
      e.name = a.name;
      e.port = a.port;
      e.text = a.title;
      e.detail = a.json();
      m_history.add(e);
      m_delivery.send(m_history, a);
      print(a);
    }
  }

  alert::Tracker& tracker() { return m_tracker; }

  // Alerts for channels found failing, by the last run or now.
  void channels(bool atStart) {
    if (atStart) {
      for (const hist::ChannelHealth& h : m_history.channels())
        if (!h.up && m_config.channel(h.channel) != nullptr) alerts(m_tracker.channel(h.channel, true, h.answer, hist::nowMs()));
      return;
    }
    for (const alert::HealthChange& c : m_delivery.takeHealthChanges()) alerts(m_tracker.channel(c.channel, c.failing, c.answer, hist::nowMs()));
  }

  void pruneWhenDue(int64_t now) {
    if (now - m_pruned < kPruneEveryMs) return;
    m_history.prune(m_config.retentionDays, m_config.retentionRows, now);
    m_pruned = now;
  }

 private:
  void print(const alert::Alert& a) {
    if (con::console().options.json) {
      std::printf("%s\n", out::dump(a.json(), true).c_str());
    } else {
      std::string severity = cfg::severityName(a.severity);
      std::printf("%s  %-8s  %s%s\n", hist::isoOf(a.unixMs).c_str(), severity.c_str(), out::utf8(a.title).c_str(),
                  a.atStart ? " (found at start)" : "");
    }
    std::fflush(stdout);
  }

  const cfg::Config& m_config;
  hist::History& m_history;
  alert::Delivery& m_delivery;
  alert::Tracker m_tracker;
  int64_t m_pruned = 0;
};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int monitor(const MonitorArgs& args) {
  cfg::Config config;
  if (int refused = loadMonitorConfig(args.config, config)) return refused;
  hist::History history;
  if (int refused = openHistory(config, history)) return refused;
  chan::startUp();
  alert::Delivery delivery(config);
  std::string error;
  if (!delivery.start(error)) return con::failConsole(kExitConfig, "history", "the history cannot be opened: " + error);

  Run run(config, history, delivery);
  run.pruneWhenDue(hist::nowMs());
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  mon::Snapshot seen = mon::read(con::console().system());
  mon::Snapshot alerted = seen;  // what the tracker saw last
  Sums sums = readSums();
  uint32_t result = con::console().quor().createEvent(kEventId, QuorEvent::DeviceListChanged, onChange, nullptr, 0);
  if (result != Quor::Success) return con::failLibrary(result, "cannot register the change event");
  run.note("monitor started by " + actor() + (config.path.empty() ? ", without a configuration file" : " with " + config.path) + "; " +
           std::to_string(config.channels.size()) + " channel" + (config.channels.size() == 1 ? "" : "s"));
  if (!con::console().options.json) {
    std::printf("monitoring %zu objects; %zu alert channel%s; history in %s\n", seen.objects.size(), config.channels.size(),
                config.channels.size() == 1 ? "" : "s", config.historyPath.c_str());
    std::fflush(stdout);
  }
  run.alerts(run.tracker().start(seen, hist::nowMs()));
  run.channels(true);

  auto start = std::chrono::steady_clock::now();
  unsigned handled = g_callbacks.load();
  double lastRead = 0, lastAlerted = 0;
  double settleAt = -1;
  auto remaining = [&] { return args.seconds < 0 ? 1e9 : args.seconds - secondsSince(start); };
  while (!g_stop && remaining() > 0) {
    double wait = std::min(0.2, remaining());
    os::PumpMessages(static_cast<uint32_t>(wait * 1000 + 0.5));
    double now = secondsSince(start);
    Sums current = readSums();
    unsigned calls = g_callbacks.load();
    bool due = now - lastRead >= (anythingRunning(seen) ? 1.0 : kFullReadSeconds) || (settleAt >= 0 && now >= settleAt);
    bool changed = calls != handled || !(current == sums);
    if (changed || due) {
      settleAt = changed ? now + kSettleSeconds : -1;
      handled = calls;
      sums = current;
      lastRead = now;
      mon::Snapshot next = mon::read(con::console().system());
      // A snapshot that could not be read says nothing about the objects: the next is compared
      // with the last one read.
      bool read = next.result == Quor::Success && !next.stopped;
      if (read) run.events(mon::compare(seen, next));
      if (!changed || now - lastAlerted >= kAlertAtLeastSeconds) {
        run.alerts(run.tracker().update(alerted, next, hist::nowMs()));
        lastAlerted = now;
        if (read) alerted = next;
      }
      if (read) seen = std::move(next);
    }
    run.alerts(run.tracker().remind(hist::nowMs()));
    run.channels(false);
    run.pruneWhenDue(hist::nowMs());
  }
  con::console().quor().killEvent(kEventId);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  delivery.stop();
  run.channels(false);
  run.note("monitor stopped");
  if (!con::console().options.json) std::printf("stopped\n");
  std::fflush(stdout);
  return con::kExitOk;
}

}  // namespace cmd
