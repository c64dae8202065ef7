// The table builder's WMI holder registers its connection in the process's Global Interface Table:
// under real COM the process-wide cookie variable receives the cookie.
#include <gtest/gtest.h>

#include "src/quorTables.h"

TEST(TablesWmiCookieWin32, TheTableBuilderPublishesTheConnectionsCookie) {
  ASSERT_EQ(QuorTables::s_wmiCookie, 0u);
  {
    // No drivers are needed: the holder is made before the system record is read.
    QuorTables tables(nullptr, nullptr, nullptr);
    EXPECT_NE(QuorTables::s_wmiCookie, 0u);
  }
}
