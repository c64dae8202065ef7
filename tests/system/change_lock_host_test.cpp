// The machine-wide change lock of applyAction through the public API against the simulator module:
// an action that cannot have the lock is refused before it sends anything, and says why in the
// debug log; a lock whose previous owner ended holding it is taken over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/debugRecords.h"
#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;

class ChangeLock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Before the first library object: the log settings are read once per process.
    osTest::resetAll();
    osTest::loadRegistryText(debugRecords::allLevelsRegistry());
    osTest::captureDebugOutput(true);
    const char* before = std::getenv("TMPDIR");
    m_had = before != nullptr;
    if (m_had) m_before = before;
    char pattern[] = "/tmp/quor-change-lock-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    m_base = pattern;
    ::setenv("TMPDIR", m_base.c_str(), 1);
    q.reset(new Quor(true));
    disk = dm::N(q->getHandle("SS512A7K3Q90"));
    ASSERT_NE(disk, 0u);
  }
  void TearDown() override {
    q.reset();
    if (m_had) {
      ::setenv("TMPDIR", m_before.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    EXPECT_EQ(std::system(("rm -rf '" + m_base + "'").c_str()), 0);
    osTest::resetAll();
  }
  uint32_t usage() { return dm::device(*q, disk).u32(D::deviceUsage); }
  uint32_t claim() {
    debugRecords::takeMessages();
    return q->applyAction(dm::H(disk), QuorAction::DiskClaim, nullptr);
  }
  int shell(const std::string& commands) {
    std::string folder = m_base + "/quor-" + std::to_string(::geteuid());
    return std::system(("F='" + folder + "' L='" + folder + "/quor-mutex-Global_QUOR_CONFIG_CHANGE_MUTEX.lock' E='" +
                        m_base + "'; " + commands)
                           .c_str());
  }

  std::string m_base, m_before;
  bool m_had = false;
  std::unique_ptr<Quor> q;
  uint32_t disk = 0;
};

TEST_F(ChangeLock, AnActionWithoutTheLockIsRefused) {
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* what;
    osTest::Call fault;  // Count: none
    const char* setUp;   // shell commands: $F the lock folder, $L the lock file, $E elsewhere
    const char* says;
  };
  const Case cases[] = {
      {"the mutex cannot be made", osTest::Call::CreateMutex, "",
       "ASSERT - The change lock Global\\QUOR_CONFIG_CHANGE_MUTEX cannot be opened (error 5); action refused"},
      {"the wait fails", osTest::Call::MutexWait, "",
       "ASSERT - The wait for the change lock Global\\QUOR_CONFIG_CHANGE_MUTEX failed (error 6); action refused"},
      {"the lock file is a link", osTest::Call::Count, "mkdir -p -m 0700 \"$F\" && ln -sf \"$E/planted\" \"$L\"",
       "ASSERT - The change lock Global\\QUOR_CONFIG_CHANGE_MUTEX cannot be opened (error 5); action refused"},
      {"the lock folder is another user's", osTest::Call::Count,
       "mkdir -p -m 0700 \"$F\" && chown 65534 \"$F\"",
       "ASSERT - The change lock Global\\QUOR_CONFIG_CHANGE_MUTEX cannot be opened (error 5); action refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (std::string(c.what) == "the lock folder is another user's" && !root) continue;
    ASSERT_EQ(shell(std::string("rm -rf \"$F\"; ") + c.setUp), 0);
    if (c.fault != osTest::Call::Count) osTest::failCall(c.fault, 1);
    EXPECT_EQ(claim(), Quor::Failure);
    EXPECT_TRUE(debugRecords::contains(debugRecords::takeMessages(), c.says));
    EXPECT_EQ(usage(), QuorRecord::DeviceUsage::NoRaid) << "nothing was sent";
  }
  ASSERT_EQ(shell("rm -rf \"$F\""), 0);
  EXPECT_EQ(claim(), Quor::Success);
  EXPECT_EQ(usage(), QuorRecord::DeviceUsage::Usage3) << "claimed";
}

// As on Windows, the wait that finds the mutex abandoned owns it: the action goes on.
TEST_F(ChangeLock, AnAbandonedLockIsTakenOver) {
  osTest::failCall(osTest::Call::MutexAbandoned, 1);
  EXPECT_EQ(claim(), Quor::Success);
  EXPECT_TRUE(debugRecords::contains(debugRecords::takeMessages(),
                                     "WARNING - The previous configuration change ended unfinished"));
  EXPECT_EQ(usage(), QuorRecord::DeviceUsage::Usage3) << "claimed";
}

}  // namespace
