// The folder of the running test or benchmark program, with its trailing separator ("" when it
// cannot be told). System tests and benchmarks find the library, the simulator module and the
// fixtures from it.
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

// The same folder without the trailing separator, as the benchmarks join their paths to it.
namespace benchProgram {

inline std::string folder() {
  std::string folder = testSupport::programFolder();
  return folder.empty() ? folder : folder.substr(0, folder.size() - 1);
}

}  // namespace benchProgram
