// The odd member count rule of RAID 1E, which no controller's own records offer: the version
// overrides of the registry (host registry file) open level bit 3 for the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace R = QuorRecord::VolumeChange;

// A 26-byte version record as a .reg hex value: "$VER", record version 2.1, the level mask 0x3F
// (RAID 0, 1, 10, 1E, 5, CnG), strip mask 126, 6 members, 2 volumes per array.
std::string versionValue(const char* name) {
  const uint8_t bytes[26] = {'$', 'V', 'E', 'R', 2, 1, 7, 0, 0, 0, 0, 0, 0xF4, 3, 26, 0,
                             0x3F, 0, 126, 0, 6, 0, 6, 0, 2, 4};
  std::string text = std::string("\"") + name + "\"=hex:";
  static const char* const digits = "0123456789abcdef";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    if (i) text += ",";
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text + "\n";
}

TEST(VolumeLevels, OddMemberCountRequiredForRaid1E) {
  std::string path = dm::programFolder() + "volume_levels_host_test.reg";
  {
    std::ofstream reg(path, std::ios::binary);
    reg << "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"
        << versionValue("OV") << versionValue("DV") << versionValue("HV") << versionValue("AV");
  }
  static std::string setting = "QUOR_REGISTRY_FILE=" + path;
  ASSERT_EQ(putenv(&setting[0]), 0);
  ASSERT_TRUE(dm::useScenario("va_disks.json"));

  Quor q(true);
  dm::Record level = dm::raidLevel(q, 3);
  ASSERT_EQ(level.result, Quor::Success);
  ASSERT_NE(level.u32(QuorRecord::RaidLevel::levelFlags) & QuorRecord::LevelFlag::OddCount, 0u);

  struct Case {
    std::vector<const char*> disks;
    uint32_t result;
  };
  for (const Case& c : {Case{{"P0", "P1", "P2", "P3"}, Quor::OddMemberCountRequired},
                        Case{{"P0", "P1"}, Quor::TooFewMembers}}) {
    SCOPED_TRACE(c.disks.size());
    std::vector<uint32_t> members;
    for (const char* d : c.disks) members.push_back(dm::N(q.getHandle(d)));
    std::vector<uint8_t> record(R::Size, 0);
    QuorRecord::writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
    QuorRecord::writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(4 * members.size()));
    QuorRecord::writeU32(record.data(), R::raidLevelBit, 3);
    QuorRecord::writeU32(record.data(), R::validationMask, QuorRecord::ValidateBit::Configuration);
    EXPECT_EQ(q.applyAction(nullptr, QuorAction::VolumeCreate, record.data()), c.result);
  }
  std::remove(path.c_str());
}

}  // namespace
