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
MonitorRun::MonitorRun(con::Console& c) : m_console(c) {}
MonitorRun::~MonitorRun() = default;
int MonitorRun::open(const std::string&, const std::string& startedBy) {
  return m_console.failConsole(con::kExitUsage, "unavailable", "the monitor is not available in this build of quorctl (" + startedBy + ")");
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

int unavailable(con::Console& c, const char* name) {
  return c.failConsole(con::kExitUsage, "unavailable", std::string("'") + name + "' is not available in this build of quorctl");
}

}  // namespace

int monitor(con::Console& c, const MonitorArgs&) { return unavailable(c, "monitor"); }
int history(con::Console& c, const HistoryArgs&) { return unavailable(c, "history"); }
int alertTest(con::Console& c, const AlertTestArgs&) { return unavailable(c, "alert test"); }

}  // namespace cmd
