// The console's state for one run: the options, the library object, the names it has read, and
// the one way every command reports its outcome (the JSON envelope and the exit status).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "process.h"
#include "quor.h"
#include "records.h"

namespace con {

// Exit status: 0 success; 1 `check` found a warning; 2 a usage error; 3 the simulator could not
// carry out a control command (or has no scenario); 4 an operation not confirmed; 5 `check` found
// something critical; 6 `serve` could not listen; otherwise 100 plus the library's result code
// (101 Failure ... 178 UnknownMigrationState).
constexpr int kExitOk = 0;
constexpr int kExitAttention = 1;
constexpr int kExitUsage = 2;
constexpr int kExitSimulator = 3;
constexpr int kExitNotConfirmed = 4;
constexpr int kExitCritical = 5;  // check: something critical (2 is taken by usage errors)
constexpr int kExitLibraryBase = 100;
inline int exitForResult(uint32_t code) { return code == 0 ? kExitOk : kExitLibraryBase + static_cast<int>(code); }

extern const char* const kVersion;

struct Options {
  bool json = false;
  bool noCache = false;
  bool bytes = false;
  bool raw = false;
  bool identify = false;
  bool yes = false;
  // check --format nagios: every failure is one "QUOR UNKNOWN - ..." line with exit status 3.
  bool nagios = false;
  std::vector<std::string> simCommands;
  std::string simState;  // --sim-state: a file, "none", or "" for the default
  std::vector<std::string> argv;
  rec::ShowOptions show() const { return {bytes, raw, identify}; }
};

// The state of one run and the one way every command reports its outcome. main makes it before
// anything else and hands it to the command it runs; it lives until main returns. (The flags that
// signal handlers and the library's callbacks set, in commands/watch.cpp, alerts/monitorCommand.cpp
// and serve/serve.cpp, stay process-wide: a handler may touch nothing but a lock-free atomic.)
class Console {
 public:
  Console(int argc, char** argv);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Options options;
  std::map<uint32_t, std::string> names;  // handle -> object name, as far as records were read
  out::Json messages = out::Json::array();

  // The library object, from the moment it has started.
  void attach(Quor& quor) { m_quor = &quor; }
  Quor& quor() const { return *m_quor; }

  // The system record, read once the library has started; it says whether the controller is in
  // RAID mode.
  void rememberSystem(const std::vector<uint8_t>& system);
  const std::vector<uint8_t>& system() const { return m_system; }
  bool raidMode() const { return m_raidMode; }

  // Reads a device record; on success remembers the object's name.
  uint32_t readDevice(uint32_t handle, std::vector<uint8_t>& record);
  std::string nameOfHandle(uint32_t handle);
  // Every object the library enumerates.
  uint32_t enumerate(std::vector<uint32_t>& handles);
  // The library's rescan, with which a reading that is repeated (watch, serve) starts: the
  // objects as the driver has them now, devices that came or went included, and nothing the
  // library kept from before it answers this thread's reads after it.
  void rescan();
  // Resolves what a user typed: a handle number, a registry name, a serial number or a name in
  // any letter case when it is unique. On failure `error` says why and which names exist.
  uint32_t resolve(const std::string& what, uint32_t kindMask, uint32_t& handle, std::string& error);
  // What the records are shown with: the names read so far (and read on demand), the RAID mode.
  rec::Context recordContext();

  // A warning or note for the reader: on standard error for people at once, and in the JSON
  // document's "messages" ({"severity", "text"}) under --json.
  void addMessage(const std::string& severity, const std::string& text);
  // The document every command prints under --json: the envelope and the command's own keys.
  out::Json envelope(int exitStatus, uint32_t code, bool libraryCode);
  // Prints a command's outcome: the body under --json (with the envelope), nothing else for
  // people (their text was printed by the command). Returns the exit status.
  int finish(out::Json body, uint32_t code);
  // A failure: on standard error for people, as the envelope with "error" under --json.
  int failLibrary(uint32_t code, const std::string& message);
  int failConsole(int exitStatus, const std::string& kind, const std::string& message);

 private:
  Quor* m_quor = nullptr;
  std::vector<uint8_t> m_system;
  bool m_raidMode = true;
};

void* handleValue(uint32_t handle);
uint32_t handleNumber(void* handle);

// simControl of the simulator module the library uses, null when there is none.
typedef int(PROCOS_SIM_CALL* SimControl)(const char*);
SimControl simulatorControl();
// Another entry point of that module, null when there is none.
void* simulatorFunction(const char* name);
// The text one of its entry points copies out (uint32_t name(char* out, uint32_t size), which
// gives the whole text's length); false when the module or the entry point is missing.
bool simulatorText(const char* name, std::string& text);

// Why the simulator refused its last control command ("" when it does not say), and the line
// that says so: "the simulator refused \"unplug 9\": no port 9".
std::string simulatorError();
std::string simulatorRefusal(const std::string& command, int result);

// The simulator's state file for this run ("" for none), and handing the choice to the
// simulator before anything else reads it (0, or the exit status of a file it cannot use; a reset
// goes on whatever the file holds).
std::string simStateFile(const Options& options);
int attachSimState(Console& c, bool resetting);

}  // namespace con
