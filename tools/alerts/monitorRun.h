// One run of the monitor: its configuration, history, delivery and alert tracker, fed with the
// comparison unit's readings by whoever reads them (quorctl monitor on its own, quorctl serve
// beside its web console), so that there is one monitor whichever command runs it.
//
// A reading goes into the history at once. Alerts are raised and resolved only from a reading
// that showed no change since the last one (or at least every few seconds while changes keep
// coming): the library's response cache (1.5 s) may hand a reading just after a change a row from
// before it beside rows from after it, and an alert on such a mixture would be wrong.
//
// Used from the thread that reads (the library's); the channels deliver on threads of their own.
#pragma once

#include <memory>
#include <string>

#include "config/monitorConfig.h"
#include "monitor.h"

namespace con {
class Console;
}

namespace alert {

class MonitorRun {
 public:
  // Reports what cannot be used through the run's console, and prints alerts in its form.
  explicit MonitorRun(con::Console& c);
  ~MonitorRun();
  MonitorRun(const MonitorRun&) = delete;
  MonitorRun& operator=(const MonitorRun&) = delete;

  // Reads the configuration (`option` is --config's value, "" for the system's) and opens the
  // history and the delivery; 0, or the exit status of what cannot be used (said already).
  // `startedBy` names the command in the history ("monitor", "serve").
  int open(const std::string& option, const std::string& startedBy);
  const cfg::Config& config() const;
  void printAlerts(bool print);

  // The first reading: every object that is not healthy raises its alert, marked as found at start.
  void begin(const mon::Snapshot& first);
  // A further reading; true when it showed a change, after which the caller reads again once the
  // cache's time has passed (settleSeconds).
  bool observe(const mon::Snapshot& next);
  // Reminders, channels that started or stopped failing, retention; call about once a second.
  void tick();
  void end();

  static constexpr double settleSeconds = 1.6;

 private:
  struct Impl;
  con::Console& m_console;
  std::unique_ptr<Impl> m;
};

}  // namespace alert
