// DoTrigger, the rows and the finders against the simulator's controller model (default topology)
// attached as the kernel device, with its fault switches. The virtual clock makes the polls instant.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/array.h"
#include "src/baseIsm.h"
#include "src/devIo.h"
#include "src/disks.h"
#include "src/raidVer.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::hasRecord;

namespace {

// The handler captures the fixture and calls its model member directly, so a fault injected in the
// middle of a test already affects the next request to kPort0.
class RaidOnSimulator : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    osTest::attachDevice(fakeraid::kPort0, [this](uint32_t code, void* in, uint32_t inSize, void* out,
                                                  uint32_t outSize, uint32_t* br) {
      return model.handle(code, in, inSize, out, outSize, br, fakeraid::kPort0);
    });
  }

  // A nonzero result from control() means the fault was refused. The ASSERT then leaves only this
  // helper: the test is marked as failed, but its body runs on without the fault.
  void fault(const std::string& json) { ASSERT_EQ(model.control("fault " + json), 0) << model.lastError(); }

  sim::SimModel model;
};

TEST_F(RaidOnSimulator, TriggerRunsAndPollsUntilTheDriverIsIdle) {
  BaseIsm ism;
  EXPECT_TRUE(ism.isDriverPresent());
  EXPECT_EQ(ism.diskCount(), 4);
  EXPECT_EQ(ism.arrayCount(), 1);
  EXPECT_EQ(ism.volumeCount(), 2);
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
  // Each poll costs 100 ms of virtual time, so this range means at least one poll and fewer than
  // the 500 (50,000 ms) that end in a timeout.
  EXPECT_GE(osTest::sleptMilliseconds(), 100u);
  EXPECT_LT(osTest::sleptMilliseconds(), 500u * 100u);
  ASSERT_FALSE(model.triggerHistory().empty());
  EXPECT_EQ(model.triggerHistory().back().first, IsmTrigger::DiskActions);
  EXPECT_EQ(model.triggerHistory().back().second, 0u);
}

// With the response cache alive, the polls still reach the driver: the flag is up for the two reads
// after the trigger, so the second poll sees it clear (a cached poll would keep showing it busy
// until the answer is 1.5 s old).
TEST_F(RaidOnSimulator, PollsSeeTheDriverNotTheResponseCache) {
  // Built with false, this object brings the response cache up. It must outlive the trigger,
  // because the cache goes away with the last DevIO.
  DevIO cacheHolder(false);
  ASSERT_TRUE(DevIO::hasCache());
  BaseIsm ism;
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
  // Exactly two polls of 100 ms: busy, then clear.
  EXPECT_EQ(osTest::sleptMilliseconds(), 200u);
}

TEST_F(RaidOnSimulator, StuckFlagsTimeOutAfter500Polls) {
  fault(R"({"kind":"stuck"})");
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(osTest::sleptMilliseconds(), 500u * 100u);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "WARNING - DoTrigger Timed out waiting for actions to complete"));

  // The driver is still busy with it: the next trigger does not start.
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "WARNING - DoTrigger pending actions already, failed call!"));
}

TEST_F(RaidOnSimulator, TriggerErrorIsReportedAndClearedByTheNextTrigger) {
  // With a count of 1 the fault is used up by the first trigger, so the second one below runs
  // without it.
  fault(R"({"kind":"triggerError","error":5,"count":1})");
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::CreateVolume));
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(),
                        "ASSERT - DoTrigger() CreateVolume Trigger failed, ErrorNum = VolumeNameTooShort ( 5 )!"));
  EXPECT_TRUE(ism.DoTrigger(IsmTrigger::DiskActions));
}

TEST_F(RaidOnSimulator, FailedErrorNumberResetStopsBeforeTheTrigger) {
  // This first failure leaves an error number behind, which gives the second DoTrigger something
  // to reset.
  fault(R"({"kind":"triggerError","error":29,"count":1})");
  BaseIsm ism;
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  // Taken after the first trigger, so an unchanged size later proves that the second call gave up
  // before it sent its own.
  size_t triggers = model.triggerHistory().size();
  // Only the write of group 1, field 37 fails. DoTrigger resets the error number through it before
  // it starts the actions.
  fault(R"({"kind":"fail","code":"0xC3512010","group":1,"field":37,"write":true})");
  EXPECT_FALSE(ism.DoTrigger(IsmTrigger::DiskActions));
  EXPECT_EQ(model.triggerHistory().size(), triggers);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - DoTrigger() Unable to set ErrorNum, not doing set"));
}

TEST_F(RaidOnSimulator, DiskRowsAndFinders) {
  Disks disks;
  uint8_t row[DiskRow::Size];
  ASSERT_EQ(disks.getDiskRecord(row, 1), 0u);
  // The length is given explicitly, so the comparison covers exactly 16 characters and needs no
  // terminator in the row.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(row + DiskRow::serial), 16), "HX3T0D2K1A7M55QW");
  EXPECT_EQ(fakeraid::get32(row, DiskRow::busId), 1u);

  // Starts at a value no lookup here returns, so the 0 checked below must have been written by the
  // finder.
  uint32_t arrayIndex = 9;
  EXPECT_TRUE(disks.findArrayOfDisk(2, &arrayIndex));
  EXPECT_EQ(arrayIndex, 0u);
  EXPECT_TRUE(disks.findArrayOfDisk(3, &arrayIndex));
  EXPECT_FALSE(disks.findArrayOfDisk(0, &arrayIndex));

  // The address sits in the top byte: 4 << 24 is 0x04000000.
  EXPECT_EQ(disks.findDiskByAddress(4u << 24), 3);
  EXPECT_EQ(disks.findDiskByAddress(6u << 24), -1) << "the ATAPI device is no RAID disk";
  char name[24] = {};
  // The row keeps 16 characters of the serial, so the finder has to match this name although its
  // last four, "8R4Z", are not in the row.
  std::strcpy(name, "HX3T0D2K1A7M55QW8R4Z");  // the miniport's 20-character serial
  EXPECT_EQ(disks.findDiskByName(name), 1);
  // Without this, the 11 characters and terminator of the next name would leave "55QW8R4Z" of the
  // old one at bytes 12 to 19.
  std::memset(name, 0, sizeof(name));
  std::strcpy(name, "HD1T5B40388");
  EXPECT_EQ(disks.findDiskByName(name), 3);

  uint32_t raw = 0;
  EXPECT_EQ(disks.diskState(0, &raw), 0u);
  EXPECT_EQ(raw, 0x50u);
}

TEST_F(RaidOnSimulator, ArrayFlagRoundTrip) {
  Array arrays;
  EXPECT_FALSE(arrays.isArrayFlagSet(0));
  EXPECT_EQ(arrays.setArrayFlag(0, 1), 0u);
  EXPECT_EQ(model.triggerHistory().back().first, IsmTrigger::ArrayFlag);
  EXPECT_TRUE(arrays.isArrayFlagSet(0));
  EXPECT_TRUE(arrays.clearAllArrayCheckBoxes());
}

TEST_F(RaidOnSimulator, VersionCheckAcceptsTheModelsAnswers) {
  RaidVer ver;
  EXPECT_EQ(std::memcmp(ver.record(0), "$VER", 4), 0);
  EXPECT_EQ(std::memcmp(ver.record(1), "$VER", 4), 0);
  EXPECT_EQ(ver.record(0)[4], 2);
  EXPECT_EQ(RaidVer::driverMaxMembers(), 6u);
  EXPECT_TRUE(RaidVer::limitsAgree(ver.record(2), ver.record(3)));
}

TEST_F(RaidOnSimulator, ShortVersionAnswerIsCompleted) {
  // Type numbers start at 1 and record indexes at 0, so type 2 lands in record 1. The answer stops
  // after 20 bytes.
  fault(R"({"kind":"version","mode":"short","type":2,"length":20})");
  RaidVer ver;
  EXPECT_EQ(ver.record(1)[14], 26);
  EXPECT_EQ(std::memcmp(ver.record(1), "$VER", 4), 0);
  // The missing bytes 20 to 25 are taken from record 3, and byte 14 gives the completed length of
  // 26.
  EXPECT_EQ(std::memcmp(ver.record(1) + 20, ver.record(3) + 20, 6), 0);
  unsigned sum = 0;
  for (int i = 0; i < 26; ++i) sum += ver.record(1)[i];
  // All 26 bytes must add up to 0 modulo 256, so the checksum has to fit the completed record, not
  // the short answer.
  EXPECT_EQ(sum & 0xFF, 0u);
}

TEST_F(RaidOnSimulator, NoDataVersionAnswerIsReplaced) {
  fault(R"({"kind":"version","mode":"noData","type":1})");
  RaidVer ver;
  // The replacement is recognised by 0xFF in byte 5 and by the absent "$VER" signature.
  EXPECT_EQ(ver.record(0)[5], 0xFF);
  EXPECT_NE(std::memcmp(ver.record(0), "$VER", 4), 0);
  EXPECT_EQ(fakeraid::get16(ver.record(4), 20), 2);
}

}  // namespace
