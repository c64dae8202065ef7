// An action decides on what the driver says when it starts, never on a row that the response
// cache or the caller's read context still holds from before a change the driver made on its own
// (here: the simulator's model built again from an edited scenario, as a migration that ended or
// another console's change would leave it). The clock stands still, so every kept answer would
// still be fresh by the 1.5 s rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;
namespace R = QuorRecord::VolumeChange;

typedef uint32_t(OS_WINAPI* WriteLogFn)(char* out, uint32_t size);

std::string scenario(uint32_t stripKb) {
  return R"({ "controller": { "mode": "raid" },
  "ports": [
    { "hba": 0, "devices": [ { "model": "HDD 10G", "serial": "N0", "sectors": 20979712 } ] },
    { "hba": 1, "devices": [ { "model": "HDD 10G", "serial": "N1", "sectors": 20979712 } ] } ],
  "raid": { "arrays": [ { "members": [ "N0", "N1" ] } ],
    "volumes": [ { "name": "Narrow", "array": 0, "level": 0, "sizeMB": 1024, "stripKB": )" +
         std::to_string(stripKb) + " } ] } }\n";
}

class ActionFreshRows : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dm::programFolder() + "action_fresh_rows_" + std::to_string(getpid()) + ".json";
    write(16);
    setting = "QUOR_SIM_SCENARIO=" + path;
    ASSERT_EQ(putenv(&setting[0]), 0);
    osTest::useVirtualClock(true);
    q.reset(new Quor());
    module = os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str());
    ASSERT_NE(module, nullptr);
    log = reinterpret_cast<WriteLogFn>(os::GetProcAddress(module, "simWriteLog"));
    ASSERT_NE(log, nullptr);
    ASSERT_TRUE(sim.ready());
    ASSERT_EQ(sim.control("set inProgressReads 0"), 0);
  }
  void TearDown() override {
    q.reset();
    if (module != nullptr) os::FreeLibrary(module);
    osTest::useVirtualClock(false);
    std::remove(path.c_str());
  }
  void write(uint32_t stripKb) { std::ofstream(path) << scenario(stripKb); }
  std::vector<uint32_t> triggers() {
    std::string text(log(nullptr, 0) + 1, '\0');
    log(&text[0], static_cast<uint32_t>(text.size()));
    std::vector<uint32_t> out;
    std::istringstream in(text.c_str());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("set 1 42 0 0 = ", 0) == 0) out.push_back(static_cast<uint32_t>(std::stoul(line.substr(15))));
    return out;
  }
  uint32_t rename(const char* from, const char* to, uint32_t* stripBack) {
    std::vector<uint8_t> change(R::Size, 0);
    QuorRecord::writeU32(change.data(), R::firstHandle, dm::N(q->getHandle(from)));
    QuorRecord::writeU32(change.data(), R::raidLevelBit, 0);
    std::string name(to);
    std::copy(name.begin(), name.end(), change.begin() + R::volumeName);
    const uint32_t result = q->applyAction(nullptr, QuorAction::VolumeModify, change.data());
    *stripBack = QuorRecord::readU32(change.data(), R::stripSizeKb);
    return result;
  }

  std::string path, setting;
  dm::Sim sim;
  os::Module module = nullptr;
  WriteLogFn log = nullptr;
  std::unique_ptr<Quor> q;
};

TEST_F(ActionFreshRows, ARenameKeepsTheStripTheDriverHasNow) {
  ASSERT_EQ(dm::device(*q, dm::N(q->getHandle("Narrow"))).u32(D::stripSizeKb), 16u);
  // The strip changes in the driver; the library saw the volume at 16 KiB a moment ago.
  write(64);
  ASSERT_EQ(sim.control("reset"), 0);
  ASSERT_EQ(sim.control("set inProgressReads 0"), 0);
  ASSERT_EQ(sim.control("clearlog"), 0);

  uint32_t stripBack = 0;
  ASSERT_EQ(rename("Narrow", "Wide", &stripBack), Quor::Success);
  EXPECT_EQ(triggers(), (std::vector<uint32_t>{2, 0, 0})) << "a rename, no migration";
  EXPECT_EQ(stripBack, 64u);
  EXPECT_EQ(dm::device(*q, dm::N(q->getHandle("Wide"))).u32(D::stripSizeKb), 64u);
}

// Reads outside actions keep the cache's rule: within 1.5 s a record is served from what was read.
TEST_F(ActionFreshRows, ReadsOutsideActionsStillUseTheCache) {
  ASSERT_EQ(dm::device(*q, dm::N(q->getHandle("Narrow"))).u32(D::stripSizeKb), 16u);
  write(64);
  ASSERT_EQ(sim.control("reset"), 0);
  EXPECT_EQ(dm::device(*q, dm::N(q->getHandle("Narrow"))).u32(D::stripSizeKb), 16u);
  osTest::advanceClock(1600);
  EXPECT_EQ(dm::device(*q, dm::N(q->getHandle("Narrow"))).u32(D::stripSizeKb), 64u);
}

}  // namespace
