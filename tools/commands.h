// The console's commands; each prints its outcome (text or the JSON document) and returns the
// exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "monitor.h"

namespace cmd {

// An object as list --json shows it; full adds what only show prints (SMART rows, raw values).
out::Json objectJson(const mon::Object& o, bool full);
int status(const std::vector<uint8_t>& system);
int list();
int show(const std::string& what);
int levels();
int crc();
// check: exit 0 all well, 1 a warning, 5 something critical; format "nagios" prints the plugin
// line with the plugin's exit codes (0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN).
int check(const std::string& format);
// The state in the Prometheus text exposition format.
int metrics();
// The exposition when nothing could be read: quor_up 0 alone (`system` may be empty).
void metricsUnreachable(const std::vector<uint8_t>& system);
std::string metricsText(const mon::Snapshot& s, const std::vector<uint8_t>& system);
// What check --json prints under "check".
out::Json checkJson(const mon::Snapshot& s);

struct WatchArgs {
  std::vector<std::string> objects;
  double seconds = -1;  // negative: until interrupted
  unsigned count = 0;   // 0: no limit
  std::vector<std::string> then;
};
int watch(const WatchArgs& args);

// What a failed change left changed (its watch events, and disks whose role changed, as JSON
// and as lines for people) and the commands that undo it, from the pictures taken before and
// after it. The console's failures and the web console's jobs say the same.
struct LeftChanged {
  out::Json changed, undo;
  std::string text;
};
LeftChanged leftChanged(const mon::Snapshot& before, const mon::Snapshot& after);

// disk, array, port and volume actions, and delete.
int action(const std::string& family, const std::string& object, const std::string& action,
           const std::vector<std::string>& arguments);
int deleteVolume(const std::string& volume);
std::string actionsHelp();

struct CreateArgs {
  std::string level, size = "max", name, from, second;
  std::vector<std::string> disks;
  std::string strip;  // KiB, "64K"; empty: the level's default
  uint32_t sync = 0;
  bool check = false, noWait = false;
};
int create(const CreateArgs& args);

struct ModifyArgs {
  std::string volume, name, level;
  std::vector<std::string> add;
  std::string strip;
  uint32_t sync = 0;
  bool check = false, noWait = false;
};
int modify(const ModifyArgs& args);

// sim import-identify: FILE, or "-" / empty for standard input.
int importIdentify(const std::string& file);

}  // namespace cmd
