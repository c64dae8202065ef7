#include "Shared/debugLog.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "Shared/leBytes.h"
#include "Shared/registryFuncs.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kMaxListEntries = 50;
// A list value with its terminating zero must fit in this many bytes.
constexpr uint32_t kListValueSize = 260;
constexpr size_t kMessageSize = 1024;
constexpr size_t kUnitSize = 260;
// A unit path deeper than this many separators is shown from the fourth one from the end.
constexpr int kUnitSeparatorsKept = 4;

struct UnitList {
  uint32_t count;
  // A value without a terminator can fill its whole buffer and so make an entry of that length.
  char entries[kMaxListEntries][kListValueSize + 1];
};

// Written once under the once-guard, read-only afterwards.
uint32_t g_mask;
UnitList g_include;
UnitList g_exclude;
os::OnceFlag g_loadOnce;

// The load reads the registry, and a failing allocation there logs: that record must not wait on
// the once-guard its own thread is running.
thread_local bool t_loading = false;

// Lower-cases in place in the process's code page, as the unit names and list entries were
// written: the C library's tolower knows only ASCII, so an accented unit name and the same name in
// an exclude list would never meet.
void lowerText(char* text) { os::CharLowerBuffA(text, static_cast<uint32_t>(std::strlen(text))); }

void loadList(const char* valueName, UnitList* list) {
  list->count = 0;
  // One spare byte keeps the text terminated even when the data itself carries no zero.
  char text[kListValueSize + 1];
  std::memset(text, 0, sizeof(text));
  uint32_t size = kListValueSize;
  uint32_t type = 0;
  if (readRegistryValue(os::kHkeyLocalMachine, kSettingsKeyPath, valueName, &type, text, &size) != 0) return;
  lowerText(text);

  const char* rest = text;
  while (*rest != '\0' && list->count < kMaxListEntries) {
    const char* separator = std::strchr(rest, ';');
    size_t length;
    if (separator == nullptr || separator == rest) {
      // No separator, or one at the very start: the remaining text is taken whole.
      length = std::strlen(rest);
    } else {
      length = static_cast<size_t>(separator - rest);
    }
    char* entry = list->entries[list->count++];
    std::memcpy(entry, rest, length);
    entry[length] = '\0';
    rest += length;
    if (*rest == ';') ++rest;
  }
}

void loadSettings() {
  t_loading = true;
  unsigned char maskBytes[4] = {0, 0, 0, 0};
  uint32_t size = sizeof(maskBytes);
  uint32_t type = 0;
  if (readRegistryValue(os::kHkeyLocalMachine, kSettingsKeyPath, "UiDebugMask", &type, maskBytes, &size) == 0) {
    g_mask = le::get32(maskBytes, 0);
  }
  loadList("UiDebugInclude", &g_include);
  loadList("UiDebugExclude", &g_exclude);
  t_loading = false;
}

bool listMatches(const UnitList& list, const char* unitText) {
  for (uint32_t i = 0; i < list.count; ++i) {
    if (std::strstr(unitText, list.entries[i]) != nullptr) return true;
  }
  return false;
}

// The build names units with either separator; records always show backslashes, lower case, and
// at most the last three folders with the file name.
void makeUnitText(const char* unit, char* out, size_t outSize) {
  if (unit == nullptr) unit = "";
  std::string text(unit);
  lowerText(&text[0]);
  // The positions of the last four separators, in a ring: the oldest sits at seen % 4.
  size_t separators[kUnitSeparatorsKept];
  int seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (os::IsDBCSLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size()) {
      ++i;
      continue;
    }
    if (text[i] == '/') text[i] = '\\';
    if (text[i] == '\\') separators[seen++ % kUnitSeparatorsKept] = i;
  }
  const size_t start = seen >= kUnitSeparatorsKept ? separators[seen % kUnitSeparatorsKept] : 0;
  const size_t length = std::min(text.size() - start, outSize - 1);
  std::memcpy(out, text.data() + start, length);
  out[length] = '\0';
}

const char* levelPrefix(uint32_t level) {
  switch (level) {
    case DebugLog::INFO: return "INFO -";
    case DebugLog::OK: return "OK -";
    case DebugLog::WARNING: return "WARNING -";
    case DebugLog::ASSERT: return "ASSERT -";
    case DebugLog::FUNC: return "FUNC -";
    default: return "??? -";
  }
}

#define QUOR_RECORD_FORMAT "\xB6\xB6\xB6 VELM:   %s %s - (%s, %d)\n"

}  // namespace

void debugUnitText(const char* unit, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  makeUnitText(unit, out, outSize);
}

// Whether this thread has passed the once-guard: past it the settings never change, so the
// guard's lock is taken once by each thread, not by every record (most of which nobody shows).
thread_local bool t_loaded = false;

DebugLog::DebugLog() {
  if (t_loaded || t_loading) return;
  os::RunOnce(&g_loadOnce, loadSettings);
  t_loaded = true;
}

bool DebugLog::shows(uint32_t level, const char* unit) {
  if ((level & g_mask) == 0) return false;
  if (g_exclude.count == 0) return true;
  char unitText[kUnitSize];
  makeUnitText(unit, unitText, sizeof(unitText));
  return !listMatches(g_exclude, unitText) || listMatches(g_include, unitText);
}

void DebugLog::write(uint32_t level, const char* unit, int line, const char* message) {
  if ((level & g_mask) == 0) return;
  char unitText[kUnitSize];
  makeUnitText(unit, unitText, sizeof(unitText));
  if (listMatches(g_exclude, unitText) && !listMatches(g_include, unitText)) return;
  if (message == nullptr) message = "";

  const char* prefix = levelPrefix(level);
  char record[kMessageSize + kUnitSize + 64];
  const int length = std::snprintf(record, sizeof(record), QUOR_RECORD_FORMAT, prefix, message, unitText, line);
  if (length < 0) return;
  if (static_cast<size_t>(length) < sizeof(record)) {
    os::OutputDebugStringA(record);
    return;
  }
  // A long message is still one whole record with its line feed.
  std::string big(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&big[0], big.size(), QUOR_RECORD_FORMAT, prefix, message, unitText, line);
  os::OutputDebugStringA(big.c_str());
}

void quorLog(uint32_t level, const char* unit, int line, const char* format, ...) {
  DebugLog log;
  // A record nobody will see is not worth its formatting: most records of a busy cycle are
  // INFO traces that the usual mask hides.
  if (!log.shows(level, unit)) return;
  char message[kMessageSize];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(message, sizeof(message), format, args);
  va_end(args);
  if (length < 0) message[0] = '\0';
  log.write(level, unit, line, message);
}
