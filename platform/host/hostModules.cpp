// Host backend: modules. A module is a shared object; its handle is the dlopen handle.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/os.h"

namespace {

constexpr uint32_t kErrorInsufficientBuffer = 122;

bool endsWithDll(const std::string& path) {
  if (path.size() < 4) return false;
  std::string tail = path.substr(path.size() - 4);
  for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return tail == ".dll";
}

std::string executablePath() {
  char buffer[PATH_MAX];
  ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(length));
}

std::string absolutePath(const char* path) {
  char resolved[PATH_MAX];
  if (::realpath(path, resolved)) return resolved;
  return path;
}

}  // namespace

namespace os {

Module LoadLibraryA(const char* path) {
  if (!path || !*path) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  // The system takes either separator; a path built with '\' means the same file here.
  std::string file(path);
  for (char& c : file) {
    if (c == '\\') c = '/';
  }
  if (endsWithDll(file)) file = file.substr(0, file.size() - 4) + ".so";
  void* module = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    SetLastError(kErrorModNotFound);
    return nullptr;
  }
  return module;
}

void* GetProcAddress(Module module, const char* name) {
  if (!module || !name) {
    SetLastError(kErrorInvalidHandle);
    return nullptr;
  }
  void* entry = ::dlsym(module, name);
  if (!entry) SetLastError(kErrorProcNotFound);
  return entry;
}

Bool FreeLibrary(Module module) {
  if (!module || ::dlclose(module) != 0) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  return 1;
}

Bool GetModuleHandleExA(uint32_t flags, const void* address, Module* module) {
  if (!module) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  *module = nullptr;
  if (!(flags & kGetModuleHandleExFromAddress)) {
    // Only the by-address form is used; a module name would need the loader's search rules.
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  Dl_info info;
  if (!address || ::dladdr(address, &info) == 0 || !info.dli_fname) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  // RTLD_NOLOAD finds a loaded shared object by its name; the executable is not found that way.
  // RTLD_NODELETE is the pin: the object is never unloaded, dlclose or not.
  int pin = (flags & kGetModuleHandleExPin) ? RTLD_NODELETE : 0;
  void* handle = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | pin);
  if (!handle) handle = ::dlopen(nullptr, RTLD_NOW);
  if (!handle) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  // Both dlopen calls took a reference, as GetModuleHandleEx does unless told otherwise.
  if (flags & kGetModuleHandleExUnchangedRefcount) ::dlclose(handle);
  *module = handle;
  return 1;
}

uint32_t GetModuleFileNameA(Module module, char* buffer, uint32_t size) {
  std::string path;
  if (!module) {
    path = executablePath();
  } else {
    struct link_map* map = nullptr;
    if (::dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map) {
      SetLastError(kErrorModNotFound);
      return 0;
    }
    path = (map->l_name && *map->l_name) ? absolutePath(map->l_name) : executablePath();
  }
  if (path.empty()) {
    SetLastError(kErrorModNotFound);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(kErrorInsufficientBuffer);
    return 0;
  }
  // Like Win32: a path that does not fit is cut, terminated, and reported with the buffer's size.
  if (path.size() >= size) {
    std::memcpy(buffer, path.data(), size - 1);
    buffer[size - 1] = '\0';
    SetLastError(kErrorInsufficientBuffer);
    return size;
  }
  std::memcpy(buffer, path.c_str(), path.size() + 1);
  return static_cast<uint32_t>(path.size());
}

}  // namespace os
