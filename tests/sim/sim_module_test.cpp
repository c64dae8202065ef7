// The module's entry points, built into the test so that their behaviour (lazy creation, the
// scenario variable, ismExit, simControl) is tested without loading the built module. The export
// table itself is checked on the built DriverSim.dll (objdump), not here.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/entryPoints.h"
#include "sim/model.h"
#include "support/identifyDrives.h"
#include "support/simWire.h"

using namespace simwire;

namespace {

// Sends the port map request through the exported entry point with one 32-byte buffer as both
// input and output, then reads the bitmap in place at byte 28. True needs a nonzero return and a
// byte count of exactly 32. The bitmap is copied out even when the call fails, so look at the
// result first.
bool portMapOfIndex0(uint16_t* bitmap = nullptr) {
  Buf b = portMapRequest(0);
  uint32_t n = 0;
  int ok = deviceIoControlSim(nullptr, kMiniport, b.data(), 32, b.data(), 32, &n, nullptr);
  if (bitmap) *bitmap = get16(b, 28);
  return ok != 0 && n == 32;
}

std::string scenarioFile(const char* name, const std::string& text) {
  std::string path = ::testing::TempDir() + name;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // path is returned. A second call with the same name replaces the file, which is how the broken
  // scenario below gets repaired.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// The variable stays set after the test that set it has removed its file, so a later test that
// needs a model from a scenario must call this again with its own path.
void setScenarioVariable(const std::string& path) {
  static std::string assignment;  // putenv keeps the pointer
  assignment = "QUOR_SIM_SCENARIO=" + path;
  putenv(&assignment[0]);
}

TEST(SimModule, AnswersWithoutIsmInitAndAgainAfterIsmExit) {
  // No ismInit has run in this test: the request itself has to create the model.
  EXPECT_TRUE(portMapOfIndex0());
  EXPECT_EQ(simControl("unplug 0"), 0);
  // Starts at 1, so the 0 expected below can come from the answer alone.
  uint16_t bitmap = 1;
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  EXPECT_EQ(bitmap, 0);
  ismExit();
  // The unplug above was made on the old model. Had ismExit kept that model, the bitmap would
  // still read 0 here.
  ismInit();
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  EXPECT_EQ(bitmap, 1) << "a new model after ismExit";
  EXPECT_EQ(simControl(nullptr), 1);
  EXPECT_NE(simControl("no such command"), 0);
  ismExit();
}

TEST(SimModule, ScenarioFromTheEnvironment) {
  std::string path = scenarioFile("sim_module_ahci.json", R"({"controller": {"mode": "ahci"}, "ports": [{"hba": 0}]})");
  setScenarioVariable(path);
  ismInit();
  uint16_t bitmap = 1;
  ASSERT_TRUE(portMapOfIndex0(&bitmap));
  // Port 0 is listed without devices, so the request succeeds and its device bitmap is empty.
  EXPECT_EQ(bitmap, 0);
  // 260 bytes are the two sizes written into the request below: 52 + 208.
  Buf cfg(260, 0);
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
  // The scenario is read during this call and the complaint goes to stderr, so the capture has to
  // be open before it and closed after it.
  ismInit();
  std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("DriverSim: "), std::string::npos) << said;
  EXPECT_NE(said.find("unknown key 'colour'"), std::string::npos) << said;
  EXPECT_FALSE(portMapOfIndex0());
  EXPECT_NE(simControl("smart 0 on"), 0);
  // reset reads the scenario file again: it fails while the file is still broken and succeeds once
  // the same path holds a valid text.
  EXPECT_NE(simControl("reset"), 0) << "still broken";
  scenarioFile("sim_module_broken.json", R"({"ports": [{"hba": 0}]})");
  EXPECT_EQ(simControl("reset"), 0);
  EXPECT_TRUE(portMapOfIndex0());
  ismExit();
  std::remove(path.c_str());
}

// The console's entry points work without a model and copy out as the others do: the whole
// length back, a cut text with its terminator in a small buffer.
TEST(SimModule, DefaultScenarioIsCopiedOutWhole) {
  const std::string& expected = sim::SimModel::defaultScenario();
  // A null buffer of size 0 asks for the length alone. The returned length leaves out the
  // terminator, hence the + 1 here and the cut back to the plain length before comparing.
  std::string text(simDefaultScenario(nullptr, 0) + 1, '\0');
  EXPECT_EQ(simDefaultScenario(&text[0], static_cast<uint32_t>(text.size())), expected.size());
  text.resize(expected.size());
  EXPECT_EQ(text, expected);
  char small[8];
  EXPECT_EQ(simDefaultScenario(small, sizeof small), expected.size());
  // Eight bytes hold seven characters and the terminator, while the return value is still the full
  // length, which tells a caller that the text was cut.
  EXPECT_EQ(std::string(small), expected.substr(0, 7));
}

TEST(SimModule, IdentifyWordsForTheConsole) {
  namespace id = identifyDrives;
  id::Drive disk;
  disk.model = "HDD 1000G \xC9T\xC9";  // Latin-1 bytes: the JSON carries them as UTF-8
  disk.serial = "WX41A0915";
  disk.firmware = "01.01A01";
  disk.sectors = 1953525168;
  id::Drive dvd;
  dvd.general = 0x85C0;
  dvd.model = "DVD-RW";
  dvd.serial = "";
  // Leaves the block without a checksum, for which simIdentifyChecksum answers 1. A correct
  // checksum gives 0 and a wrong one 2.
  dvd.sealed = false;
  struct Case {
    const char* what;
    id::Block block;
    int checksum;
    const char* device;
  } cases[] = {
      {"a sealed disk", id::block(disk), 0,
       R"({"model":"HDD 1000G \u00c9T\u00c9","serial":"WX41A0915","firmware":"01.01A01","sectors":1953525168})"},
      {"an unsealed ATAPI device", id::block(dvd), 1, R"({"model":"DVD-RW","serial":"","atapi":true})"},
  };
  for (Case& c : cases) {
    id::Block parsed{};
    // Filled beforehand, so the empty string expected after a successful parse shows that success
    // clears the buffer.
    char error[64] = "untouched";
    ASSERT_EQ(simIdentifyParse(id::words(c.block, "").c_str(), parsed.data(), 512, error, sizeof error), 1) << c.what;
    EXPECT_EQ(parsed, c.block) << c.what;
    EXPECT_STREQ(error, "") << c.what;
    EXPECT_EQ(simIdentifyChecksum(c.block.data(), 512), c.checksum) << c.what;
    std::string json(simIdentifyDevice(c.block.data(), 512, nullptr, 0) + 1, '\0');
    // The inner call fills the buffer first, then its returned length cuts off the terminator.
    json.resize(simIdentifyDevice(c.block.data(), 512, &json[0], static_cast<uint32_t>(json.size())));
    auto device = nlohmann::ordered_json::parse(json);
    EXPECT_EQ(device["identifyWords"], id::wordLine(c.block)) << c.what;
    // The words are compared on their own above. What remains must equal the short literal, keys
    // in the same order, since ordered_json compares objects as sequences.
    device.erase("identifyWords");
    EXPECT_EQ(device, nlohmann::ordered_json::parse(c.device)) << c.what << ": " << json;
  }

  id::Block wrong = id::block(disk);
  // One flipped bit changes the byte sum, so the stored checksum no longer matches.
  wrong[100] ^= 1;
  EXPECT_EQ(simIdentifyChecksum(wrong.data(), 512), 2);
  // Only 512-byte blocks, and nothing written for words that are not 256.
  id::Block untouched{};
  char error[64] = {};
  EXPECT_EQ(simIdentifyParse("0040 zz", untouched.data(), 512, error, sizeof error), 0);
  EXPECT_STREQ(error, "word 1 ('zz') is not four hexadecimal digits");
  // Word 0 was valid and word 1 was not. The block is still all zero, so a parse that fails midway
  // must not leave the words it had already read.
  EXPECT_EQ(untouched, id::Block{});
  EXPECT_EQ(simIdentifyParse(id::wordLine(wrong).c_str(), untouched.data(), 511, error, sizeof error), 0);
  EXPECT_EQ(simIdentifyParse(nullptr, untouched.data(), 512, error, sizeof error), 0);
  EXPECT_EQ(simIdentifyChecksum(wrong.data(), 511), -1);
  EXPECT_EQ(simIdentifyChecksum(nullptr, 512), -1);
  // The error buffer serves here as the output for the device text, and has to end up as an empty
  // string.
  EXPECT_EQ(simIdentifyDevice(wrong.data(), 513, error, sizeof error), 0u);
  EXPECT_STREQ(error, "");
}

}  // namespace
