// The folder of the running benchmark program, where the library, DriverSim and quorctl sit
// beside it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/os.h"

namespace benchProgram {

inline std::string folder() {
  char path[1024] = {};
  os::Module self = nullptr;
  os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount,
                         reinterpret_cast<const void*>(&folder), &self);
  uint32_t length = os::GetModuleFileNameA(self, path, sizeof path);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/"));
}

}  // namespace benchProgram
