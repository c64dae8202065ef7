// The console's state for one run: the options, the library object, the names it has read, and
// the one way every command reports its outcome (the JSON envelope and the exit status).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "platform/os.h"
#include "quor.h"
#include "records.h"

namespace con {

// Exit status: 0 success; 1 `check` found a warning; 2 a usage error; 3 the simulator could not
// carry out a control command (or has no scenario); 4 an operation not confirmed; 5 `check` found
// something critical;
// otherwise 100 plus the library's result code (101 Failure ... 178 UnknownMigrationState).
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
  std::vector<std::string> argv;
  rec::ShowOptions show() const { return {bytes, raw, identify}; }
};

extern Options g_options;
extern Quor* g_quor;

void* handleValue(uint32_t handle);
uint32_t handleNumber(void* handle);

// Reads a device record; on success remembers the object's name.
uint32_t readDevice(uint32_t handle, std::vector<uint8_t>& record);
std::string nameOfHandle(uint32_t handle);
// Every object the library enumerates.
uint32_t enumerate(std::vector<uint32_t>& handles);

// Resolves what a user typed: a handle number, a registry name, a serial number or a name in any
// letter case when it is unique. On failure `error` says why and which names exist.
uint32_t resolve(const std::string& what, uint32_t kindMask, uint32_t& handle, std::string& error);

// A warning or note for the reader: on standard error for people at once, and in the JSON
// document's "messages" ({"severity", "text"}) under --json.
void addMessage(const std::string& severity, const std::string& text);

// The document every command prints under --json: the envelope and the command's own keys.
out::Json envelope(int exitStatus, uint32_t code, bool libraryCode);
// Prints a command's outcome: the body under --json (with the envelope), nothing else for people
// (their text was printed by the command). Returns the exit status.
int finish(out::Json body, uint32_t code);
// A failure: on standard error for people, as the envelope with "error" under --json.
int failLibrary(uint32_t code, const std::string& message);
int failConsole(int exitStatus, const std::string& kind, const std::string& message);

// simControl of the simulator module the library uses, null when there is none.
typedef int(OS_WINAPI* SimControl)(const char*);
SimControl simulatorControl();

}  // namespace con
