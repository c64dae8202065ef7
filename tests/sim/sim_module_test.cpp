// The module's entry points, built into the test so that their behaviour (lazy creation, the
// scenario variable, ismExit, simControl) is tested without loading the built module. The export
// table itself is checked on the built DriverSim.dll (objdump), not here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/entryPoints.h"
#include "support/simWire.h"

using namespace simwire;

namespace {

// Calls the entry point with one 32-byte buffer for both input and output. The bitmap is stored
// even when the call fails, so it counts only if the result is true.
bool portMapOfIndex0(uint16_t* bitmap = nullptr) {
  Buf b = portMapRequest(0);
  uint32_t n = 0;
  int ok = deviceIoControlSim(nullptr, kMiniport, b.data(), 32, b.data(), 32, &n, nullptr);
  if (bitmap) *bitmap = get16(b, 28);
  return ok != 0 && n == 32;
}

std::string scenarioFile(const char* name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  // The stream is a temporary and closes at the end of the statement, so the file is complete
  // before its path is used. An existing file is overwritten.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

void setScenarioVariable(const std::string& path) {
  static std::string assignment;  // putenv keeps the pointer
  assignment = "QUOR_SIM_SCENARIO=" + path;
  putenv(&assignment[0]);
}

// Runs before the tests below set the scenario variable, which then stays set for the process.
TEST(SimModule, AnswersWithoutIsmInitAndAgainAfterIsmExit) {
  EXPECT_TRUE(portMapOfIndex0());
  EXPECT_EQ(simControl("unplug 0"), 0);
  // Starts at 1 so that the 0 expected below must come from the answer.
  uint16_t bitmap = 1;
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  EXPECT_EQ(bitmap, 0);
  ismExit();
  ismInit();
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  EXPECT_EQ(bitmap, 1) << "a new model after ismExit";
  EXPECT_EQ(simControl(nullptr), 1);
  EXPECT_NE(simControl("no such command"), 0);
  ismExit();
}

TEST(SimModule, ScenarioFromTheEnvironment) {
  // Port 0 is listed without a device, so an empty map, where the default topology gives 1, proves
  // that the file was loaded.
  std::string path = scenarioFile("sim_module_ahci.json", R"({"controller": {"mode": "ahci"}, "ports": [{"hba": 0}]})");
  setScenarioVariable(path);
  ismInit();
  uint16_t bitmap = 1;
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  EXPECT_EQ(bitmap, 0);
  Buf cfg(260, 0);
  // A 52-byte header followed by 208 data bytes fills the 260-byte buffer exactly.
  put32(cfg, 0, 52);
  put32(cfg, 4, 1);
  put32(cfg, 32, kAll);
  put32(cfg, 40, 52);
  put32(cfg, 44, 208);
  uint32_t n = 0;
  EXPECT_EQ(deviceIoControlSim(nullptr, kIsmData, cfg.data(), 260, cfg.data(), 260, &n, nullptr), 0)
      << "no RAID driver in AHCI mode";
  ismExit();
  std::remove(path.c_str());
}

TEST(SimModule, ABrokenScenarioRefusesEveryRequestUntilItLoads) {
  std::string path = scenarioFile("sim_module_broken.json", R"({"ports": [{"hba": 0, "colour": "red"}]})");
  setScenarioVariable(path);
  ::testing::internal::CaptureStderr();
  // ismInit's result is not checked here; the reason for the failed load is looked for on stderr,
  // which is captured around the call.
  ismInit();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("DriverSim: "), std::string::npos) << said;
  EXPECT_NE(said.find("unknown key 'colour'"), std::string::npos) << said;
  EXPECT_FALSE(portMapOfIndex0());
  EXPECT_NE(simControl("smart 0 on"), 0);
  EXPECT_NE(simControl("reset"), 0) << "still broken";
  // Repairs the file under the same path; "reset" reads it again, so no ismExit and ismInit are
  // needed.
  scenarioFile("sim_module_broken.json", R"({"ports": [{"hba": 0}]})");
  EXPECT_EQ(simControl("reset"), 0);
  EXPECT_TRUE(portMapOfIndex0());
  ismExit();
  std::remove(path.c_str());
}

}  // namespace
