/*
 * Carries readings through to alerts: begin and observe take them in, the tracker turns them into
 * alerts, and each alert is written to the history, handed to the delivery and, if wanted,
 * printed. open must succeed first, since it makes the delivery and the tracker that the other
 * calls use; begin then sets the readings that observe compares with. tick adds what depends on
 * time rather than on a reading: reminders, changes in channel health and pruning. end stops the
 * delivery and writes the closing entry; the destructor calls it too.
 */
#include "alerts/monitorRun.h"

#include "alerts/actionLog.h"
#include "alerts/alerts.h"
#include "alerts/delivery.h"
#include "history/history.h"

#include <chrono>
#include <cstdio>

#include "alerts/monitorCommands.h"
#include "alerts/monitorSetup.h"
#include "channels/channels.h"
#include "console.h"
#include "diskPlaces.h"
#include "placeText.h"
#include "progressReading.h"

namespace alert {

namespace {

constexpr double kAlertAtLeastSeconds = 5;
constexpr int64_t kPruneEveryMs = 3600 * 1000;

// A snapshot marked stopped is refused even when its result is Success, so observe does not keep
// it as a reading to compare with.
bool readable(const mon::Snapshot& s) { return s.result == Quor::Success && !s.stopped; }

// The steady clock does not jump when the system time is set, so the alert interval holds; only
// the difference between two values means anything.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

}  // namespace

struct MonitorRun::Impl {
  void note(const std::string& text);
  void events(const std::vector<mon::Event>& list);
  void alerts(const std::vector<Alert>& list);
  void print(const Alert& a);

  cfg::Config m_config;
  hist::History m_history;
  std::unique_ptr<Delivery> m_delivery;
  std::unique_ptr<Tracker> m_tracker;
  // m_seen moves on with every readable reading and is what history events are found against.
  // m_alerted moves on only when the tracker is updated, so after changes were held back the next
  // update covers all of them.
  mon::Snapshot m_seen, m_alerted;
  double m_lastAlerted = 0;
  int64_t m_pruned = 0;
  bool m_print = true, m_open = false;
  bool m_json = false;  // alerts printed as JSON lines (--json)
  std::string m_by;  // the command that runs the monitor
};

MonitorRun::MonitorRun(con::Console& c) : m_console(c), m(std::make_unique<Impl>()) { m->m_json = c.options.json; }
MonitorRun::~MonitorRun() { end(); }
const cfg::Config& MonitorRun::config() const { return m->m_config; }
void MonitorRun::printAlerts(bool print) { m->m_print = print; }

int MonitorRun::open(const std::string& option, const std::string& startedBy) {
  if (int refused = cmd::loadMonitorConfig(m_console, option, m->m_config)) return refused;
  if (int refused = cmd::openHistory(m_console, m->m_config, m->m_history)) return refused;
  chan::startUp();
  m->m_delivery = std::make_unique<Delivery>(m->m_config);
  std::string error;
  if (!m->m_delivery->check(error)) return m_console.failConsole(cmd::kExitConfig, "history", "the history cannot be opened: " + error);
  m->m_tracker = std::make_unique<Tracker>(m->m_config.remindSeconds);
  // Set only once the delivery and the tracker exist: after a refusal above, end() returns at once
  // and does not touch the null pointers.
  m->m_open = true;
  recordActionsIn(m->m_config.historyPath);
  place::useConfig(m->m_config, m->m_history);
  rate::useHistory(m->m_config.historyPath);
  m->m_by = startedBy;
  m->note(startedBy + " started by " + cmd::actor() + (m->m_config.path.empty() ? ", without a configuration file" : " with " + m->m_config.path) +
       "; " + std::to_string(m->m_config.channels.size()) + " channel" + (m->m_config.channels.size() == 1 ? "" : "s"));
  // m_pruned is still 0 here, so this first call prunes at once; later ones wait an hour.
  tick();
  return 0;
}

void MonitorRun::begin(const mon::Snapshot& first) {
  m->m_seen = m->m_alerted = first;
  m->m_lastAlerted = seconds();
  m->alerts(m->m_tracker->start(first, hist::nowMs()));
  // Channels the last run left failing are failing until they deliver again.
  for (const hist::ChannelHealth& h : m->m_history.channels())
    if (!h.up && m->m_config.channel(h.channel) != nullptr) m->alerts(m->m_tracker->channel(h.channel, true, h.answer, hist::nowMs()));
  m->m_delivery->start();
}

bool MonitorRun::observe(const mon::Snapshot& next) {
  // A reading that failed says nothing about the objects: the next is compared with the last one read.
  bool read = readable(next);
  std::vector<mon::Event> changes = read ? mon::compare(m->m_seen, next) : std::vector<mon::Event>();
  m->events(changes);
  double now = seconds();
  // A reading without changes updates the tracker at once. With changes in every reading, 1.6 s
  // apart, those at 1.6, 3.2 and 4.8 s are held back and the one at 6.4 s goes through, as 5 s
  // have passed. A failed reading has no changes, so it reaches the tracker too, but does not
  // replace m_alerted.
  if (changes.empty() || now - m->m_lastAlerted >= kAlertAtLeastSeconds) {
    m->alerts(m->m_tracker->update(m->m_alerted, next, hist::nowMs()));
    m->m_lastAlerted = now;
    if (read) m->m_alerted = next;
  }
  if (read) m->m_seen = next;
  tick();
  return !changes.empty();
}

void MonitorRun::tick() {
  int64_t now = hist::nowMs();
  m->alerts(m->m_tracker->remind(now));
  for (const HealthChange& c : m->m_delivery->takeHealthChanges()) m->alerts(m->m_tracker->channel(c.channel, c.failing, c.answer, now));
  if (now - m->m_pruned >= kPruneEveryMs) {
    m->m_history.prune(m->m_config.retentionDays, m->m_config.retentionRows, now);
    m->m_pruned = now;
  }
}

void MonitorRun::end() {
  if (!m->m_open) return;
  m->m_open = false;
  m->m_delivery->stop();
  // What the channels found out last is kept for the next run.
  for (const HealthChange& c : m->m_delivery->takeHealthChanges()) m->alerts(m->m_tracker->channel(c.channel, c.failing, c.answer, hist::nowMs()));
  m->note(m->m_by + " stopped");
  place::stopUsing(m->m_history);
}

void MonitorRun::Impl::note(const std::string& text) {
  hist::Entry e;
  e.type = "event";
  e.severity = "info";
  e.kind = "monitor";
  e.text = text;
  e.detail = {{"by", cmd::actor()}};
  m_history.add(e);
}

void MonitorRun::Impl::events(const std::vector<mon::Event>& list) {
  for (const mon::Event& ev : list) {
    hist::Entry e;
    e.type = "event";
    // An object without a health value counts as ok, and ok is stored as info; any other value is
    // stored as it stands.
    e.severity = ev.object.value("health", "ok") == "ok" ? "info" : ev.object.value("health", "info");
    e.kind = ev.object.value("kind", "");
    e.name = ev.object["name"].is_string() ? ev.object["name"].get<std::string>() : "";
    e.text = place::objectText(ev.object) + "  " + ev.text;
    e.detail = mon::eventJson(ev, hist::isoOf(hist::nowMs()));
    m_history.add(e);
  }
}

void MonitorRun::Impl::alerts(const std::vector<Alert>& list) {
  for (const Alert& a : list) {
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
    m_delivery->send(m_history, a);
    if (m_print) print(a);
  }
}

void MonitorRun::Impl::print(const Alert& a) {
  if (m_json) {
    std::printf("%s\n", out::dump(a.json(), true).c_str());
  } else {
    std::string severity = cfg::severityName(a.severity);
    std::printf("%s  %-8s  %s%s\n", hist::isoOf(a.unixMs).c_str(), severity.c_str(), out::utf8(a.title).c_str(),
                a.atStart ? " (found at start)" : "");
  }
  // Output to a pipe or a file is buffered in blocks; the flush lets a reader see each alert when
  // it is printed.
  std::fflush(stdout);
}

}  // namespace alert
