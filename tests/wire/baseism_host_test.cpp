// BaseIsm against a controller model: the configuration copy and DoTrigger's steps, with the
// virtual clock so that the 50-second poll runs at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/baseIsm.h"
#include "src/devIo.h"
#include "src/readContext.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::FakeRaidController;
using fakeraid::hasRecord;
using fakeraid::get32;
using fakeraid::Seen;
using fakeraid::put32;

namespace {

// The model reports 2 volumes, 3 disks and 1 array, three different numbers, so a count taken from
// the wrong field shows up.
class BaseIsmWire : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    driver.setCounts(2, 3, 1);
    driver.attach();
  }

  std::vector<std::string> records() { return osTest::takeDebugOutput(); }

  FakeRaidController driver;
};

TEST_F(BaseIsmWire, CountsComeFromAFreshReadAndSurviveAFailedOne) {
  BaseIsm ism;
  EXPECT_TRUE(ism.isDriverPresent());
  EXPECT_EQ(ism.configWord(8), 0u) << "isDriverPresent leaves the copy alone";
  EXPECT_EQ(ism.volumeCount(), 2);
  EXPECT_EQ(ism.diskCount(), 3);
  EXPECT_EQ(ism.arrayCount(), 1);

  driver.setCounts(2, 4, 1);
  // No call refreshes the copy in between: each count asks the driver again and so sees the fourth
  // disk.
  EXPECT_EQ(ism.diskCount(), 4);

  // With every request refused, the count falls back on the last good copy, while isDriverPresent
  // reports the failure.
  driver.failIf = [](const Seen&) { return true; };
  EXPECT_EQ(ism.diskCount(), 4);
  EXPECT_FALSE(ism.isDriverPresent());
  EXPECT_TRUE(hasRecord(records(), "WARNING - Driver not loaded?"));
}

TEST_F(BaseIsmWire, ReadConfigSendsTheRecordLengthAndCopiesTheAnswer) {
  BaseIsm ism;
  uint8_t dest[208];
  // The pattern makes unwritten bytes visible: the last byte must come back as 0, so the copy
  // reaches the end of the 208-byte record.
  std::memset(dest, 0xEE, sizeof(dest));
  ASSERT_TRUE(ism.readConfig(dest));
  EXPECT_EQ(driver.requests.back().value(), 208u);
  EXPECT_EQ(get32(dest, 0), 208u);
  EXPECT_EQ(get32(dest, 8), 3u);
  EXPECT_EQ(dest[207], 0);
}

TEST_F(BaseIsmWire, SuccessfulTrigger) {
  // The read right after the trigger and those after the first two waits are busy; the one after
  // the third is clear, hence 3 waits of 100 ms.
  driver.busyReadsAfterTrigger = 3;
  BaseIsm ism;
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::CreateVolume));
  ASSERT_EQ(driver.triggers, std::vector<uint32_t>{5});
  EXPECT_EQ(osTest::sleptMilliseconds(), 300u);
  EXPECT_EQ(driver.countOf(1, 37), 1) << "only the error read, no reset of a zero error number";
  // The error number is read last, once the flags are clear, because only then is the outcome of
  // the trigger known.
  EXPECT_FALSE(driver.requests.back().isWrite());
  EXPECT_TRUE(driver.requests.back().is(1, 37));
}

// Inside a read context, which keeps the configuration record it read, each poll still asks the
// driver and so sees the flags clear.
TEST_F(BaseIsmWire, PollsInsideAReadContextSeeTheFlagsClear) {
  DevIO io(false);  // the response cache lives throughout, as under the facade
  driver.busyReadsAfterTrigger = 3;
  BaseIsm ism;
  ReadContext::Scope context;
  // This read leaves a record with clear flags in the context. A poll answered from it would end
  // at once with no wait, so the 300 ms below prove that the driver was asked.
  EXPECT_EQ(ism.diskCount(), 3);
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::CreateVolume));
  EXPECT_EQ(osTest::sleptMilliseconds(), 300u);
  EXPECT_EQ(ism.diskCount(), 3);
}

TEST_F(BaseIsmWire, FlagsThatNeverClearTimeOutAfter500Polls) {
  // A negative count keeps the flags busy for good.
  driver.busyReadsAfterTrigger = -1;
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  // The limit is 500 waits of 100 ms, 50,000 ms in all. The trigger itself was written, so a false
  // result does not mean that the driver did nothing.
  EXPECT_EQ(osTest::sleptMilliseconds(), 500u * 100u);
  EXPECT_EQ(driver.triggers.size(), 1u);
  EXPECT_EQ(driver.countOf(1, 37), 0) << "no error read after a time-out";
  EXPECT_TRUE(hasRecord(records(), "WARNING - DoTrigger Timed out waiting for actions to complete"));
}

TEST_F(BaseIsmWire, FlagsClearingAtTheLastPollAreNoTimeOut) {
  // The read right after the trigger and the reads after waits 1 to 499 are busy; the read after
  // the 500th wait is clear.
  driver.busyReadsAfterTrigger = 500;
  BaseIsm ism;
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(osTest::sleptMilliseconds(), 500u * 100u);
  EXPECT_EQ(driver.countOf(1, 37), 1);

  // One busy read more and the same trigger times out.
  uint32_t before = osTest::sleptMilliseconds();
  // The slept time adds up over both triggers, so only the difference belongs to this one. It is
  // 50,000 ms again: the extra busy read costs no extra wait, it changes the result.
  driver.busyReadsAfterTrigger = 501;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(osTest::sleptMilliseconds() - before, 500u * 100u);
}

TEST_F(BaseIsmWire, PendingActionsRefuseTheTriggerWithoutWriting) {
  put32(driver.config.data(), fakeraid::cfg::diskBusy, 1);
  // The old error number would normally be reset first. That no write is seen shows that the check
  // for pending actions comes before the reset.
  put32(driver.config.data(), fakeraid::cfg::errNum, 7);
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_TRUE(driver.writes().empty());
  EXPECT_TRUE(hasRecord(records(), "WARNING - DoTrigger pending actions already, failed call!"));

  put32(driver.config.data(), fakeraid::cfg::diskBusy, 0);
  // Either busy word is enough to refuse: here only the volume one is set, and its value is 2, so
  // anything but zero counts as busy.
  put32(driver.config.data(), fakeraid::cfg::volBusy, 2);
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::VolumeActions));
  EXPECT_TRUE(driver.writes().empty());
}

// The driver's error number outlives a trigger, so an old 7 could be taken for the result of the
// new one. It is set to 0 first, with a 52-byte head and a 4-byte value making the 56 bytes
// checked below.
TEST_F(BaseIsmWire, StaleErrorNumberIsResetBeforeTheTrigger) {
  put32(driver.config.data(), fakeraid::cfg::errNum, 7);
  BaseIsm ism;
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
  std::vector<Seen> w = driver.writes();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_TRUE(w[0].is(1, 37));
  EXPECT_EQ(w[0].value(), 0u);
  EXPECT_EQ(w[0].inSize, 56u);
  EXPECT_TRUE(w[1].is(1, 42));
  EXPECT_EQ(w[1].value(), 2u);
}

TEST_F(BaseIsmWire, FailedResetMeansTheTriggerIsNeverWritten) {
  put32(driver.config.data(), fakeraid::cfg::errNum, 7);
  // Only writes of the error number fail; reading it still works, so the old 7 is seen and the
  // reset is attempted.
  driver.failIf = [](const Seen& s) { return s.isWrite() && s.is(1, 37); };
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(driver.countOf(1, 42), 0);
  EXPECT_TRUE(hasRecord(records(), "ASSERT - DoTrigger() Unable to set ErrorNum, not doing set"));
}

TEST_F(BaseIsmWire, FailedTriggerWriteAndFailedErrorRead) {
  BaseIsm ism;
  driver.failIf = [](const Seen& s) { return s.is(1, 42); };
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_TRUE(hasRecord(records(), "WARNING - SetField SetData failed"));

  // The error number is 0, so no reset is needed and the trigger goes through, the only one
  // recorded in this test. The call still fails, because without the error number the outcome is
  // unknown.
  driver.failIf = [](const Seen& s) { return s.is(1, 37); };
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(driver.triggers.size(), 1u);
  EXPECT_TRUE(hasRecord(records(), "WARNING - DoTrigger() Failed to get ErrorNum"));
}

TEST_F(BaseIsmWire, DriverErrorIsLoggedWithTriggerAndErrorNames) {
  BaseIsm ism;
  struct {
    uint32_t trigger;
    uint32_t error;
    const char* record;
  } cases[] = {
      {IsmTrigger::CreateVolume, 5, "ASSERT - DoTrigger() CreateVolume Trigger failed, ErrorNum = VolumeNameTooShort ( 5 )!"},
      {IsmTrigger::ArrayFlag, 13, "ASSERT - DoTrigger() Unknown Trigger failed, ErrorNum = ArrayNotStable ( 13 )!"},
      {IsmTrigger::DiskActions, 42, "ASSERT - DoTrigger() DiskActions Trigger failed, ErrorNum = Unknown ( 42 )!"},
  };
  // The cases run on one driver, so each error number stays behind for the next trigger, which has
  // to reset it before it can report its own.
  for (const auto& c : cases) {
    driver.errorAfterTrigger = c.error;
    EXPECT_FALSE(ism.DoTrigger(c.trigger)) << c.record;
    EXPECT_TRUE(hasRecord(records(), c.record)) << c.record;
  }
  // The next trigger clears the error left behind before writing its own.
  driver.errorAfterTrigger = 0;
  // Marks where the last trigger's requests begin, so that the resets made in the loop above are
  // not counted.
  size_t before = driver.requests.size();
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
  std::vector<Seen> after(driver.requests.begin() + before, driver.requests.end());
  int resets = 0;
  // The same field is also read after the trigger, so only its writes count as resets.
  for (const Seen& s : after) resets += (s.isWrite() && s.is(1, 37)) ? 1 : 0;
  EXPECT_EQ(resets, 1);
}

}  // namespace
