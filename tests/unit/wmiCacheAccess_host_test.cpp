// The WMI holder on a host without COM: the instance count and its records, the clear event it
// opens without touching its state, and the no-connection path.
#include <gtest/gtest.h>

#include <cstdint>

#include "Shared/wmiCacheAccess.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "Shared/cacheClearEvent.h"
#include "support/debugRecords.h"

TEST(WmiCacheAccess, FirstInstanceSetsUpLastLetsGo) {
  debugRecords::captureAll();
  os::Handle event = os::CreateEventA(nullptr, 0, 0, kCacheClearEventName);
  ASSERT_NE(event, nullptr);
  os::SetEvent(event);

  volatile uint32_t cookie = 0x5A5A5A5A;
  {
    WmiCacheAccess first(&cookie);
    {
      WmiCacheAccess second(nullptr);
      EXPECT_EQ(WmiCacheAccess::instanceCount(), 2);
    }
    EXPECT_EQ(WmiCacheAccess::instanceCount(), 1);
    EXPECT_FALSE(WmiCacheAccess::isConnected()) << "no COM on this host";
  }
  EXPECT_EQ(WmiCacheAccess::instanceCount(), 0);
  EXPECT_EQ(cookie, 0x5A5A5A5Au) << "no connection, no cookie";
  // Opened, not reset: the signal set before is still there.
  EXPECT_EQ(os::WaitForSingleObject(event, 0), os::kWaitObject0);
  os::CloseHandle(event);

  EXPECT_EQ(debugRecords::takeMessages(),
            (std::vector<std::string>{"INFO - WmiCacheAccess ref count (in): 1", "INFO - WmiCacheAccess ref count (in): 2",
                                      "INFO - WmiCacheAccess ref count (out): 1",
                                      "INFO - WmiCacheAccess ref count (out): 0"}));
  osTest::resetAll();
}
