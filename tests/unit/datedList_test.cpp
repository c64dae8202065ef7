// DatedList without the clock: storing, replacing, reading back, removing.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "Shared/datedList.h"

namespace {

// Stores short texts under numeric keys and reads them back by key or by position, to pin the
// order of entries, the size query and the links after a removal. This constant switches the age
// check off where age is not the point. The calls return 0 on success and 1 when no fitting entry
// is found.
constexpr uint32_t kNoLimit = DatedList::kNoAgeLimit;

uint32_t storeText(DatedList& list, uint32_t key, const char* text) {
  return list.add(key, text, static_cast<uint32_t>(std::strlen(text) + 1));
}

// The text stored at a position, or "" when there is none.
std::string textAt(const DatedList& list, uint32_t position) {
  char buffer[64] = {};
  uint32_t size = sizeof(buffer);
  // An empty stored text reads the same as a missing entry, so the tests that take "" for absence
  // store other texts.
  if (list.getAt(position, buffer, &size, kNoLimit) != 0) return "";
  return buffer;
}

}  // namespace

TEST(DatedList, EmptyListFindsNothing) {
  DatedList list;
  char buffer[8];
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(list.get(7, buffer, &size, kNoLimit), 1u);
  EXPECT_EQ(list.getAt(0, buffer, &size, kNoLimit), 1u);
  EXPECT_EQ(list.getAt(5, nullptr, &size, kNoLimit), 1u);
  EXPECT_EQ(list.remove(7), 1u);
  EXPECT_EQ(list.find(7), nullptr);
}

TEST(DatedList, StoresACopyAndReadsItBack) {
  DatedList list;
  char block[] = "answer";
  ASSERT_EQ(list.add(7, block, sizeof(block)), 0u);
  block[0] = 'X';  // the list keeps its own copy
  char buffer[16] = {};
  uint32_t size = sizeof(buffer);
  EXPECT_EQ(list.get(7, buffer, &size, 1500), 0u);
  EXPECT_STREQ(buffer, "answer");
  EXPECT_EQ(size, sizeof(buffer));  // a copy leaves the size argument alone
  EXPECT_EQ(list.count(), 1u);
}

TEST(DatedList, SizeQueryAndTooSmallBufferCopyNothing) {
  DatedList list;
  ASSERT_EQ(storeText(list, 7, "0123456789"), 0u);
  uint32_t size = 0;
  EXPECT_EQ(list.get(7, nullptr, &size, kNoLimit), 0u);
  EXPECT_EQ(size, 11u);

  char small[4] = {'a', 'b', 'c', 'd'};
  size = sizeof(small);
  EXPECT_EQ(list.get(7, small, &size, kNoLimit), 0u);
  // Too small a buffer still returns 0, so a caller has to compare the size with its capacity to
  // know whether data was copied. 11 is ten digits and the terminator.
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(std::memcmp(small, "abcd", 4), 0);
}

TEST(DatedList, MaximumAgeZeroIsNeverFresh) {
  DatedList list;
  ASSERT_EQ(storeText(list, 7, "x"), 0u);
  uint32_t size = 0;
  // Even an entry just stored is too old: an age of 0 is not below a limit of 0.
  EXPECT_EQ(list.get(7, nullptr, &size, 0), 1u);
  EXPECT_EQ(list.getAt(0, nullptr, &size, 0), 1u);
}

TEST(DatedList, ReplacingKeepsCountAndPosition) {
  DatedList list;
  storeText(list, 1, "one");
  storeText(list, 7, "seven");
  storeText(list, 3, "three");
  // The new text needs 18 bytes where the old one took 6, so the data changes size while the entry
  // keeps its place between its neighbours.
  ASSERT_EQ(storeText(list, 7, "SEVEN, longer now"), 0u);
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(textAt(list, 0), "one");
  EXPECT_EQ(textAt(list, 1), "SEVEN, longer now");
  EXPECT_EQ(textAt(list, 2), "three");
  EXPECT_EQ(textAt(list, 3), "");
}

TEST(DatedList, RemovingTheMiddleKeepsHeadAndTail) {
  DatedList list;
  storeText(list, 1, "one");
  storeText(list, 2, "two");
  storeText(list, 3, "three");
  EXPECT_EQ(list.remove(2), 0u);
  EXPECT_EQ(list.count(), 2u);
  EXPECT_EQ(textAt(list, 0), "one");
  EXPECT_EQ(textAt(list, 1), "three");
  EXPECT_EQ(list.find(2), nullptr);

  // Head and tail links still hold: removing both ends empties the list cleanly, and it grows again.
  EXPECT_EQ(list.remove(1), 0u);
  EXPECT_EQ(list.remove(3), 0u);
  EXPECT_EQ(list.count(), 0u);
  storeText(list, 4, "four");
  EXPECT_EQ(textAt(list, 0), "four");
}

TEST(DatedList, ClearDropsEverything) {
  DatedList list;
  for (uint32_t key = 0; key < 5; ++key) storeText(list, key, "x");
  list.clear();
  EXPECT_EQ(list.count(), 0u);
  EXPECT_EQ(textAt(list, 0), "");
  // After clear the next entry has to become both head and tail; it would not be found at position
  // 0 if it were linked behind a released one.
  storeText(list, 9, "nine");
  EXPECT_EQ(list.count(), 1u);
  EXPECT_EQ(textAt(list, 0), "nine");
}
