// The simulator's state file as the console uses it, so that one console run starts where the
// last one left the simulated controller: --sim-state, else QUOR_SIM_STATE (which the simulator
// reads itself), else a file in the user's state folder.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "console.h"

namespace con {
namespace {

const char kNone[] = "none";
// What the simulator answers when the state file cannot be used.
constexpr int kSimStateRefused = 4;

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// $XDG_STATE_HOME/quor/sim-state.json, else the system's folder for an application's local data,
// else ~/.local/state/quor/sim-state.json; "" when none of them is known.
std::string defaultStateFile() {
  std::string base = environment("XDG_STATE_HOME");
  if (base.empty() || !std::filesystem::path(base).is_absolute()) base = environment("LOCALAPPDATA");
  if (base.empty() && !environment("HOME").empty()) base = environment("HOME") + "/.local/state";
  if (base.empty()) return "";
  return (std::filesystem::path(base) / "quor" / "sim-state.json").string();
}

int refused(Console& c, const std::string& why) {
  std::string reset = c.options.simState.empty() ? "quorctl sim reset" : "quorctl --sim-state '" + c.options.simState + "' sim reset";
  return c.failConsole(kExitSimulator, "simulator",
                       why + "; '" + reset + "' starts again from the scenario, '--sim-state none' runs without the file");
}

}  // namespace

std::string simulatorError() {
  std::string text;
  return simulatorText("simLastError", text) ? text : "";
}

std::string simulatorRefusal(const std::string& command, int result) {
  std::string why = out::utf8(simulatorError());
  return "the simulator refused \"" + command + "\"" + (why.empty() ? " (" + std::to_string(result) + ")" : ": " + why);
}

std::string simStateFile(const Options& options) {
  std::string chosen = options.simState;
  if (chosen.empty()) chosen = environment("QUOR_SIM_STATE");
  if (chosen.empty()) chosen = defaultStateFile();
  return chosen == kNone ? "" : chosen;
}

int attachSimState(Console& c, bool resetting) {
  SimControl control = simulatorControl();
  if (control == nullptr) return 0;  // a driver keeps its own state
  std::string file = simStateFile(c.options);
  // Without --sim-state the simulator has read QUOR_SIM_STATE on its own.
  bool simulatorChose = c.options.simState.empty() && !environment("QUOR_SIM_STATE").empty();
  if (simulatorChose) {
    if (!resetting && control("status") == kSimStateRefused)
      return refused(c, "the simulator cannot use the state file '" + file + "' (its message is above)");
    return 0;
  }
  if (!file.empty() && c.options.simState.empty()) {
    std::error_code ignored;  // a folder that cannot be made is said by the simulator, naming the file
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ignored);
  }
  std::string command = "state " + (file.empty() ? std::string(kNone) : file);
  // A reset starts again whatever the file holds.
  if (control(command.c_str()) != 0 && !resetting) return refused(c, simulatorError());
  return 0;
}

}  // namespace con
