/*
 * Loads the configuration and opens the history for a run, turning each failure into one console
 * message and the exit status kExitConfig; 0 means go on.
 */
#include "alerts/monitorSetup.h"

#include "alerts/monitorCommands.h"
#include "console.h"
#include "alertOs.h"

namespace cmd {

int loadMonitorConfig(con::Console& c, const std::string& option, cfg::Config& config) {
  std::string error;
  std::string path = option.empty() ? alertos::defaultConfigPath() : option;
  // The second argument tells the loader whether the path came from --config or is the system's
  // default.
  if (!cfg::load(path, !option.empty(), config, error))
    return c.failConsole(kExitConfig, "config", "the configuration is refused, nothing started: " + error);
  return 0;
}

int openHistory(con::Console& c, const cfg::Config& config, hist::History& history) {
  std::string error;
  if (!history.open(config.historyPath, error)) return c.failConsole(kExitConfig, "history", "the history cannot be opened: " + error);
  return 0;
}

std::string actor() { return alertos::userName() + " (pid " + std::to_string(alertos::processId()) + ")"; }

}  // namespace cmd
