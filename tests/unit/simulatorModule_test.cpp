// The simulator module's path beside a module: the folder of the module holding the address, the
// relative folder below it, and nothing at all when the path would not fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Shared/simulatorModule.h"
#include "platform/os.h"

namespace {

// This program's own file, as the system names it.
std::string programFolder() {
  char path[1024] = {};
  uint32_t length = os::GetModuleFileNameA(nullptr, path, sizeof path);
  std::string file(path, length);
  return file.substr(0, file.find_last_of("\\/") + 1);
}

const void* anAddressInThisProgram() { return reinterpret_cast<const void*>(&programFolder); }

TEST(SimulatorModulePath, ThePathIsInTheFolderOfTheModuleHoldingTheAddressOrBelowIt) {
  for (const char* below : {"", "../lib/"}) {
    char path[1024];
    ASSERT_TRUE(simulatorModulePath(anAddressInThisProgram(), below, path, sizeof path)) << below;
    EXPECT_EQ(std::string(path), programFolder() + below + kSimulatorModuleName);
  }
}

TEST(SimulatorModulePath, APathThatDoesNotFitIsNoPath) {
  char own[1024] = {};
  const uint32_t programPath = os::GetModuleFileNameA(nullptr, own, sizeof own);
  // Below enough folders that the module's path is longer than the program's own on either build.
  const char* deep = "../../../lib/";
  const uint32_t exact = static_cast<uint32_t>((programFolder() + deep + kSimulatorModuleName).size() + 1);
  ASSERT_GT(exact, programPath + 1);
  struct Case {
    const char* below;
    uint32_t size;
    bool found;
  } cases[] = {
      {deep, exact, true},
      {deep, exact - 1, false},                            // the name's last byte is missing
      {"../../../../../lib/", programPath + 1, false},     // the program's path fits, the module's does not
      {"", programPath, false},                            // the program's own path is cut
  };
  for (const Case& c : cases) {
    std::vector<char> path(c.size);
    EXPECT_EQ(simulatorModulePath(anAddressInThisProgram(), c.below, path.data(), c.size), c.found) << c.below << " " << c.size;
    if (c.found) {
      EXPECT_EQ(std::string(path.data()), programFolder() + c.below + kSimulatorModuleName);
    }
  }
}

}  // namespace
