/*
 * Builds the simulator module's path in place, from the folder of the loaded module that contains
 * a given address.
 */
#include "Shared/simulatorModule.h"

#include <cstring>

#include "platform/os.h"

bool simulatorModulePath(const void* address, const char* below, char* path, uint32_t size) {
  os::Module module = nullptr;
  if (!os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount, address, &module))
    return false;
  const uint32_t length = os::GetModuleFileNameA(module, path, size);
  // A length equal to size means the name was cut off.
  if (length == 0 || length >= size) return false;
  char* cut = nullptr;
  for (char* p = path; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/') cut = p;
  }
  if (cut == nullptr) return false;
  const size_t folderLength = static_cast<size_t>(cut - path) + 1;
  const size_t belowLength = std::strlen(below);
  const size_t nameLength = std::strlen(kSimulatorModuleName);
  // folderLength includes the separator: for "C:\app\x.dll" and an empty below, 7 + 0 + 13 + 1
  // needs 21 bytes.
  if (folderLength + belowLength + nameLength + 1 > size) return false;
  std::memcpy(path + folderLength, below, belowLength);
  std::memcpy(path + folderLength + belowLength, kSimulatorModuleName, nameLength + 1);
  return true;
}
