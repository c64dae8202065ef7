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

void endSending(uintptr_t socket) { ::shutdown(static_cast<SOCKET>(socket), SD_SEND); }

namespace {

bool writeAll(HANDLE file, const std::string& text) {
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && FlushFileBuffers(file);
  return CloseHandle(file) && ok && written == text.size();
}

}  // namespace

// The file inherits the folder's access list, which on a user's own folders admits that user
// (and the administrators) only. An existing file is replaced by a new one moved over it, and
// only when it is a plain file (no folder, device or link).
bool writePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return why = "it cannot be created", false;
    if (writeAll(file, text)) return true;
    DeleteFileA(path.c_str());
    return why = "the file could not be written", false;
  }
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
    return why = "it is not a regular file", false;
  std::string fresh = path + ".new";
  HANDLE file = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return why = "no new file beside it", false;
  if (!writeAll(file, text) || !MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileA(fresh.c_str());
    return why = "it could not be replaced", false;
  }
  return true;
}

}  // namespace netos
