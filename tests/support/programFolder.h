// The folder of the running test program, with its trailing separator ("" when it cannot be told).
// System tests find the library, the simulator module and the fixtures from it.
#pragma once

#include <string>

#include "platform/os.h"

namespace testSupport {

inline std::string programFolder() {
  os::Module self = nullptr;
  static const int anchor = 0;
  if (!os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount, &anchor,
                              &self)) {
    return std::string();
  }
  char path[1024] = {};
  if (os::GetModuleFileNameA(self, path, sizeof(path)) == 0) return std::string();
  std::string text(path);
  const size_t cut = text.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : text.substr(0, cut + 1);
}

}  // namespace testSupport
