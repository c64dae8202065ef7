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
