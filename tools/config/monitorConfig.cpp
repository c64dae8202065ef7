#include "config/monitorConfig.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "alertOs.h"

namespace cfg {

namespace {

// A fault of the file, found at a node (its line) or at a table that lacks a key.
struct Fault {
  uint32_t line;
  std::string key, message;
};

uint32_t lineOf(const toml::node& n) { return static_cast<uint32_t>(n.source().begin.line); }

[[noreturn]] void fail(const toml::node& at, const std::string& key, const std::string& message) {
  throw Fault{lineOf(at), key, message};
}

const toml::node* find(const toml::table& t, const char* key) { return t.get(key); }

std::string stringAt(const toml::table& t, const char* key, const std::string& path, const std::string& otherwise) {
  const toml::node* n = find(t, key);
  if (n == nullptr) return otherwise;
  if (!n->is_string()) fail(*n, path + key, "takes a string");
  return n->value<std::string>().value_or("");
}

std::string requiredString(const toml::table& t, const char* key, const std::string& path) {
  const toml::node* n = find(t, key);
  if (n == nullptr) fail(t, path + key, "is missing");
  std::string value = stringAt(t, key, path, "");
  if (value.empty()) fail(*n, path + key, "must not be empty");
  return value;
}

bool boolAt(const toml::table& t, const char* key, const std::string& path, bool otherwise) {
  const toml::node* n = find(t, key);
  if (n == nullptr) return otherwise;
  if (!n->is_boolean()) fail(*n, path + key, "takes true or false");
  return n->value<bool>().value_or(otherwise);
}

uint64_t countAt(const toml::table& t, const char* key, const std::string& path, uint64_t otherwise, uint64_t low, uint64_t high) {
  const toml::node* n = find(t, key);
  if (n == nullptr) return otherwise;
  int64_t v = n->value<int64_t>().value_or(-1);
  if (!n->is_integer() || v < 0 || static_cast<uint64_t>(v) < low || static_cast<uint64_t>(v) > high)
    fail(*n, path + key, "takes a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  return static_cast<uint64_t>(v);
}

double durationAt(const toml::table& t, const char* key, const std::string& path, double otherwise, double low, double high) {
  const toml::node* n = find(t, key);
  if (n == nullptr) return otherwise;
  double seconds = -1;
  bool read = n->is_integer() ? (seconds = static_cast<double>(n->value<int64_t>().value_or(-1))) >= 0
                              : n->is_string() && parseDuration(n->value<std::string>().value_or(""), seconds);
  if (!read || seconds < low || seconds > high)
    fail(*n, path + key, "takes a duration such as \"30s\", \"10m\", \"24h\" or \"2d\"" + std::string(low > 0 ? "" : " (0 for never)"));
  return seconds;
}

std::vector<std::string> stringsAt(const toml::table& t, const char* key, const std::string& path) {
  std::vector<std::string> list;
  const toml::node* n = find(t, key);
  if (n == nullptr) return list;
  if (n->is_string()) return {n->value<std::string>().value_or("")};
  const toml::array* a = n->as_array();
  if (a == nullptr) fail(*n, path + key, "takes a list of strings");
  for (const toml::node& item : *a) {
    if (!item.is_string() || item.value<std::string>().value_or("").empty()) fail(item, path + key, "takes a list of non-empty strings");
    list.push_back(item.value<std::string>().value_or(""));
  }
  return list;
}

void refuseUnknownKeys(const toml::table& t, const std::string& path, const std::set<std::string>& known) {
  for (const auto& entry : t) {
    std::string key(entry.first.str());
    if (known.count(key) == 0) fail(entry.second, path + key, "is not a key of this table");
  }
}

// http:// only to a receiver on this machine: nothing leaves it unencrypted.
bool loopbackHost(const std::string& url, size_t schemeEnd) {
  std::string rest = url.substr(schemeEnd);
  size_t at = rest.find('@');
  size_t slash = rest.find('/');
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) rest = rest.substr(at + 1);
  std::string host;
  if (!rest.empty() && rest[0] == '[') {
    host = rest.substr(0, rest.find(']') + 1);
  } else {
    host = rest.substr(0, rest.find_first_of(":/"));
  }
  return host == "localhost" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// user:password@ in a URL is a secret like any other.
bool urlHasPassword(const std::string& url) {
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return false;
  std::string authority = url.substr(scheme + 3, url.find('/', scheme + 3) - scheme - 3);
  size_t at = authority.rfind('@');
  return at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

int facilityOf(const std::string& name) {
  static const char* const names[] = {"kern", "user", "mail", "daemon", "auth", "syslog", "lpr", "news",
                                      "uucp", "cron", "authpriv", "ftp"};
  for (int i = 0; i < 12; ++i)
    if (name == names[i]) return i;
  if (name.size() == 6 && startsWith(name, "local") && name[5] >= '0' && name[5] <= '7') return 16 + (name[5] - '0');
  return -1;
}

void readMail(const toml::table& t, const std::string& path, Channel& c) {
  refuseUnknownKeys(t, path, {"name", "type", "min_severity", "timeout", "url", "starttls", "from", "to", "user", "password", "ca_file"});
  c.url = requiredString(t, "url", path);
  bool implicitTls = startsWith(c.url, "smtps://");
  if (!implicitTls && !startsWith(c.url, "smtp://")) fail(*find(t, "url"), path + "url", "takes smtp:// or smtps://");
  c.starttls = boolAt(t, "starttls", path, !implicitTls);
  if (implicitTls && find(t, "starttls") != nullptr && c.starttls) fail(*find(t, "starttls"), path + "starttls", "is for smtp://; smtps:// is TLS from the start");
  c.from = requiredString(t, "from", path);
  c.to = stringsAt(t, "to", path);
  if (c.to.empty()) fail(find(t, "to") ? *find(t, "to") : static_cast<const toml::node&>(t), path + "to", "needs at least one address");
  c.user = stringAt(t, "user", path, "");
  c.password = stringAt(t, "password", path, "");
  c.caFile = stringAt(t, "ca_file", path, "");
  // A password sent without TLS would cross the network in the clear.
  if (!c.password.empty() && !implicitTls && !c.starttls)
    fail(*find(t, "password"), path + "password", "needs starttls = true or an smtps:// url");
}

void readWebhook(const toml::table& t, const std::string& path, Channel& c) {
  refuseUnknownKeys(t, path, {"name", "type", "min_severity", "timeout", "url", "headers", "ca_file"});
  c.url = requiredString(t, "url", path);
  if (!startsWith(c.url, "https://") && !(startsWith(c.url, "http://") && loopbackHost(c.url, 7)))
    fail(*find(t, "url"), path + "url", "takes https://, or http:// to a receiver on this machine (127.0.0.1, ::1, localhost)");
  if (const toml::node* h = find(t, "headers")) {
    const toml::table* headers = h->as_table();
    if (headers == nullptr) fail(*h, path + "headers", "takes a table of header names and values");
    for (const auto& entry : *headers) {
      std::string name(entry.first.str());
      std::string value = entry.second.value<std::string>().value_or("");
      bool token = !name.empty() && name.find_first_of(" \t\r\n:") == std::string::npos;
      if (!entry.second.is_string() || !token || value.find_first_of("\r\n") != std::string::npos)
        fail(entry.second, path + "headers." + name, "takes a header name and a one-line string");
      c.headers.emplace_back(name, value);
    }
  }
  c.caFile = stringAt(t, "ca_file", path, "");
}

void readProgram(const toml::table& t, const std::string& path, Channel& c) {
  refuseUnknownKeys(t, path, {"name", "type", "min_severity", "timeout", "command"});
  c.command = stringsAt(t, "command", path);
  if (c.command.empty()) fail(find(t, "command") ? *find(t, "command") : static_cast<const toml::node&>(t), path + "command",
                              "needs the program and its arguments, as a list: [\"/usr/local/bin/on-alert\", \"--quiet\"]");
  if (find(t, "command")->is_string()) fail(*find(t, "command"), path + "command", "takes a list (no shell runs it): [\"program\", \"argument\"]");
}

void readSyslog(const toml::table& t, const std::string& path, Channel& c) {
  refuseUnknownKeys(t, path, {"name", "type", "min_severity", "timeout", "socket", "facility", "ident"});
  c.socket = stringAt(t, "socket", path, "");
  std::string facility = stringAt(t, "facility", path, "daemon");
  c.facility = facilityOf(facility);
  if (c.facility < 0) fail(*find(t, "facility"), path + "facility", "takes daemon, user, local0 ... local7 or another syslog facility");
  c.ident = stringAt(t, "ident", path, c.ident);
}

Channel readChannel(const toml::table& t, const std::string& path) {
  Channel c;
  c.name = requiredString(t, "name", path);
  if (c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") != std::string::npos)
    fail(*find(t, "name"), path + "name", "takes letters, digits, '.', '_' and '-'");
  c.type = requiredString(t, "type", path);
  std::string severity = stringAt(t, "min_severity", path, "warning");
  if (!severityOf(severity, c.minSeverity)) fail(*find(t, "min_severity"), path + "min_severity", "takes info, warning or critical");
  c.timeoutSeconds = durationAt(t, "timeout", path, 10, 0.1, 3600);
  if (c.type == "mail") {
    readMail(t, path, c);
  } else if (c.type == "webhook") {
    readWebhook(t, path, c);
  } else if (c.type == "program") {
    readProgram(t, path, c);
  } else if (c.type == "syslog") {
    readSyslog(t, path, c);
  } else {
    fail(*find(t, "type"), path + "type", "takes mail, webhook, program or syslog");
  }
  return c;
}

// The first key in the file that holds a secret, or null.
const toml::node* secretOf(const toml::table& t) {
  if (const toml::node* p = find(t, "password")) return p;
  if (const toml::node* h = find(t, "headers")) return h;
  if (const toml::node* u = find(t, "url"))
    if (urlHasPassword(u->value<std::string>().value_or(""))) return u;
  return nullptr;
}

// "3" or "3.1": a port number (0 to 31), and the port of a port multiplier behind it (0 to 14),
// written as the console shows them (no leading zeros).
bool slotKey(const std::string& key) {
  auto number = [](const std::string& digits, int high) {
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    if (digits.size() > 1 && digits[0] == '0') return false;
    return std::stoi(digits) <= high;
  };
  size_t dot = key.find('.');
  if (dot == std::string::npos) return number(key, 31);
  return number(key.substr(0, dot), 31) && number(key.substr(dot + 1), 14);
}

// A bay's name is printed on terminals and in alerts: one line, no control characters.
std::string slotNameFault(const std::string& name) {
  if (name.empty()) return "must not be empty";
  size_t characters = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    auto byte = static_cast<unsigned char>(name[i]);
    if ((byte & 0xC0) != 0x80) ++characters;
    bool c1 = byte == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) < 0xA0;
    if (byte < 0x20 || byte == 0x7F || c1) return "must not hold control characters";
  }
  if (characters > kSlotNameMax) return "takes at most " + std::to_string(kSlotNameMax) + " characters";
  return std::string();
}

void readSlots(const toml::table& root, Config& config) {
  const toml::node* s = find(root, "slots");
  if (s == nullptr) return;
  const toml::table* t = s->as_table();
  if (t == nullptr) fail(*s, "slots", "is a table: [slots]");
  for (const auto& entry : *t) {
    std::string key(entry.first.str());
    std::string path = "slots." + key;
    // 3.1 = "..." unquoted is TOML's dotted key: a table "3" holding "1".
    if (entry.second.is_table())
      fail(entry.second, path, "a port behind a port multiplier takes a quoted key: \"" + key + ".1\" = \"Bay 4\"");
    if (!slotKey(key)) fail(entry.second, path, "takes a port number (\"3\") or a port multiplier's port behind it (\"3.1\")");
    if (!entry.second.is_string()) fail(entry.second, path, "takes the bay's name as a string");
    std::string name = entry.second.value<std::string>().value_or("");
    std::string fault = slotNameFault(name);
    if (!fault.empty()) fail(entry.second, path, fault);
    config.slots[key] = name;
  }
}

void readCheck(const toml::table& root, Config& config) {
  const toml::node* c = find(root, "check");
  if (c == nullptr) return;
  const toml::table* t = c->as_table();
  if (t == nullptr) fail(*c, "check", "is a table: [check]");
  refuseUnknownKeys(*t, "check.", {"replacement_warning"});
  config.replacementWarning = boolAt(*t, "replacement_warning", "check.", config.replacementWarning);
}

void readConfig(const toml::table& root, const std::string& file, Config& config) {
  refuseUnknownKeys(root, "", {"remind", "history", "delivery", "check", "channel", "slots"});
  readSlots(root, config);
  config.remindSeconds = durationAt(root, "remind", "", config.remindSeconds, 0, 366.0 * 86400);
  if (const toml::node* h = find(root, "history")) {
    const toml::table* t = h->as_table();
    if (t == nullptr) fail(*h, "history", "is a table: [history]");
    refuseUnknownKeys(*t, "history.", {"path", "retention_days", "retention_rows"});
    config.historyPath = stringAt(*t, "path", "history.", config.historyPath);
    config.retentionDays = static_cast<uint32_t>(countAt(*t, "retention_days", "history.", config.retentionDays, 1, 36500));
    config.retentionRows = countAt(*t, "retention_rows", "history.", config.retentionRows, 100, 100000000);
  }
  if (const toml::node* d = find(root, "delivery")) {
    const toml::table* t = d->as_table();
    if (t == nullptr) fail(*d, "delivery", "is a table: [delivery]");
    refuseUnknownKeys(*t, "delivery.", {"attempts", "backoff", "backoff_max", "failing_after"});
    config.attempts = static_cast<uint32_t>(countAt(*t, "attempts", "delivery.", config.attempts, 1, 1000));
    config.backoffSeconds = durationAt(*t, "backoff", "delivery.", config.backoffSeconds, 0.1, 86400);
    config.backoffMaxSeconds = durationAt(*t, "backoff_max", "delivery.", config.backoffMaxSeconds, 0.1, 7 * 86400.0);
    config.failingAfter = static_cast<uint32_t>(countAt(*t, "failing_after", "delivery.", config.failingAfter, 1, 1000));
  }
  readCheck(root, config);
  const toml::node* channels = find(root, "channel");
  if (channels == nullptr) return;
  const toml::array* list = channels->as_array();
  if (list == nullptr) fail(*channels, "channel", "is a list of tables: [[channel]]");
  const toml::node* secret = nullptr;
  std::string secretKey;
  for (size_t i = 0; i < list->size(); ++i) {
    const toml::table* t = (*list)[i].as_table();
    std::string path = "channel[" + std::to_string(i + 1) + "].";
    if (t == nullptr) fail((*list)[i], path.substr(0, path.size() - 1), "is a table");
    Channel c = readChannel(*t, path);
    if (config.channel(c.name) != nullptr) fail(*find(*t, "name"), path + "name", "\"" + c.name + "\" names another channel too");
    if (secret == nullptr && (secret = secretOf(*t)) != nullptr)
      secretKey = path + (secret == find(*t, "password") ? "password" : secret == find(*t, "headers") ? "headers" : "url");
    config.channels.push_back(std::move(c));
  }
  std::string why;
  if (secret != nullptr && !alertos::ownerOnly(file, why))
    fail(*secret, secretKey, "holds a secret, and the file may be read by others (" + why + "): " + alertos::ownerOnlyRemedy(file));
}

}  // namespace

const char* severityName(Severity s) { return s == Severity::Info ? "info" : s == Severity::Warning ? "warning" : "critical"; }

bool severityOf(const std::string& name, Severity& s) {
  if (name == "info") s = Severity::Info;
  else if (name == "warning") s = Severity::Warning;
  else if (name == "critical") s = Severity::Critical;
  else return false;
  return true;
}

const Channel* Config::channel(const std::string& name) const {
  for (const Channel& c : channels)
    if (c.name == name) return &c;
  return nullptr;
}

bool parseDuration(const std::string& text, double& seconds) {
  size_t digits = text.find_first_not_of("0123456789.");
  std::string number = text.substr(0, digits), unit = digits == std::string::npos ? "" : text.substr(digits);
  if (number.empty() || number == "." || number.find('.') != number.rfind('.')) return false;
  double value = std::strtod(number.c_str(), nullptr);
  double scale = unit.empty() || unit == "s" ? 1 : unit == "ms" ? 0.001 : unit == "m" ? 60 : unit == "h" ? 3600 : unit == "d" ? 86400 : -1;
  if (scale < 0 || !std::isfinite(value)) return false;
  seconds = value * scale;
  return true;
}

bool load(const std::string& path, bool required, Config& config, std::string& error) {
  config = Config();
  config.historyPath = alertos::defaultHistoryPath();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (!required) return true;
    error = path + ": cannot be read";
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    toml::table root = toml::parse(text.str(), path);
    readConfig(root, path, config);
  } catch (const toml::parse_error& e) {
    error = path + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description());
    return false;
  } catch (const Fault& f) {
    error = path + ":" + std::to_string(f.line) + ": " + f.key + ": " + f.message;
    return false;
  }
  config.path = path;
  return true;
}

std::string consoleConfigPath() {
  const char* named = std::getenv("QUOR_MONITOR_CONFIG");
  return named != nullptr && named[0] != '\0' ? named : alertos::defaultConfigPath();
}

}  // namespace cfg
