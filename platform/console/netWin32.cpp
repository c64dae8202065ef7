#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <cstdio>

#include "platform/console/net.h"

namespace netos {

bool randomBytes(uint8_t* out, size_t count) {
  return BCryptGenRandom(nullptr, out, static_cast<ULONG>(count), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
}

// Windows lets a second socket with SO_REUSEADDR take over a bound port; SO_EXCLUSIVEADDRUSE
// forbids that (and is never combined with SO_REUSEADDR).
void exclusiveAddress(uintptr_t socket) {
  BOOL yes = TRUE;
  ::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
}

// The file inherits the folder's access list, which on a user's own folders admits that user
// (and the administrators) only.
bool writePrivateFile(const std::string& path, const std::string& text) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  return CloseHandle(file) && ok && written == text.size();
}

}  // namespace netos
