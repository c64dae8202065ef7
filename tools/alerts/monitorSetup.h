// What the monitor's commands do first: read the configuration and open the history, each
// failure said once (exit status kExitConfig).
#pragma once

#include <string>

#include "config/monitorConfig.h"
#include "history/history.h"

namespace con {
class Console;
}

namespace cmd {

// `option` is --config's value ("" for the system's file, which may be missing).
int loadMonitorConfig(con::Console& c, const std::string& option, cfg::Config& config);
int openHistory(con::Console& c, const cfg::Config& config, hist::History& history);

// Who runs this console: "user (pid 1234)".
std::string actor();

}  // namespace cmd
