// Host-only test helpers for the debug log: turn every record on through the registry and read the
// captured records back as "LEVEL - message" texts.
#pragma once

#include <string>
#include <vector>

#include "Shared/debugLog.h"
#include "platform/host/hostControl.h"

namespace debugRecords {

// Registry text that shows every level of every unit, plus extra value lines if given.
inline std::string allLevelsRegistry(const std::string& extraValues = std::string()) {
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"
         "\"UiDebugMask\"=dword:ffffffff\n" +
         extraValues;
}

// Resets the backend, shows every record and captures them. Settings are read once per process, so
// call this before the process writes its first record.
inline void captureAll() {
  osTest::resetAll();
  osTest::loadRegistryText(allLevelsRegistry());
  osTest::captureDebugOutput(true);
  DebugLog();
}

// "INFO - Trying \\.\Scsi0:" from "\xB6\xB6\xB6 VELM:   INFO - Trying \\.\Scsi0: - (unit, line)\n".
inline std::string messageOf(const std::string& record) {
  static const std::string head = "\xB6\xB6\xB6 VELM:   ";
  std::string text = record.compare(0, head.size(), head) == 0 ? record.substr(head.size()) : record;
  const size_t tail = text.rfind(" - (");
  return tail == std::string::npos ? text : text.substr(0, tail);
}

inline std::vector<std::string> takeMessages() {
  std::vector<std::string> messages;
  for (const std::string& record : osTest::takeDebugOutput()) messages.push_back(messageOf(record));
  return messages;
}

inline bool contains(const std::vector<std::string>& messages, const std::string& message) {
  for (const std::string& m : messages) {
    if (m == message) return true;
  }
  return false;
}

inline int countOf(const std::vector<std::string>& messages, const std::string& prefix) {
  int n = 0;
  for (const std::string& m : messages) {
    if (m.compare(0, prefix.size(), prefix) == 0) ++n;
  }
  return n;
}

}  // namespace debugRecords
