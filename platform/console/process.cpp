#include "platform/console/process.h"

#include <initializer_list>

#include "Shared/simulatorModule.h"
#include "platform/os.h"

namespace procos {

void pumpMessages(uint32_t milliseconds) { os::PumpMessages(milliseconds); }

namespace {

// Loading it gives the instance the library itself loads (or loaded).
os::Module simulatorModule() {
  const void* self = reinterpret_cast<const void*>(&simulatorEntryPoint);
  char path[1024];
  for (const char* place : {"", "../lib/"}) {
    if (!simulatorModulePath(self, place, path, sizeof path)) continue;
    os::Module m = os::LoadLibraryA(path);
    if (m != nullptr && os::GetProcAddress(m, "simControl") != nullptr) return m;
  }
  return nullptr;
}

}  // namespace

void* simulatorEntryPoint(const char* name) {
  static os::Module module = simulatorModule();
  return module == nullptr ? nullptr : os::GetProcAddress(module, name);
}

}  // namespace procos
