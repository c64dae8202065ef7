// Registry reads in the 64-bit view where the system has one.
#pragma once

#include <cstdint>

#include "platform/os.h"

// The key under HKEY_LOCAL_MACHINE that holds every setting of the library.
constexpr const char* kSettingsKeyPath = "SOFTWARE\\Kovar\\Kovar Lumen Storage Console";

// KEY_WOW64_64KEY when GetVersionExA succeeds and the system is not version 5.0, else 0.
uint32_t registryViewFlag();

// RegOpenKeyExA with access | view flag, then with access alone. 0 or the Win32 error code.
long openRegistryKey(os::RegKey root, const char* path, uint32_t options, uint32_t access, os::RegKey* key);

// Reads the data of the value named exactly name (case counts) into buffer. size: capacity in,
// data length out (on success). 0, 234 when the data is larger than the capacity, 259 when there is
// no such value, or the open's error. On a non-zero result the buffer is left zeroed.
long readRegistryValue(os::RegKey root, const char* path, const char* name, uint32_t* type, void* buffer,
                       uint32_t* size);
