// The registry when its table cannot grow: the new name is not registered, nothing else changes.
#include <gtest/gtest.h>

#include "platform/host/hostControl.h"
#include "src/devList.h"

TEST(DevListAllocationTest, FailedGrowthLeavesTheTableAsItWas) {
  DevList list;
  ASSERT_FALSE(list.add("Port 0", KindPort, true));

  osTest::failAllocation(1);
  EXPECT_FALSE(list.add("Port 1", KindPort, true));
  osTest::failAllocation(0);
  EXPECT_EQ(2u, list.count());
  EXPECT_EQ(0u, list.find("Port 1"));
  EXPECT_EQ(1u, list.find("Port 0"));
  EXPECT_TRUE(list.isPresent(1));

  // A name already known needs no allocation and still comes back.
  list.markAllAbsent();
  osTest::failAllocation(1);
  EXPECT_TRUE(list.add("Port 0", KindPort, true));
  osTest::failAllocation(0);
  EXPECT_TRUE(list.isPresent(1));

  EXPECT_FALSE(list.add("Port 1", KindPort, true));
  EXPECT_EQ(2u, list.find("Port 1"));
}

// When the reserved entry cannot be allocated at construction, the first add of a name allocates it
// first: the device gets handle 1, never the index 0 that no lookup can return.
TEST(DevListAllocationTest, AMissingReservedEntryIsAddedBeforeTheFirstName) {
  osTest::failAllocation(1);
  DevList list;
  osTest::failAllocation(0);
  EXPECT_EQ(0u, list.count());
  EXPECT_FALSE(list.isPresent(0));

  // The reserved entry still cannot be allocated: nothing is registered.
  osTest::failAllocation(1);
  EXPECT_FALSE(list.add("Port 0", KindPort, true));
  osTest::failAllocation(0);
  EXPECT_EQ(0u, list.count());

  EXPECT_FALSE(list.add("Port 0", KindPort, true));
  EXPECT_EQ(2u, list.count());
  EXPECT_EQ(1u, list.find("Port 0"));
  EXPECT_TRUE(list.isPresent(1));
  EXPECT_EQ(static_cast<uint32_t>(KindPort), list.kind(1));
  EXPECT_EQ(0u, list.kind(0));
  // A second rescan finds the name again instead of adding a duplicate.
  list.markAllAbsent();
  EXPECT_TRUE(list.add("Port 0", KindPort, true));
  EXPECT_EQ(2u, list.count());
}
