// The debug log: one-line records to the debugger output channel, filtered by a level mask and by
// unit include/exclude lists read once per process from the registry.
#pragma once

#include <cstddef>
#include <cstdint>

class DebugLog {
 public:
  enum Level : uint32_t { INFO = 1, OK = 2, WARNING = 4, ASSERT = 8, FUNC = 16 };

  // Makes sure the process-wide settings are loaded (the first construction loads them).
  DebugLog();

  // One record. unit is the calling source file's path as the build names it (".\src\devIo.cpp";
  // forward slashes are taken as backslashes); message is the finished text.
  void write(uint32_t level, const char* unit, int line, const char* message);
  // Whether write would pass a record of this level and unit to the output channel.
  bool shows(uint32_t level, const char* unit);
};

// The unit text that a record shows for a unit path (and that the include and exclude entries are
// looked up in): lower case in the process's code page, backslashes, at most the last three
// folders with the file name; cut to outSize - 1 bytes.
void debugUnitText(const char* unit, char* out, size_t outSize);

// Formats the message (printf style) and writes one record. A record that the level mask or the
// unit lists reject is dropped before its message is formatted.
void quorLog(uint32_t level, const char* unit, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// The one way library code logs: QLOG(WARNING, "Failed to get port info") names the unit and line.
#define QLOG(level, ...) quorLog(DebugLog::level, __FILE__, __LINE__, __VA_ARGS__)
