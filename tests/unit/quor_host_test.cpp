// Start-up when components cannot be created: each failure is reported with its own text and
// start-up goes on; the facade then works without them.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "src/quor.h"
#include "support/debugRecords.h"

TEST(QuorStartUp, EveryFailedCreationIsReportedInOrder) {
  // Under AddressSanitizer its runtime's operator new comes before the backend's (a shared
  // library's), so the switch cannot reach the non-throwing new there.
  osTest::failCall(osTest::Call::NothrowNew, 1);
  char* probe = new (std::nothrow) char;
  osTest::failCall(osTest::Call::NothrowNew, 0);
  if (probe != nullptr) {
    delete probe;
    GTEST_SKIP() << "the non-throwing new does not come through the backend in this build";
  }
  debugRecords::captureAll();
  // The facade creates its components with the non-throwing new: every one of them fails.
  osTest::failCall(osTest::Call::NothrowNew, 1, true);
  {
    Quor quor;
    osTest::failCall(osTest::Call::NothrowNew, 0);
    std::vector<std::string> failures;
    for (const std::string& message : debugRecords::takeMessages()) {
      if (message.find("Failed to create") != std::string::npos) failures.push_back(message);
    }
    EXPECT_EQ(failures, (std::vector<std::string>{
                            "ASSERT - Failed to create devio", "ASSERT - Failed to create m_mp",
                            "ASSERT - Failed to create m_ism", "ASSERT - Failed to create m_Handles",
                            "ASSERT - Failed to create m_Tables", "ASSERT - Failed to create m_DeviceObjs",
                            "ASSERT - Failed to create m_Actions", "ASSERT - Failed to create m_Events"}));
    EXPECT_EQ(DevIO::refCount(), 0);

    // Without components nothing is initialised, and the unguarded operations find nothing to do.
    unsigned long size = 8;
    EXPECT_EQ(quor.getHandles(nullptr, &size, QuorKind::All, nullptr, ~0ul, ~0ul), Quor::NotInitialised);
    EXPECT_EQ(size, 0u);
    quor.rescan();
    EXPECT_EQ(quor.getRaidCrc(), 0u);
    EXPECT_EQ(quor.getRaidStateCrc(), 0u);
    EXPECT_EQ(quor.getSataCrc(), 0u);
    EXPECT_EQ(quor.getSataStateCrc(), 0u);
  }
  // Teardown coped with the missing components; the next start-up creates them all.
  {
    Quor quor;
    EXPECT_EQ(DevIO::refCount(), 1);
    for (const std::string& message : debugRecords::takeMessages()) {
      EXPECT_EQ(message.find("Failed to create"), std::string::npos) << message;
    }
  }
  osTest::resetAll();
}
