// The WMI holder against real COM: Wine's WMI service answers ROOT\CIMV2, so the first holder
// connects, hands out a Global Interface Table cookie, and the last one disconnects.
#include <gtest/gtest.h>

#include <cstdint>

#include "Shared/wmiCacheAccess.h"

TEST(WmiCacheAccessWin32, FirstHolderConnectsAndLastOneDisconnects) {
  volatile uint32_t cookie = 0;
  {
    WmiCacheAccess first(&cookie);
    EXPECT_TRUE(WmiCacheAccess::isConnected());
    EXPECT_NE(cookie, 0u);
    {
      WmiCacheAccess second(nullptr);
      EXPECT_EQ(WmiCacheAccess::instanceCount(), 2);
    }
    EXPECT_TRUE(WmiCacheAccess::isConnected()) << "the connection lives while a holder does";
  }
  EXPECT_EQ(WmiCacheAccess::instanceCount(), 0);
  EXPECT_FALSE(WmiCacheAccess::isConnected());
}
