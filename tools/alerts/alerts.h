// Alerts: what the monitor tells an administrator, made from the snapshots the comparison unit
// reads. An object that is not healthy raises one alert (when the monitor starts, or when its
// health gets worse), its recovery one "resolved", and while it stays unhealthy a reminder goes
// out every reminder interval; rebuilds and migrations starting and ending, a spare taken into
// use and a failing alert channel are alerts too. Nothing else repeats.
//
// Times are handed in, so that a test's clock can run as fast as it likes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "config/monitorConfig.h"
#include "monitor.h"

namespace alert {

struct Alert {
  std::string id;
  int64_t unixMs = 0;
  cfg::Severity severity = cfg::Severity::Info;
  std::string event;  // "raised", "resolved", "reminder", "started", "finished", "spare", "test"
  std::string kind, name;  // the object: a kind of list's, or "controller", "channel"
  int32_t port = -1;
  std::string before, after;  // what changed: states ("online" -> "degraded")
  std::string title;          // "Mirror degraded: HD1T7A90215 missing"
  std::string reason, next;   // why, and what to do about it
  bool atStart = false;       // found unhealthy when the monitor started

  out::Json json() const;
  // The plain-text message people read on a phone.
  std::string text() const;
};
// The same alert read back (from the delivery queue).
Alert fromJson(const out::Json& j);

class Tracker {
 public:
  explicit Tracker(double remindSeconds) : m_remindMs(static_cast<int64_t>(remindSeconds * 1000)) {}

  // Every object that is not healthy, once, marked as found at start.
  std::vector<Alert> start(const mon::Snapshot& s, int64_t nowMs);
  // What the change from `before` to `after` raises and resolves.
  std::vector<Alert> update(const mon::Snapshot& before, const mon::Snapshot& after, int64_t nowMs);
  // The reminders due at `nowMs`.
  std::vector<Alert> remind(int64_t nowMs);
  // A channel that started or stopped failing.
  std::vector<Alert> channel(const std::string& name, bool failing, const std::string& answer, int64_t nowMs);

  size_t activeCount() const { return m_active.size(); }

 private:
  struct Active {
    Alert alert;
    int64_t remindedMs;
  };
  Alert make(int64_t nowMs);
  void raise(const std::string& key, Alert a, std::vector<Alert>& out);
  void resolve(const std::string& key, const std::string& now, int64_t nowMs, std::vector<Alert>& out);
  void grade(const mon::Object& o, const mon::Object* was, const mon::Snapshot& s, bool atStart, int64_t nowMs,
             std::vector<Alert>& out);
  void progress(const mon::Object& o, const mon::Object& was, int64_t nowMs, std::vector<Alert>& out);
  void raidState(const mon::Snapshot& s, bool atStart, int64_t nowMs, std::vector<Alert>& out);
  void driverDown(bool atStart, int64_t nowMs, std::vector<Alert>& out);

  int64_t m_remindMs;
  uint32_t m_sequence = 0;
  std::map<std::string, Active> m_active;
  std::map<uint32_t, int64_t> m_runningSince;  // a volume's rebuild or migration, by handle
};

// "3 min 12 s", "2 h 5 min", "45 s".
std::string durationText(int64_t ms);

}  // namespace alert
