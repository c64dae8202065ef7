// The console's commands, one group to a file in commands/. Each takes the run's console (its
// options, the started library, the one way to report) and what its command line parsed, prints
// its outcome (text or the JSON document) and returns the exit status. quorctl.cpp holds the table
// that maps each command line to one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console.h"
#include "monitor.h"

namespace cmd {

using con::Console;

// ---- Reading (commands/read.cpp): status, list, show, levels, crc ----------------------------
// An object as list --json shows it; full adds what only show prints (SMART rows, raw values).
out::Json objectJson(Console& c, const mon::Object& o, bool full);
int status(Console& c);
int list(Console& c);
int show(Console& c, const std::string& what);
int levels(Console& c);
int crc(Console& c);

// ---- Checks (commands/checks.cpp): check, metrics --------------------------------------------
// check: exit 0 all well, 1 a warning, 5 something critical; format "nagios" prints the plugin
// line with the plugin's exit codes (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
int check(Console& c, const std::string& format);
// The state in the Prometheus text exposition format.
int metrics(Console& c);
// The exposition when nothing could be read: quor_up 0 alone (`system` may be empty).
void metricsUnreachable(const std::vector<uint8_t>& system);
std::string metricsText(const mon::Snapshot& s, const std::vector<uint8_t>& system);
// What check --json prints under "check".
out::Json checkJson(const mon::Snapshot& s);

// ---- Watch (commands/watch.cpp) ---------------------------------------------------------------
struct WatchArgs {
  std::vector<std::string> objects;
  double seconds = -1;  // negative: until interrupted
  unsigned count = 0;   // 0: no limit
  std::vector<std::string> then;
};
int watch(Console& c, const WatchArgs& args);

// What a failed change left changed (its watch events, and disks whose role changed, as JSON
// and as lines for people) and the commands that undo it, from the pictures taken before and
// after it. The console's failures and the web console's jobs say the same.
struct LeftChanged {
  out::Json changed, undo;
  std::string text;
};
LeftChanged leftChanged(const mon::Snapshot& before, const mon::Snapshot& after);

// ---- Changes (commands/actions.cpp): disk/array/port/volume actions, delete, create, modify --
int action(Console& c, const std::string& family, const std::string& object, const std::string& action,
           const std::vector<std::string>& arguments);
int deleteVolume(Console& c, const std::string& volume);
std::string actionsHelp();

struct CreateArgs {
  std::string level, size = "max", name, from, second;
  std::vector<std::string> disks;
  std::string strip;  // KiB, "64K"; empty: the level's default
  uint32_t sync = 0;
  bool check = false, noWait = false;
};
int create(Console& c, const CreateArgs& args);

struct ModifyArgs {
  std::string volume, name, level;
  std::vector<std::string> add;
  std::string strip;
  uint32_t sync = 0;
  bool check = false, noWait = false;
};
int modify(Console& c, const ModifyArgs& args);

// ---- A missing member's replacement (commands/replace.cpp): replace -------------------------
struct ReplaceArgs {
  std::string target;  // a volume, or a disk of it
  std::string with;    // empty: list the candidates
  bool check = false;
};
int replace(Console& c, const ReplaceArgs& args);
// What to do for a volume that lost a member ("quorctl replace Mirror --with DISK", or the size of
// disk to plug in); "" when replace would refuse the volume.
std::string replaceNextStep(Console& c, const mon::Snapshot& s, const mon::Object& volume);

// ---- The simulator (commands/sim.cpp): sim scenario, sim reset, sim import-identify ----------
int simScenario(Console& c);
int simReset(Console& c);
// sim import-identify: FILE, or "-" / empty for standard input.
int importIdentify(Console& c, const std::string& file);

// The web console, `serve`, is declared in serve/serve.h with the rooms it is made of.

}  // namespace cmd
