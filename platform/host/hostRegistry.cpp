// Host backend: the registry, read from a .reg text file.
//
// The file named by QUOR_REGISTRY_FILE is read at the first registry call (and again after
// osTest::resetAll); the same file can be imported on Windows or into Wine with regedit. Key
// paths compare case-insensitively, as the system's registry does; values enumerate in file order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/host/hostInternal.h"
#include "platform/os.h"

namespace os {
// What a RegKey points at: the full path of the key it opened, so that a reload of the registry
// under an open key shows the new values.
struct RegKeyObject {
  std::string path;
};
}  // namespace os

namespace {

constexpr uint32_t kRegSz = 1;
constexpr uint32_t kRegBinary = 3;
constexpr uint32_t kRegDword = 4;

struct Value {
  std::string name;
  uint32_t type = 0;
  std::vector<unsigned char> data;
};

struct Key {
  std::string path;  // full path from the root name, without a trailing separator
  std::vector<Value> values;
};

struct RegistryState {
  std::mutex lock;
  bool loaded = false;
  std::vector<Key> keys;
  std::set<os::RegKeyObject*> openKeys;
};

RegistryState& registry() {
  static RegistryState* state = new RegistryState;
  return *state;
}

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && hostInternal::equalsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return std::string();
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// Files written by the system's editor are UTF-16LE with a byte-order mark; the library's settings
// are plain ASCII, so each code unit below 256 maps to one byte.
std::string toNarrow(const std::string& raw) {
  if (raw.size() >= 2 && static_cast<unsigned char>(raw[0]) == 0xFF && static_cast<unsigned char>(raw[1]) == 0xFE) {
    std::string narrow;
    for (size_t i = 2; i + 1 < raw.size(); i += 2) {
      unsigned unit = static_cast<unsigned char>(raw[i]) | static_cast<unsigned>(static_cast<unsigned char>(raw[i + 1])) << 8;
      narrow.push_back(unit < 256 ? static_cast<char>(unit) : '?');
    }
    return narrow;
  }
  if (raw.size() >= 3 && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) return raw.substr(3);
  return raw;
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A quoted string starting at text[pos] == '"' with \\ and \" escapes; pos ends after the quote.
bool parseQuoted(const std::string& text, size_t& pos, std::string& out) {
  if (pos >= text.size() || text[pos] != '"') return false;
  out.clear();
  for (++pos; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\') {
      if (++pos >= text.size()) return false;
      c = text[pos];
      if (c != '\\' && c != '"') out.push_back('\\');
    }
    out.push_back(c);
  }
  return false;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Comma-separated hex bytes ("01,02,ff"), whitespace allowed around them; empty is no bytes.
bool parseHexBytes(const std::string& text, std::vector<unsigned char>& out) {
  out.clear();
  std::string body = trim(text);
  if (body.empty()) return true;
  std::stringstream items(body);
  std::string item;
  while (std::getline(items, item, ',')) {
    item = trim(item);
    if (item.size() < 1 || item.size() > 2) return false;
    int value = 0;
    for (char c : item) {
      int digit = hexDigit(c);
      if (digit < 0) return false;
      value = value * 16 + digit;
    }
    out.push_back(static_cast<unsigned char>(value));
  }
  return body.back() != ',';
}

bool parseHexNumber(const std::string& text, size_t maxDigits, uint32_t& out) {
  if (text.empty() || text.size() > maxDigits) return false;
  out = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0) return false;
    out = out * 16 + static_cast<uint32_t>(digit);
  }
  return true;
}

// The data part of a value line. deleted: the "-" form, which removes the value.
bool parseData(const std::string& text, Value& value, bool& deleted) {
  deleted = false;
  std::string data = trim(text);
  if (data == "-") {
    deleted = true;
    return true;
  }
  if (!data.empty() && data[0] == '"') {
    size_t pos = 0;
    std::string s;
    if (!parseQuoted(data, pos, s) || !trim(data.substr(pos)).empty()) return false;
    value.type = kRegSz;
    value.data.assign(s.begin(), s.end());
    value.data.push_back(0);  // the system reports string data with its terminator
    return true;
  }
  if (startsWithNoCase(data, "dword:")) {
    uint32_t number;
    if (!parseHexNumber(trim(data.substr(6)), 8, number)) return false;
    value.type = kRegDword;
    value.data = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                  static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
    return true;
  }
  if (startsWithNoCase(data, "hex:")) {
    value.type = kRegBinary;
    return parseHexBytes(data.substr(4), value.data);
  }
  if (startsWithNoCase(data, "hex(")) {
    size_t close = data.find("):");
    if (close == std::string::npos) return false;
    uint32_t type;
    if (!parseHexNumber(data.substr(4, close - 4), 8, type)) return false;
    value.type = type;
    return parseHexBytes(data.substr(close + 2), value.data);
  }
  return false;
}

constexpr size_t kNoKey = static_cast<size_t>(-1);

size_t findKey(const std::vector<Key>& keys, const std::string& path) {
  for (size_t i = 0; i < keys.size(); ++i) {
    if (hostInternal::equalsNoCase(keys[i].path, path)) return i;
  }
  return kNoKey;
}

// A key exists when a section names it or any key below it (the editor creates the parents).
bool keyExists(const std::vector<Key>& keys, const std::string& path) {
  for (const Key& key : keys) {
    if (hostInternal::equalsNoCase(key.path, path)) return true;
    if (key.path.size() > path.size() && key.path[path.size()] == '\\' &&
        hostInternal::equalsNoCase(key.path.substr(0, path.size()), path)) {
      return true;
    }
  }
  return false;
}

std::string stripTrailingSeparators(std::string path) {
  while (!path.empty() && path.back() == '\\') path.pop_back();
  return path;
}

void deleteKeyTree(std::vector<Key>& keys, const std::string& path) {
  std::vector<Key> kept;
  for (Key& key : keys) {
    bool below = key.path.size() > path.size() && key.path[path.size()] == '\\' &&
                 hostInternal::equalsNoCase(key.path.substr(0, path.size()), path);
    if (!hostInternal::equalsNoCase(key.path, path) && !below) kept.push_back(std::move(key));
  }
  keys.swap(kept);
}

// One line that could not be read: its number (1 = the file's first line) and why.
struct LineProblem {
  size_t line;
  std::string reason;
};

// Where the reading of a .reg text stands: the key its values go to, if any.
struct ParseState {
  size_t current = kNoKey;  // an index: the list grows under it
  bool inDeletedKey = false;
  bool inBadKey = false;
};

// The header line after any blank lines; false (with the problem) when there is none.
bool readRegistryHeader(const std::vector<std::string>& lines, size_t& i, std::vector<LineProblem>& problems) {
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i >= lines.size()) {
    problems.push_back({1, "the file is empty"});
    return false;
  }
  std::string header = trim(lines[i++]);
  if (header != "REGEDIT4" && header != "Windows Registry Editor Version 5.00") {
    problems.push_back({i, "not a registry file (the first line must be REGEDIT4 or "
                           "\"Windows Registry Editor Version 5.00\")"});
    return false;
  }
  return true;
}

// A [key] or [-key] line: the key the following values go to, or the tree it deletes.
void readKeyLine(const std::string& line, size_t lineNumber, std::vector<Key>& keys, ParseState& state,
                 std::vector<LineProblem>& problems) {
  state.current = kNoKey;
  state.inDeletedKey = false;
  state.inBadKey = true;
  if (line.back() != ']') {
    problems.push_back({lineNumber, "a key line must end with ']'"});
    return;
  }
  std::string path = line.substr(1, line.size() - 2);
  bool remove = !path.empty() && path[0] == '-';
  if (remove) path = path.substr(1);
  path = stripTrailingSeparators(trim(path));
  if (path.empty()) {
    problems.push_back({lineNumber, "the key has no name"});
    return;
  }
  state.inBadKey = false;
  if (remove) {
    deleteKeyTree(keys, path);
    state.inDeletedKey = true;
    return;
  }
  state.current = findKey(keys, path);
  if (state.current == kNoKey) {
    keys.push_back(Key{path, {}});
    state.current = keys.size() - 1;
  }
}

// A value line: "name"=data or @=data; hex data may continue over lines ending in '\', and i moves
// past the lines it took. The reason it cannot be read, or "".
std::string readValueLine(const std::vector<std::string>& lines, size_t& i, Value& value, bool& deleted) {
  const std::string line = trim(lines[i]);
  size_t pos = 0;
  std::string reason;
  if (line[0] == '@') {
    pos = 1;
  } else if (!parseQuoted(line, pos, value.name)) {
    reason = "not a key or value line (\"name\"=data or @=data)";
  }
  while (reason.empty() && pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  if (reason.empty() && (pos >= line.size() || line[pos] != '=')) reason = "no '=' after the value name";
  if (!reason.empty()) {
    // An unreadable line that continues with '\' takes its continuation lines with it.
    while (trim(lines[i]).size() && trim(lines[i]).back() == '\\' && i + 1 < lines.size()) ++i;
    return reason;
  }
  std::string data = line.substr(pos + 1);
  if (startsWithNoCase(trim(data), "hex")) {
    while (!data.empty() && trim(data).back() == '\\') {
      data = trim(data);
      data.pop_back();
      if (i + 1 >= lines.size()) return "the data of '" + value.name + "' continues past the end of the file";
      data += trim(lines[++i]);
    }
  }
  if (!parseData(data, value, deleted)) return "the data of '" + value.name + "' cannot be read";
  return "";
}

// Value names are unique in a key regardless of case: a second line replaces the first.
void storeValue(std::vector<Value>& values, Value& value, bool deleted) {
  auto existing = values.begin();
  for (; existing != values.end(); ++existing) {
    if (hostInternal::equalsNoCase(existing->name, value.name)) break;
  }
  if (deleted) {
    if (existing != values.end()) values.erase(existing);
  } else if (existing != values.end()) {
    existing->type = value.type;
    existing->data = std::move(value.data);
  } else {
    values.push_back(std::move(value));
  }
}

// Reads .reg text as the system's editor imports it: a line that cannot be read is skipped (with
// the lines that continue it) and the rest still applies; values under a key line that cannot be
// read are skipped with it. Returns false only when the text is not a registry file at all; every
// skipped line is listed in problems.
bool parseRegistryText(const std::string& rawText, std::vector<Key>& keys, std::vector<LineProblem>& problems) {
  keys.clear();
  problems.clear();
  std::vector<std::string> lines = splitLines(toNarrow(rawText));
  size_t i = 0;
  if (!readRegistryHeader(lines, i, problems)) return false;

  ParseState state;
  for (; i < lines.size(); ++i) {
    const size_t lineNumber = i + 1;
    std::string line = trim(lines[i]);
    if (line.empty() || line[0] == ';') continue;
    if (line[0] == '[') {
      readKeyLine(line, lineNumber, keys, state, problems);
      continue;
    }
    Value value;
    bool deleted = false;
    std::string reason = readValueLine(lines, i, value, deleted);
    if (!reason.empty()) {
      problems.push_back({lineNumber, reason});
      continue;
    }
    if (state.inDeletedKey || state.inBadKey) continue;
    if (state.current == kNoKey) {
      problems.push_back({lineNumber, "a value before the first key"});
      continue;
    }
    storeValue(keys[state.current].values, value, deleted);
  }
  return true;
}

// Caller holds the lock.
void loadFromEnvironment(RegistryState& r) {
  if (r.loaded) return;
  r.loaded = true;
  r.keys.clear();
  const char* file = std::getenv("QUOR_REGISTRY_FILE");
  if (!file || !*file) return;
  std::ifstream in(file, std::ios::binary);
  if (!in) return;
  std::stringstream text;
  text << in.rdbuf();
  std::vector<Key> keys;
  std::vector<LineProblem> problems;
  bool usable = parseRegistryText(text.str(), keys, problems);
  if (usable) r.keys.swap(keys);
  // The person who named the file reads standard error; the library itself has no way to say it.
  for (const LineProblem& p : problems) {
    std::fprintf(stderr, "quor: %s:%zu: %s; %s\n", file, p.line, p.reason.c_str(),
                 usable ? "line skipped" : "the file is not used");
  }
}

bool rootPath(os::RegKey root, RegistryState& r, std::string& path) {
  if (root == os::kHkeyLocalMachine) {
    path = "HKEY_LOCAL_MACHINE";
    return true;
  }
  if (r.openKeys.count(root) == 0) return false;
  path = root->path;
  return true;
}

}  // namespace

namespace os {

long RegOpenKeyExA(RegKey root, const char* subKey, uint32_t, uint32_t, RegKey* result) {
  if (!result) return kErrorInvalidParameter;
  *result = nullptr;
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  loadFromEnvironment(r);
  std::string path;
  if (!rootPath(root, r, path)) return kErrorInvalidHandle;
  if (subKey && *subKey) path += std::string("\\") + stripTrailingSeparators(subKey);
  if (path != "HKEY_LOCAL_MACHINE" && !keyExists(r.keys, path)) return kErrorFileNotFound;
  RegKeyObject* key = new RegKeyObject{path};
  r.openKeys.insert(key);
  *result = key;
  return kErrorSuccess;
}

long RegEnumValueA(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* reserved, uint32_t* type,
                   unsigned char* data, uint32_t* dataLength) {
  if (!name || !nameLength || reserved) return kErrorInvalidParameter;
  if (data && !dataLength) return kErrorInvalidParameter;
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  loadFromEnvironment(r);
  std::string path;
  if (!rootPath(key, r, path)) return kErrorInvalidHandle;
  size_t found = findKey(r.keys, path);
  if (found == kNoKey || index >= r.keys[found].values.size()) return kErrorNoMoreItems;
  const Value& value = r.keys[found].values[index];
  uint32_t needed = static_cast<uint32_t>(value.data.size());
  if (type) *type = value.type;
  // The name's buffer needs room for its terminator.
  if (value.name.size() + 1 > *nameLength) {
    if (dataLength) *dataLength = needed;
    return kErrorMoreData;
  }
  std::memcpy(name, value.name.c_str(), value.name.size() + 1);
  *nameLength = static_cast<uint32_t>(value.name.size());
  if (!dataLength) return kErrorSuccess;
  if (data && *dataLength < needed) {
    *dataLength = needed;
    return kErrorMoreData;
  }
  if (data && needed) std::memcpy(data, value.data.data(), needed);
  *dataLength = needed;
  return kErrorSuccess;
}

long RegCloseKey(RegKey key) {
  if (key == kHkeyLocalMachine) return kErrorSuccess;
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  if (r.openKeys.erase(key) == 0) return kErrorInvalidHandle;
  delete key;
  return kErrorSuccess;
}

}  // namespace os

#ifdef QUOR_HOST_TEST_CONTROLS
namespace osTest {

bool loadRegistryText(const std::string& text) {
  std::vector<Key> keys;
  std::vector<LineProblem> problems;
  bool parsed = parseRegistryText(text, keys, problems);
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.loaded = true;
  r.keys.clear();
  if (parsed) r.keys.swap(keys);
  return parsed && problems.empty();
}

void clearRegistry() {
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.loaded = true;
  r.keys.clear();
}

}  // namespace osTest
#endif  // QUOR_HOST_TEST_CONTROLS

namespace hostInternal {

void resetRegistry() {
  RegistryState& r = registry();
  std::lock_guard<std::mutex> lock(r.lock);
  r.loaded = false;
  r.keys.clear();
}

}  // namespace hostInternal
