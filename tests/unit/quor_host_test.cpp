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

namespace {
bool g_failNothrowNew = false;
}  // namespace

// The facade creates its components with the non-throwing new; this program can make it fail.
// The block otherwise comes from the ordinary new, so that the library's delete frees it in kind
// (a sanitizer reports a malloc'd block freed by delete).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_failNothrowNew) return nullptr;
  try {
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

TEST(QuorStartUp, EveryFailedCreationIsReportedInOrder) {
  debugRecords::captureAll();
  g_failNothrowNew = true;
  {
    Quor quor;
    g_failNothrowNew = false;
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
