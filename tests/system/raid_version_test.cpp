// The RAID version check as a console sees it: against the simulator module beside the library,
// the first Quor asks for both version records, and the system record shows what was accepted and
// how the records were combined.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "src/quor.h"
#include "support/testBytes.h"

namespace {

using testBytes::get32;

struct Versions {
  uint32_t n[4];
};

Versions versionsAt(const uint8_t* r, uint32_t off) {
  return {{get32(r, off), get32(r, off + 4), get32(r, off + 8), get32(r, off + 12)}};
}

void expectVersions(const uint8_t* r, uint32_t off, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  Versions v = versionsAt(r, off);
  EXPECT_EQ(v.n[0], a);
  EXPECT_EQ(v.n[1], b);
  EXPECT_EQ(v.n[2], c);
  EXPECT_EQ(v.n[3], d);
}

uint32_t systemRecord(Quor& quor, uint8_t* record) {
  std::memset(record, 0, QuorRecord::System::Size);
  record[0] = QuorRecord::System::Size;
  return quor.getTable(Quor::SystemTable, record, nullptr);
}

TEST(RaidVersionSystem, SimulatorAnswersBothVersionRequestsAndTheLibraryKeepsThem) {
  Quor quor;
  uint8_t record[QuorRecord::System::Size];
  ASSERT_EQ(systemRecord(quor, record), 0u);

  // Had either answer been refused, its slot would hold the generic record (2 members, 1 volume)
  // and the limits would neither reach 6 nor agree with the library's own.
  EXPECT_EQ(get32(record, QuorRecord::System::maxMembersLimit), 6u);
  EXPECT_EQ(get32(record, QuorRecord::System::secondLimit), 6u);
  EXPECT_EQ(get32(record, QuorRecord::System::volumesPerArrayLimit), 2u);
  EXPECT_EQ(get32(record, QuorRecord::System::thirdLimit), 4u);
  uint32_t flags = get32(record, QuorRecord::System::systemFlags);
  EXPECT_NE(flags & QuorRecord::SystemFlag::LimitsAgree2And1, 0u);
  EXPECT_NE(flags & QuorRecord::SystemFlag::LimitsAgree2And0, 0u);
  EXPECT_NE(flags & QuorRecord::SystemFlag::LimitsAgree2And3, 0u);
  EXPECT_NE(flags & QuorRecord::SystemFlag::Simulator, 0u);
}

TEST(RaidVersionSystem, VersionNumbersOfBothAnswers) {
  Quor quor;
  uint8_t record[QuorRecord::System::Size];
  ASSERT_EQ(systemRecord(quor, record), 0u);
  // Request type 1 gives record 0, type 2 record 1; each number is a little-endian 16-bit field,
  // the most significant number first.
  expectVersions(record, QuorRecord::System::record0Version, 7, 0, 0, 1008);
  expectVersions(record, QuorRecord::System::record1Version, 7, 0, 2, 1012);
  expectVersions(record, QuorRecord::System::libraryVersion, 7, 0, 0, 1012);
}

TEST(RaidVersionSystem, LevelsOfferedAreThoseEveryRecordAllows) {
  Quor quor;
  // 0x37 & 0x17 & 0x37 = 0x17: levels "0", "1", "10" and "5"; "1E" and "CnG" are left out.
  const bool supported[QuorRecord::RaidLevel::LevelBitCount] = {true,  true,  true,  false, true, false,
                                                                 false, false, false, false, false};
  for (uintptr_t bit = 0; bit < QuorRecord::RaidLevel::LevelBitCount; ++bit) {
    uint8_t record[QuorRecord::RaidLevel::Size] = {};
    record[0] = QuorRecord::RaidLevel::Size;
    Quor::_Error result = quor.getTable(Quor::RaidLevelTable, record, reinterpret_cast<void*>(bit));
    EXPECT_EQ(result, supported[bit] ? Quor::Success : Quor::RaidLevelNotSupported) << bit;
  }
  // The driver's maximum of 6 shapes the member limits: "10" takes even counts up to 6.
  uint8_t record[QuorRecord::RaidLevel::Size] = {};
  record[0] = QuorRecord::RaidLevel::Size;
  ASSERT_EQ(quor.getTable(Quor::RaidLevelTable, record, reinterpret_cast<void*>(2)), Quor::Success);
  EXPECT_EQ(get32(record, QuorRecord::RaidLevel::minDisks), 4u);
  EXPECT_EQ(get32(record, QuorRecord::RaidLevel::maxDisks), 6u);
}

}  // namespace
