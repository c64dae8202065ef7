// The monitor's system calls on Windows, as far as the Windows console has a monitor: where its
// files live.
#include "platform/console/alertOs.h"

#include <cstdlib>

namespace alertos {

namespace {

std::string programData() {
  const char* folder = std::getenv("ProgramData");
  return folder != nullptr && folder[0] != '\0' ? folder : "C:\\ProgramData";
}

}  // namespace

std::string defaultConfigPath() { return programData() + "\\Quor\\monitor.toml"; }
std::string defaultHistoryPath() { return programData() + "\\Quor\\history.db"; }

}  // namespace alertos
