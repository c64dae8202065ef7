// The record of a rejected simulator module, and the kernel path that remains.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "support/debugRecords.h"

TEST(IncompleteSimulatorModuleHost, RejectionIsLoggedAndPortsAreSearched) {
  debugRecords::captureAll();
  {
    // The inner block ends the transport before the records are taken, so a record of stopping the
    // simulator would be among them.
    DevIO io(true);
    uint8_t buffer[16] = {};
    uint32_t bytes = 0;
    EXPECT_EQ(io.DeviceIoControl(IOCTL_ISM_DATA, buffer, 16, buffer, 16, &bytes, nullptr, false, nullptr), 1u);
  }
  // The one request tried 21 paths and, as none answered, returned 1.
  EXPECT_EQ(osTest::takeOpenedPaths().size(), 21u);
  const auto messages = debugRecords::takeMessages();
  // Stops the test here if there are too few records, since the next check reads the second one by
  // index.
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1], "WARNING - Simulator module lacks ismExit, not used");
  EXPECT_FALSE(debugRecords::contains(messages, "INFO - Starting simulator use"));
  EXPECT_FALSE(debugRecords::contains(messages, "INFO - Stopping simulator use"));
  osTest::resetAll();
}
