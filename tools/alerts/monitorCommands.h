// The monitor's commands: monitor (the long-running monitor), history (what it remembers) and
// alert test (a test alert through every channel). Each takes the run's console and the
// configuration file by --config; without it the system's file is read when there is one.
#pragma once

#include <functional>
#include <string>

#include <CLI/CLI.hpp>

namespace con {
class Console;
}

namespace cmd {

// The configuration or the history database cannot be used.
constexpr int kExitConfig = 7;

struct MonitorArgs {
  std::string config;
  double seconds = -1;  // negative: until stopped
  bool installService = false, removeService = false;
  bool asService = false;  // started by the service manager with the arguments --install-service registered
};
int monitor(con::Console& c, const MonitorArgs& args);

struct HistoryArgs {
  std::string config, since = "24h", object, severity;
  bool deliveries = false;
  size_t limit = 0;
};
int history(con::Console& c, const HistoryArgs& args);

struct AlertTestArgs {
  std::string config, channel;
};
int alertTest(con::Console& c, const AlertTestArgs& args);

// What the three parse into.
struct MonitorCommandArgs {
  MonitorArgs monitor;
  HistoryArgs history;
  AlertTestArgs test;
};

// Adds the three to the command line, parsing into `args`; `decide` takes the command to run once
// the line is parsed, and whether it needs the library started first.
using Decide = std::function<void(std::function<int(con::Console&)> run, bool needsLibrary)>;
void addMonitorCommands(CLI::App& app, MonitorCommandArgs& args, const Decide& decide);

}  // namespace cmd
