// The Windows build's console has no monitor yet (its history and channels need SQLite and
// libcurl built for it): the commands take the same options and say so.
#include "alerts/actionLog.h"
#include "alerts/channelHealth.h"
#include "alerts/monitorCommands.h"
#include "alerts/monitorRun.h"
#include "console.h"

namespace alert {

ChannelReport channelReport() { return {}; }
std::string channelMetrics(const ChannelReport&) { return std::string(); }
void recordAction(const std::string&, uint32_t) {}
void recordActionsIn(const std::string&) {}

struct MonitorRun::Impl {};
MonitorRun::MonitorRun() = default;
MonitorRun::~MonitorRun() = default;
int MonitorRun::open(const std::string&, const std::string& startedBy) {
  return con::failConsole(con::kExitUsage, "unavailable", "the monitor is not available in this build of quorctl (" + startedBy + ")");
}
const cfg::Config& MonitorRun::config() const {
  static const cfg::Config none;
  return none;
}
void MonitorRun::printAlerts(bool) {}
void MonitorRun::begin(const mon::Snapshot&) {}
bool MonitorRun::observe(const mon::Snapshot&) { return false; }
void MonitorRun::tick() {}
void MonitorRun::end() {}

}  // namespace alert

namespace cmd {

namespace {

int unavailable(const char* name) {
  return con::failConsole(con::kExitUsage, "unavailable", std::string("'") + name + "' is not available in this build of quorctl");
}

}  // namespace

int monitor(const MonitorArgs&) { return unavailable("monitor"); }
int history(const HistoryArgs&) { return unavailable("history"); }
int alertTest(const AlertTestArgs&) { return unavailable("alert test"); }

}  // namespace cmd
