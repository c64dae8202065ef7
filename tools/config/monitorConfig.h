// The monitor's configuration: one TOML file with the reminder interval, the history database,
// the delivery's retry rule, any number of alert channels and the names of the machine's bays. A file is taken whole or not at
// all: the first fault is reported with its line and key, and nothing starts.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cfg {

enum class Severity { Info, Warning, Critical };
const char* severityName(Severity s);
// "info", "warning", "critical"; false for anything else.
bool severityOf(const std::string& name, Severity& s);

struct Channel {
  std::string name, type;  // type: "mail", "webhook", "program", "syslog"
  Severity minSeverity = Severity::Warning;
  double timeoutSeconds = 10;
  // mail and webhook
  std::string url, caFile;
  // mail
  bool starttls = true;
  std::string from, user, password;
  std::vector<std::string> to;
  // webhook
  std::vector<std::pair<std::string, std::string>> headers;
  // program
  std::vector<std::string> command;
  // syslog: the socket (empty: the system's), the facility's number and the name records carry
  std::string socket, ident = "quor-monitor";
  int facility = 3;  // daemon
};

struct Config {
  std::string path;   // the file read, "" when none was
  double remindSeconds = 86400;  // 0: never
  std::string historyPath;
  uint32_t retentionDays = 400;
  uint64_t retentionRows = 1000000;
  // A failed delivery is tried again after `backoff`, doubling up to `backoffMax`, at most
  // `attempts` times in all; a channel whose last `failingAfter` attempts failed is failing.
  double backoffSeconds = 30, backoffMaxSeconds = 3600;
  uint32_t attempts = 10, failingAfter = 3;
  std::vector<Channel> channels;
  // [check]: whether check warns of a redundant volume that no spare or free disk could repair.
  bool replacementWarning = true;
  // [slots]: the bay each port leads to, by "3" (port 3) or "3.1" (port 1 of a port multiplier
  // behind port 3).
  std::map<std::string, std::string> slots;

  const Channel* channel(const std::string& name) const;
};

// The longest bay name [slots] takes, in characters.
constexpr size_t kSlotNameMax = 40;

// "24h", "10s", "1.5m", "500ms", "2d" or a plain number of seconds; false for anything else.
bool parseDuration(const std::string& text, double& seconds);

// The configuration the console's other commands read (their bays, the history their actions and
// measurements go to, the channels check reports): QUOR_MONITOR_CONFIG, else the system's path.
std::string consoleConfigPath();

// Reads `path`; when `required` is false a missing file gives the defaults. On failure `error`
// is "FILE:LINE: KEY: what is wrong".
bool load(const std::string& path, bool required, Config& config, std::string& error);

}  // namespace cfg
