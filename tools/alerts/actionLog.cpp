#include "alerts/actionLog.h"

#include <cstdlib>

#include "alerts/monitorSetup.h"
#include "console.h"
#include "alertOs.h"

namespace alert {

namespace {

// Set while a monitor runs in this process (serve's); the library's thread alone touches it.
std::string g_historyOfThisProcess;

std::string historyPath() {
  if (!g_historyOfThisProcess.empty()) return g_historyOfThisProcess;
  std::string path = cfg::consoleConfigPath();
  cfg::Config config;
  std::string error;
  if (!cfg::load(path, false, config, error)) return std::string();
  return config.historyPath;
}

}  // namespace

void recordActionsIn(const std::string& path) { g_historyOfThisProcess = path; }

void recordAction(const std::string& what, uint32_t result) {
  // A dry run changed nothing.
  if (what.rfind("checking ", 0) == 0) return;
  std::string path = historyPath();
  // Only into a history the monitor keeps: a console that never ran one leaves no database behind.
  // Not looked at as a file first: in serve, closing a descriptor of the database would release
  // the locks its monitor's connections hold on it.
  hist::History h;
  std::string error;
  if (path.empty() || !h.openExisting(path, error)) return;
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
