// The simulator path's records, and that it opens no device.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures/simFixture.h"
#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "support/debugRecords.h"

// Sends one failing request through the simulator path and checks both that no device path was
// opened and the exact order of the log records.
TEST(GoodSimulatorModuleHost, NoPortIsOpenedAndTheUseIsLogged) {
  debugRecords::captureAll();
  simFixture::Module module;
  ASSERT_TRUE(module.loaded());
  {
    DevIO io(true);
    module.answer(false);
    uint8_t buffer[16] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(io.DeviceIoControl(IOCTL_ISM_DATA, buffer, 16, buffer, 16, &bytes, nullptr, false, nullptr), 1u);
  }
  // The inner scope has ended by now, so the records include the ones DevIO writes on teardown:
  // the count falling from 1 to 0, then the simulator stopping.
  EXPECT_TRUE(osTest::takeOpenedPaths().empty());
  EXPECT_EQ(debugRecords::takeMessages(),
            (std::vector<std::string>{"INFO - DevIO ref count (in): 1", "INFO - Starting simulator use",
                                      "INFO - IOCTL code: 0xC3512010", "INFO - IOCTL failed",
                                      "INFO - DevIO ref count (out): 0", "INFO - Stopping simulator use"}));
  osTest::resetAll();
}
