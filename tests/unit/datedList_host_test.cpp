// DatedList with the virtual clock (ages) and the allocation fault switch.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Shared/datedList.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"

namespace {

// Runs DatedList on a clock that moves when a test advances it, and with chosen allocations made
// to fail. Each test starts from a reset host, stores entries, moves the clock or arms a fault,
// and checks what can be read back or how many heap blocks remain. The read helper passes a copy
// of the capacity, so the size that get reports is not seen through it.
class DatedListHost : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::useVirtualClock(true);
  }
  // gtest runs this even after a failed ASSERT has left the test body early, so the reset is
  // reached with a fault still armed.
  void TearDown() override { osTest::resetAll(); }

  static uint32_t read(const DatedList& list, uint32_t key, uint32_t maxAge, char* buffer, uint32_t capacity) {
    uint32_t size = capacity;
    return list.get(key, buffer, &size, maxAge);
  }
};

}  // namespace

TEST_F(DatedListHost, FreshUntilTheMaximumAge) {
  DatedList list;
  ASSERT_EQ(list.add(7, "abc", 4), 0u);
  char buffer[8] = {};
  osTest::advanceClock(1499);
  EXPECT_EQ(read(list, 7, 1500, buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "abc");
  // An entry is fresh while its age is below the limit: 1499 passes and 1500 does not. It stays in
  // the list, as the read without an age limit shows.
  osTest::advanceClock(1);
  EXPECT_EQ(read(list, 7, 1500, buffer, sizeof(buffer)), 1u);
  EXPECT_EQ(read(list, 7, DatedList::kNoAgeLimit, buffer, sizeof(buffer)), 0u);
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(list.getAt(0, buffer, &size, 1500), 1u);
}

// The age is the tick difference: an entry stored just before the counter wraps is fresh just
// after it, and one stored 24.9 days ago or more (half the counter's range) is old, not negative.
TEST_F(DatedListHost, AgesHoldAcrossTheClocksWrapAndBeyondHalfItsRange) {
  char buffer[8] = {};
  DatedList list;
  // Unsigned subtraction brings the clock to 0xFFFFFF00 from whatever it shows. 0x200 ms later it
  // reads 0x100, and the age still comes out as 512, below 1500.
  osTest::advanceClock(0xFFFFFF00u - os::GetTickCount());
  ASSERT_EQ(list.add(7, "abc", 4), 0u);
  osTest::advanceClock(0x200);
  ASSERT_LT(os::GetTickCount(), 0x1000u);  // the counter has wrapped
  EXPECT_EQ(read(list, 7, 1500, buffer, sizeof(buffer)), 0u);
  osTest::advanceClock(1500);
  EXPECT_EQ(read(list, 7, 1500, buffer, sizeof(buffer)), 1u);

  ASSERT_EQ(list.add(8, "def", 4), 0u);
  // The steps add up to ages of 0x80000000, 0xC0000000 and 0xFFFFFFFF; read as signed numbers all
  // three would be negative and look fresh.
  for (uint32_t step : {0x80000000u, 0x40000000u, 0x3FFFFFFFu}) {
    osTest::advanceClock(step);
    EXPECT_EQ(read(list, 8, 1500, buffer, sizeof(buffer)), 1u) << "after another " << step << " ms";
  }
}

TEST_F(DatedListHost, ReplacingRenewsTheStamp) {
  DatedList list;
  ASSERT_EQ(list.add(7, "old", 4), 0u);
  osTest::advanceClock(1400);
  ASSERT_EQ(list.add(7, "new", 4), 0u);
  // This is 2800 ms after the first store but 1400 after the second, so the read fails unless the
  // stamp was renewed.
  osTest::advanceClock(1400);
  char buffer[8] = {};
  EXPECT_EQ(read(list, 7, 1500, buffer, sizeof(buffer)), 0u);
  EXPECT_STREQ(buffer, "new");
}

TEST_F(DatedListHost, FailedAddOfANewKeyLeavesNothingBehind) {
  // The entry and its block are two allocations; either failing must leave the list as it was.
  for (uint32_t nth : {1u, 2u}) {
    DatedList list;
    ASSERT_EQ(list.add(1, "one", 4), 0u);
    // Taken after the first entry is stored, so an entry or block left over from the failed add
    // shows up as a difference.
    const int blocksBefore = osTest::heapBlocksInUse();
    osTest::failAllocation(nth);
    EXPECT_EQ(list.add(7, "seven", 6), 1u) << "allocation " << nth;
    osTest::failAllocation(0);
    EXPECT_EQ(list.count(), 1u);
    EXPECT_EQ(list.find(7), nullptr);
    uint32_t size = 0;
    EXPECT_EQ(list.getAt(1, nullptr, &size, DatedList::kNoAgeLimit), 1u);
    EXPECT_EQ(osTest::heapBlocksInUse(), blocksBefore);
    // The list still grows at its tail afterwards.
    ASSERT_EQ(list.add(8, "eight", 6), 0u);
    char buffer[8] = {};
    size = sizeof(buffer);
    EXPECT_EQ(list.getAt(1, buffer, &size, DatedList::kNoAgeLimit), 0u);
    EXPECT_STREQ(buffer, "eight");
  }
}

TEST_F(DatedListHost, FailedReplaceDropsTheEntryInsteadOfKeepingOldData) {
  DatedList list;
  ASSERT_EQ(list.add(1, "one", 4), 0u);
  ASSERT_EQ(list.add(7, "seven", 6), 0u);
  ASSERT_EQ(list.add(3, "three", 6), 0u);
  osTest::failAllocation(1);
  EXPECT_EQ(list.add(7, "SEVEN", 6), 1u);
  osTest::failAllocation(0);
  char buffer[8] = {};
  EXPECT_EQ(read(list, 7, DatedList::kNoAgeLimit, buffer, sizeof(buffer)), 1u);
  EXPECT_EQ(list.count(), 2u);
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(list.getAt(1, buffer, &size, DatedList::kNoAgeLimit), 0u);
  EXPECT_STREQ(buffer, "three");
}

TEST_F(DatedListHost, ClearAndDestructionReleaseEveryBlock) {
  const int blocksBefore = osTest::heapBlocksInUse();
  {
    DatedList list;
    for (uint32_t key = 0; key < 10; ++key) list.add(key, "block", 6);
    list.remove(4);
    list.clear();
    EXPECT_EQ(osTest::heapBlocksInUse(), blocksBefore);
    // These three entries are for the destructor, which runs at the end of the scope, before the
    // last count.
    for (uint32_t key = 0; key < 3; ++key) list.add(key, "block", 6);
  }
  EXPECT_EQ(osTest::heapBlocksInUse(), blocksBefore);
}
