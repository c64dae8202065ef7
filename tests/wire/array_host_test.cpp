// Array against a controller model: rows, the array flag and the check boxes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/array.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::FakeRaidController;
using fakeraid::hasRecord;
using fakeraid::get32;
using fakeraid::Seen;

namespace {

class ArrayWire : public WireTest {
 protected:
  // Array 0 gets two members and a clear flag, array 1 one member and a set flag; the tests below
  // rely on that difference. The counts must match the two rows added.
  void SetUp() override {
    WireTest::SetUp();
    driver.setCounts(0, 0, 2);
    driver.addArray(0, 2, 3, 0, 0);
    driver.addArray(1, 1, 3, 0, 1);
    driver.attach();
  }

  FakeRaidController driver;
  Array arrays;
};

TEST_F(ArrayWire, RowsAndFailures) {
  uint8_t row[36];
  ASSERT_EQ(arrays.getArrayRecord(row, 0), 0u);
  // A row request is a 52-byte head followed by room for the row, 52 + 36 = 88 bytes, and its
  // value field carries the row's length.
  EXPECT_EQ(driver.requests.back().inSize, 52u + 36u);
  EXPECT_EQ(driver.requests.back().value(), 36u);
  EXPECT_EQ(get32(row, 8), 2u);

  driver.addMember(1, 3, "M");
  // The name field is 16 bytes from offset 4. The driver leaves junk behind the terminator here,
  // and the record handed out must have zeros there instead.
  std::memcpy(driver.members[{1, 3}].data() + 4, "M\0junkjunkjunkju", 16);
  uint8_t member[20];
  ASSERT_EQ(arrays.getArrayDiskRecord(member, 1, 3), 0u);
  EXPECT_EQ(driver.requests.back().index0(), 1u);
  EXPECT_EQ(driver.requests.back().index1(), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(member + 4), 16), std::string("M") + std::string(15, '\0'));

  // The pattern shows that a failed read leaves the caller's buffer as it was: the first byte is
  // still 0xEE afterwards.
  std::memset(row, 0xEE, sizeof(row));
  EXPECT_EQ(arrays.getArrayRecord(row, 7), 1u);
  EXPECT_EQ(arrays.getArrayDiskRecord(member, 0, 9), 1u);
  EXPECT_EQ(row[0], 0xEE);
  auto records = osTest::takeDebugOutput();
  EXPECT_TRUE(hasRecord(records, "WARNING - Failed to get array table for requested index 7"));
  EXPECT_TRUE(hasRecord(records, "WARNING - Failed to get array disk table for requested Array 0 Disk 9"));
}

TEST_F(ArrayWire, SetArrayFlagWritesSelectionFlagAndTrigger13) {
  // The order matters: the array is selected first, then its flag is written, and trigger 13 comes
  // last to make the driver act on both.
  EXPECT_EQ(arrays.setArrayFlag(0, 1), 0u);
  std::vector<Seen> w = driver.writes();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_TRUE(w[0].is(1, 44));
  EXPECT_EQ(w[0].value(), 0u);
  EXPECT_TRUE(w[1].is(5, 169));
  EXPECT_EQ(w[1].index0(), 0u);
  EXPECT_EQ(w[1].value(), 1u);
  EXPECT_TRUE(w[2].is(1, 42));
  EXPECT_EQ(w[2].value(), 13u);
  EXPECT_TRUE(arrays.isArrayFlagSet(0));
}

TEST_F(ArrayWire, SetArrayFlagToTheCurrentValueWritesNothing) {
  // Array 1 starts flagged and array 0 does not, so both calls ask for what is already there and
  // succeed without a write or a trigger.
  EXPECT_EQ(arrays.setArrayFlag(1, 1), 0u);
  EXPECT_EQ(arrays.setArrayFlag(0, 0), 0u);
  EXPECT_TRUE(driver.writes().empty());
  EXPECT_TRUE(driver.triggers.empty());
}

TEST_F(ArrayWire, SetArrayFlagResults) {
  // A trigger the driver refuses is only logged.
  driver.errorAfterTrigger = 40;
  EXPECT_EQ(arrays.setArrayFlag(1, 0), 0u);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(),
                        "ASSERT - DoTrigger() Unknown Trigger failed, ErrorNum = ArrayNotNormal ( 40 )!"));

  EXPECT_EQ(arrays.setArrayFlag(5, 1), 1u);  // no such row

  driver.failIf = [](const Seen& s) { return s.is(5, 169); };
  // The trigger of the first call is already in the list, so the refused flag write is checked
  // against the count so far: it must add none.
  size_t triggers = driver.triggers.size();
  EXPECT_EQ(arrays.setArrayFlag(0, 1), 1u);
  EXPECT_EQ(driver.triggers.size(), triggers);

  driver.failIf = [](const Seen& s) { return s.is(1, 44); };
  int flagWrites = driver.countOf(5, 169);
  EXPECT_EQ(arrays.setArrayFlag(0, 1), 1u);
  EXPECT_EQ(driver.countOf(5, 169), flagWrites) << "no flag write after a failed selection";
}

TEST_F(ArrayWire, IsArrayFlagSetReadsBitZero) {
  // Only bit 0 of the word at offset 32 counts: 2 has just bit 1 set and reads as clear, 3 has
  // both and reads as set.
  fakeraid::put32(driver.arrays[0].data(), 32, 2);
  EXPECT_FALSE(arrays.isArrayFlagSet(0));
  fakeraid::put32(driver.arrays[0].data(), 32, 3);
  EXPECT_TRUE(arrays.isArrayFlagSet(0));
  // An array without a row reads as not flagged; the failure is not told apart from a clear flag.
  EXPECT_FALSE(arrays.isArrayFlagSet(9));
}

TEST_F(ArrayWire, ClearAllArrayCheckBoxes) {
  EXPECT_TRUE(arrays.clearAllArrayCheckBoxes());
  ASSERT_EQ(driver.countOf(5, 168), 2);
  EXPECT_EQ(driver.writes()[1].index0(), 1u);

  // Refusing array 0 does not stop the loop: the count goes from 2 to 4, so array 1 is still
  // written, and the failure shows only in the result.
  driver.failIf = [](const Seen& s) { return s.is(5, 168) && s.index0() == 0; };
  EXPECT_FALSE(arrays.clearAllArrayCheckBoxes());
  EXPECT_EQ(driver.countOf(5, 168), 4);
}

}  // namespace
