#include "alerts/actionLog.h"

#include <cstdlib>
#include <fstream>

#include "alerts/monitorSetup.h"
#include "console.h"
#include "platform/console/alertOs.h"

namespace alert {

void recordAction(const std::string& what, uint32_t result) {
  // A dry run changed nothing.
  if (what.rfind("checking ", 0) == 0) return;
  const char* named = std::getenv("QUOR_MONITOR_CONFIG");
  std::string path = named != nullptr && named[0] != '\0' ? named : alertos::defaultConfigPath();
  cfg::Config config;
  std::string error;
  if (!cfg::load(path, false, config, error)) return;
  // Only into a history the monitor keeps: a console that never ran one leaves no database behind.
  if (!std::ifstream(config.historyPath)) return;
  hist::History h;
  if (!h.open(config.historyPath, error)) return;
  hist::Entry e;
  e.type = "action";
  e.severity = result == Quor::Success ? "info" : "warning";
  e.kind = "console";
  e.text = what + ": " + rec::errorName(result) + " (by " + cmd::actor() + ")";
  e.detail = {{"what", what}, {"result", {{"code", result}, {"name", rec::errorName(result)}}}, {"by", cmd::actor()},
              {"user", alertos::userName()}, {"pid", alertos::processId()}};
  h.add(e);
}

}  // namespace alert
