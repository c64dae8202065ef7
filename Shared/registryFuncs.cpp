#include "Shared/registryFuncs.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/memoryFuncs.h"

namespace {

constexpr uint32_t kNameBufferSize = 260;

}  // namespace

// Windows 2000 (5.0) rejects KEY_WOW64_64KEY; everything later takes it, and on a 64-bit system it
// is what makes a 32-bit process see the settings the console's installer wrote.
uint32_t registryViewFlag() {
  os::OsVersionInfo info;
  std::memset(&info, 0, sizeof(info));
  info.versionInfoSize = sizeof(info);
  if (!os::GetVersionExA(&info)) return 0;
  if (info.majorVersion == 5 && info.minorVersion == 0) return 0;
  return os::kKeyWow64_64Key;
}

long openRegistryKey(os::RegKey root, const char* path, uint32_t options, uint32_t access, os::RegKey* key) {
  long result = os::RegOpenKeyExA(root, path, options, access | registryViewFlag(), key);
  if (result != 0) result = os::RegOpenKeyExA(root, path, options, access, key);
  return result;
}

// The walk visits every value of the key, even after the wanted one was found: the result of a
// read must not depend on where in the key the value sits.
long readRegistryValue(os::RegKey root, const char* path, const char* name, uint32_t* type, void* buffer,
                       uint32_t* size) {
  os::RegKey key = nullptr;
  long error = openRegistryKey(root, path, 0, os::kKeyRead, &key);
  if (error != 0) {
    if (buffer != nullptr && size != nullptr) std::memset(buffer, 0, *size);
    return error;
  }

  uint32_t localType = 0;
  if (type == nullptr) type = &localType;
  *type = 0;
  const uint32_t capacity = (size != nullptr && buffer != nullptr) ? *size : 0;
  if (capacity != 0) std::memset(buffer, 0, capacity);

  bool found = false;
  for (uint32_t index = 0;; ++index) {
    char valueName[kNameBufferSize];
    uint32_t nameLength = kNameBufferSize;
    uint32_t dataLength = 0;
    error = os::RegEnumValueA(key, index, valueName, &nameLength, nullptr, type, nullptr, &dataLength);
    // Only the name can be too long here (no data is asked for), and such a name is none that the
    // library reads: one stray value must not hide the values after it.
    if (error == os::kErrorMoreData) {
      QLOG(WARNING, "Registry value #%u of %s has a name longer than %u characters, skipped", index, path,
           kNameBufferSize - 1);
      continue;
    }
    if (error != 0) break;

    unsigned char* block = static_cast<unsigned char*>(QALLOC(dataLength + 1));
    if (block == nullptr) {
      error = static_cast<long>(os::GetLastError());
      if (error != 0) break;
      continue;
    }
    nameLength = kNameBufferSize;
    uint32_t fetched = dataLength + 1;
    error = os::RegEnumValueA(key, index, valueName, &nameLength, nullptr, type, block, &fetched);
    if (error != 0) {
      QFREE(block);
      break;
    }
    valueName[kNameBufferSize - 1] = '\0';
    if (name != nullptr && std::strcmp(valueName, name) == 0) {
      if (fetched > capacity) {
        error = os::kErrorMoreData;
        QFREE(block);
        break;
      }
      // A value without data fits any buffer, a missing one included: there is nothing to copy.
      if (size != nullptr) *size = fetched;
      if (fetched != 0) std::memcpy(buffer, block, fetched);
      found = true;
    }
    QFREE(block);
  }
  os::RegCloseKey(key);
  if (found) return 0;
  return error;
}
