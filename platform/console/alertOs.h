// What the monitor and its alert channels ask of the system: where its files live by default,
// whether a file is private to its owner, a program run without a shell under a time limit, a
// datagram to the system log's socket, and who runs the console.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace alertos {

// The monitor's configuration and history database when no option names them.
std::string defaultConfigPath();
std::string defaultHistoryPath();

// True when only the file's owner may read or write it; `why` says otherwise (or that the file
// cannot be examined).
bool ownerOnly(const std::string& path, std::string& why);
// The command that makes the file its owner's only.
std::string ownerOnlyRemedy(const std::string& path);

// Creates the folder that holds `path` (and its parents); false with `why` when it cannot. What
// it creates is private: mode 0700, or on Windows an access list of the system, the
// administrators and its maker alone. Folders that exist keep their rights.
bool makeParentFolder(const std::string& path, std::string& why);

struct ProgramOutcome {
  bool started = false;
  bool timedOut = false;  // killed (with everything it started) at the time limit
  int exitStatus = -1;    // the exit status, or 128 + the signal that ended it
  std::string output;     // the first KiB of what it wrote on standard output and error
  std::string error;      // why it did not start
};
// Runs argv[0] (looked up on PATH when it has no slash) with argv, the environment plus `extra`,
// `input` on its standard input; waits at most timeoutMs.
ProgramOutcome runProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extra,
                          const std::string& input, uint32_t timeoutMs);

// One record to the system log's datagram socket (`socket` empty: the system's own); `priority`
// is facility * 8 + level.
bool sendToSystemLog(const std::string& socket, int priority, const std::string& ident, const std::string& text,
                     std::string& why);

// The calendar time of a moment (seconds since 1970), local or UTC; safe on any thread.
std::tm localCalendar(int64_t seconds);
std::tm utcCalendar(int64_t seconds);

std::string userName();
unsigned long processId();

}  // namespace alertos
