// Member limits with the driver's maximum, which comes from the combined version record: the
// registry overrides set it, a controller model supplies the array rows.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/hostControl.h"
#include "src/caps.h"
#include "src/raidVer.h"
#include "support/fakeRaidController.h"
#include "support/raidVersionRecords.h"

using fakeraid::FakeRaidController;

namespace {

// The values are bit positions, B0 = 0 up to BCnG = 5, and are passed to Caps and compared with
// its results as they are. Reordering the names would make the tests ask about other levels.
enum Bit : uint32_t { B0, B1, B10, B1E, B5, BCnG };

// The registry text and the armed allocation failures are global state, so they are reset both
// before and after each test.
class CapsDriverMax : public ::testing::Test {
 protected:
  void SetUp() override { osTest::resetAll(); }
  void TearDown() override { osTest::resetAll(); }

  // Every party allows `members`, so the combined maximum is exactly that.
  void driverMaximum(uint16_t members) {
    verrec::Fields f;
    f.maxMembers = members;
    std::vector<uint8_t> r = verrec::make(f);
    ASSERT_TRUE(osTest::loadRegistryText(fakeraid::registryWithLog(
        verrec::regBinary("OV", r) + verrec::regBinary("DV", r) + verrec::regBinary("HV", r) +
        verrec::regBinary("AV", r))));
    // The expected limits below all rest on this maximum. Each test sets it before it constructs
    // its Caps.
    ASSERT_EQ(RaidVer::driverMaxMembers(), members);
  }

  // The last argument true applies the driver's maximum. If the lookup fails, n stays 0 and the
  // caller's comparison fails as well.
  uint32_t maxOf(Caps& caps, uint32_t bit) {
    uint32_t n = 0;
    EXPECT_EQ(caps.maxMembers(bit, &n, true), 0u);
    return n;
  }

  FakeRaidController driver;
};

TEST_F(CapsDriverMax, Six) {
  driverMaximum(6);
  Caps caps;
  // B1E takes odd counts and B10 even ones, so a maximum of 6 is rounded down to 5 for B1E and
  // stays 6 for B10.
  EXPECT_EQ(maxOf(caps, B1E), 5u);
  EXPECT_EQ(maxOf(caps, B10), 6u);
  EXPECT_EQ(maxOf(caps, B0), 6u);
  EXPECT_EQ(maxOf(caps, B1), 2u);
  uint32_t bit = 99;
  EXPECT_EQ(caps.findLevelBit(1, 6, 2, &bit, true), 0u);
  EXPECT_EQ(bit, static_cast<uint32_t>(B10));
  EXPECT_NE(caps.findLevelBit(1, 7, 2, &bit, true), 0u) << "7 is beyond the driver's 6";
  // With false the driver's maximum is ignored, and the odd count 7 selects B1E.
  EXPECT_EQ(caps.findLevelBit(1, 7, 2, &bit, false), 0u);
  EXPECT_EQ(bit, static_cast<uint32_t>(B1E));
}

TEST_F(CapsDriverMax, Five) {
  driverMaximum(5);
  Caps caps;
  EXPECT_EQ(maxOf(caps, B10), 4u);
  EXPECT_EQ(maxOf(caps, B1E), 5u);
  EXPECT_EQ(maxOf(caps, B1), 2u);
  EXPECT_EQ(maxOf(caps, BCnG), 2u);
}

TEST_F(CapsDriverMax, Two) {
  driverMaximum(2);
  Caps caps;
  EXPECT_EQ(maxOf(caps, B1), 2u);
  // The largest odd number within 2 is 1, so even the 3 members tried next are refused.
  EXPECT_EQ(maxOf(caps, B1E), 1u);
  EXPECT_EQ(caps.checkMemberCount(B1E, 3, true), 1u);
}

TEST_F(CapsDriverMax, EightWithParity) {
  driverMaximum(8);
  Caps caps;
  for (int32_t n : {4, 6, 8}) EXPECT_EQ(caps.checkMemberCount(B10, n, true), 0u) << n;
  // 5 is refused as odd; 10 is even but exceeds the maximum of 8.
  EXPECT_EQ(caps.checkMemberCount(B10, 5, true), 1u);
  EXPECT_EQ(caps.checkMemberCount(B10, 10, true), 1u);
  EXPECT_EQ(caps.checkMemberCount(B1E, 4, true), 1u);
  EXPECT_EQ(caps.checkMemberCount(B1E, 7, true), 0u);
}

TEST_F(CapsDriverMax, ArrayMemberCount) {
  driverMaximum(8);
  driver.setCounts(0, 0, 2);
  driver.addArray(0, 4, 3, 0);
  driver.addArray(1, 3, 3, 0);
  driver.attach();
  Caps caps;
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 6, 1), 0u) << "a count above 0 is checked as given";
  // A count of 0 is replaced by the array's own: 4 is accepted, while the 3 of array 1 is odd and
  // refused.
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 0, 0), 0u) << "array 0 has 4 members";
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 0, 1), 1u) << "array 1 has 3 members";
  EXPECT_EQ(caps.checkArrayMemberCount(B10, -2, 0), 0u) << "negative: like 0 with the array given";
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 0, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 0, 5), 1u) << "unreadable array row";
  EXPECT_EQ(caps.checkArrayMemberCount(B10, 9, 0), 1u);
}

TEST_F(CapsDriverMax, FailedAllocationLeavesNoRows) {
  driverMaximum(8);
  // Armed directly before the constructor, so that the allocation that fails is the level table's.
  // The migration table is allocated second, hence the 2 further down.
  osTest::failAllocation(1);
  Caps noLevels;
  EXPECT_EQ(noLevels.levelRowCount(), 0u);
  EXPECT_EQ(noLevels.levelRow(0), nullptr);
  uint32_t n = 99;
  EXPECT_EQ(noLevels.minMembers(0, &n), 1u);
  uint32_t bit = 99;
  EXPECT_NE(noLevels.findLevelBit(0, 2, 1, &bit, false), 0u);
  EXPECT_NE(noLevels.migrationEntry(0, 0), nullptr) << "the other table was allocated";

  osTest::failAllocation(2);
  Caps noMigrations;
  EXPECT_EQ(noMigrations.levelRowCount(), 11u);
  EXPECT_EQ(noMigrations.migrationEntry(0, 0), nullptr);
}

}  // namespace
