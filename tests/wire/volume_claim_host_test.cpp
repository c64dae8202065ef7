// Claiming disks, checking the claims and deleting volumes, against the simulator's controller
// model attached as the kernel device. The model's write log shows every field the library wrote,
// in order: "set GROUP FIELD INDEX0 INDEX1 = VALUE". Groups and fields are written out here: 1.42
// is the trigger, 3.107 a disk's action, 2.77 a volume's action. The virtual clock makes the
// trigger polls instant.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/volume.h"
#include "support/simAttach.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::countRecords;
using fakeraid::hasRecord;

namespace {

using Lines = std::vector<std::string>;

// Default topology: disk rows 0 and 1 are pass-through disks (SS512A7K3Q90, HX3T0D2K1A7M55QW),
// rows 2 and 3 the members of array 0, which holds the volumes Mirror and Stripe.
class ClaimAndDelete : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    attachment.reset(new simTest::SimAttachment(model));
    model.clearWriteLog();
    osTest::takeDebugOutput();
  }
  void TearDown() override {
    attachment.reset();
    WireTest::TearDown();
  }

  void fault(const std::string& json) { ASSERT_EQ(model.control("fault " + json), 0) << model.lastError(); }

  Lines writes() const { return simTest::writeLogLines(model); }

  // A disk row's state word (offset 48), read straight from the model.
  uint32_t diskState(uint32_t row) {
    std::vector<uint8_t> request(52 + 1172, 0);
    fakeraid::put32(request.data(), 0, 52);
    fakeraid::put32(request.data(), 4, 3);
    fakeraid::put32(request.data(), 8, row);
    fakeraid::put32(request.data(), 32, 0xFFFFFFFFu);
    fakeraid::put32(request.data(), 40, 52);
    fakeraid::put32(request.data(), 44, 1172);
    uint32_t n = 0;
    uint32_t size = static_cast<uint32_t>(request.size());
    EXPECT_TRUE(model.handle(0xC3512010u, request.data(), size, request.data(), size, &n));
    return fakeraid::get32(request.data(), 52 + 48);
  }

  sim::SimModel model;
  std::unique_ptr<simTest::SimAttachment> attachment;
  Volume volume;
};

constexpr uint32_t kPassThru = 0x50, kClaimed = 0x10, kMember = 0x30;

TEST_F(ClaimAndDelete, ClaimWritesEveryDiskThenTriggersOnce) {
  struct Case {
    const char* name;
    std::vector<uint8_t> selected;
    int32_t count;
    const char* source;
    Lines expected;
  };
  const Case cases[] = {
      {"two selected", {1, 1, 0, 0}, 4, "",
       {"set 3 107 0 0 = 1", "set 3 107 1 0 = 1", "set 3 107 2 0 = 0", "set 3 107 3 0 = 0", "set 1 42 0 0 = 2"}},
      {"source disk stays unclaimed", {1, 1, 0, 0}, 4, "SS512A7K3Q90",
       {"set 3 107 0 0 = 0", "set 3 107 1 0 = 1", "set 3 107 2 0 = 0", "set 3 107 3 0 = 0", "set 1 42 0 0 = 2"}},
      {"nothing selected", {0, 0, 0, 0}, 4, nullptr,
       {"set 3 107 0 0 = 0", "set 3 107 1 0 = 0", "set 3 107 2 0 = 0", "set 3 107 3 0 = 0", "set 1 42 0 0 = 2"}},
      {"no disks given", {}, 0, "", {"set 1 42 0 0 = 2"}},
      {"more disks than the driver has", {0, 1, 0, 0, 1, 1, 1, 1}, 8, "",
       {"set 3 107 0 0 = 0", "set 3 107 1 0 = 1", "set 3 107 2 0 = 0", "set 3 107 3 0 = 0", "set 1 42 0 0 = 2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(model.control("reset"), 0);
    model.clearWriteLog();
    EXPECT_EQ(volume.ClaimDisks(c.selected.data(), c.count, c.source), 0u);
    EXPECT_EQ(writes(), c.expected);
    EXPECT_EQ(volume.CheckClaimedDisks(c.selected.data(), c.count < 4 ? c.count : 4), 0u);
  }
  // The last case claimed disk 1 only; disk 0 and the members are as they were.
  EXPECT_EQ(diskState(0), kPassThru);
  EXPECT_EQ(diskState(1), kClaimed);
  EXPECT_EQ(diskState(2), kMember);
  std::vector<std::string> log = osTest::takeDebugOutput();
  EXPECT_TRUE(hasRecord(log, "INFO - Set ClaimDevice action for selected disks"));
  EXPECT_TRUE(hasRecord(log, "INFO - Record disk actions for selected disk"));
  EXPECT_TRUE(hasRecord(log, "INFO - Check status of each disk"));
}

TEST_F(ClaimAndDelete, ClaimStopsWritingAtTheFirstBadDiskAndSendsNoTrigger) {
  // Disk 2 is an array member: disks 0 and 1 have their actions, 2 and 3 none; the member after it
  // is examined and logged as well.
  const uint8_t selected[] = {1, 0, 1, 1};
  EXPECT_EQ(volume.ClaimDisks(selected, 4, ""), 1u);
  EXPECT_EQ(writes(), (Lines{"set 3 107 0 0 = 1", "set 3 107 1 0 = 0"}));
  std::vector<std::string> log = osTest::takeDebugOutput();
  EXPECT_TRUE(hasRecord(log, "ASSERT - Disk selected is not a pass-thru! Disk #2"));
  EXPECT_TRUE(hasRecord(log, "ASSERT - Disk selected is not a pass-thru! Disk #3"));
  EXPECT_EQ(diskState(0), kPassThru);  // recorded, never triggered

  // A write the driver refuses ends the writing the same way.
  model.clearWriteLog();
  fault(R"({"kind":"fail","group":3,"field":107,"write":true,"index":1})");
  const uint8_t both[] = {1, 1, 0, 0};
  EXPECT_EQ(volume.ClaimDisks(both, 4, ""), 1u);
  EXPECT_EQ(writes(), (Lines{"set 3 107 0 0 = 1", "set 3 107 1 0 = 1 failed"}));
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Failed to record disk actions to driver!"));

  // An unreadable selected row: nothing is written at all.
  ASSERT_EQ(model.control("clearfaults"), 0);
  model.clearWriteLog();
  fault(R"({"kind":"fail","group":3,"write":false,"index":0})");
  EXPECT_EQ(volume.ClaimDisks(both, 4, ""), 1u);
  EXPECT_TRUE(writes().empty());
}

TEST_F(ClaimAndDelete, FailedClaimTriggerAndFailedClaims) {
  const uint8_t selected[] = {1, 1, 0, 0};
  fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1})");
  EXPECT_EQ(volume.ClaimDisks(selected, 4, ""), 1u);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Trigger for claiming disks failed"));

  // The trigger succeeds but the driver claims neither disk: one record per disk, same text.
  fault(R"({"kind":"claimFail","port":0})");
  fault(R"({"kind":"claimFail","port":1})");
  EXPECT_EQ(volume.ClaimDisks(selected, 4, ""), 0u);
  EXPECT_EQ(volume.CheckClaimedDisks(selected, 4), 1u);
  EXPECT_EQ(countRecords(osTest::takeDebugOutput(), "ASSERT - Trigger successful, but failed to claim a disk #d"), 2);
  // Disks 0 and 1 failed their claims, but only selected disks are examined.
  const uint8_t first[] = {0, 0, 1, 0};
  EXPECT_EQ(volume.CheckClaimedDisks(first, 4), 0u);
  // A selected row that cannot be read fails the check at once.
  fault(R"({"kind":"fail","group":3,"write":false,"index":2})");
  EXPECT_EQ(volume.CheckClaimedDisks(first, 4), 1u);
}

TEST_F(ClaimAndDelete, DeletingTheLastVolumeReturnsBothMembersToPassThrough) {
  // Stripe first: its array keeps Mirror, so no disk action follows.
  EXPECT_EQ(volume.DeleteVolume("Stripe"), 0u);
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 0", "set 2 77 1 0 = 1", "set 1 42 0 0 = 1"}));
  EXPECT_EQ(diskState(2), kMember);

  // Mirror is the last volume: the array goes and each former member costs a DiskActions trigger
  // of its own, with action 2 for it and 0 for every other disk.
  model.clearWriteLog();
  EXPECT_EQ(volume.DeleteVolume("Mirror"), 0u);
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 1", "set 1 42 0 0 = 1",                           //
                             "set 3 107 0 0 = 0", "set 3 107 1 0 = 0", "set 3 107 2 0 = 2",  //
                             "set 3 107 3 0 = 0", "set 1 42 0 0 = 2",                        //
                             "set 3 107 0 0 = 0", "set 3 107 1 0 = 0", "set 3 107 2 0 = 0",  //
                             "set 3 107 3 0 = 2", "set 1 42 0 0 = 2"}));
  EXPECT_EQ(diskState(2), kPassThru);
  EXPECT_EQ(diskState(3), kPassThru);
  EXPECT_EQ(volume.volumeCount(), 0);
  EXPECT_EQ(volume.arrayCount(), 0);
}

TEST_F(ClaimAndDelete, DeleteFailures) {
  // No such volume: nothing is written.
  EXPECT_EQ(volume.DeleteVolume("Nothing"), 1u);
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Failed to get the volume info"));

  // The delete action cannot be written: no trigger, the volume stays.
  fault(R"({"kind":"fail","group":2,"field":77,"write":true,"index":1,"count":1})");
  EXPECT_EQ(volume.DeleteVolume("Stripe"), 1u);
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 0", "set 2 77 1 0 = 1 failed"}));
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Failed to delete volume"));
  EXPECT_EQ(volume.FindVolumeByName("Stripe"), 1);

  // The trigger fails: nothing is deleted.
  fault(R"({"kind":"triggerError","trigger":1,"error":29,"count":1})");
  EXPECT_EQ(volume.DeleteVolume("Stripe"), 1u);
  EXPECT_EQ(volume.volumeCount(), 2);
}

TEST_F(ClaimAndDelete, MembersThatCannotBeHandledKeepTheirRole) {
  // With the array row unreadable no member list is prepared: the volumes are deleted all the same
  // (the result says so), and no disk goes back to pass-through.
  ASSERT_EQ(volume.DeleteVolume("Stripe"), 0u);
  fault(R"({"kind":"fail","group":5,"write":false,"index":0,"count":1})");
  model.clearWriteLog();
  EXPECT_EQ(volume.DeleteVolume("Mirror"), 1u);
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 1", "set 1 42 0 0 = 1"}));
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "ASSERT - Failed to allocate memory"));
  EXPECT_EQ(volume.volumeCount(), 0);
  EXPECT_EQ(diskState(2), kClaimed);
  EXPECT_EQ(diskState(3), kClaimed);
}

TEST_F(ClaimAndDelete, AbsentMemberIsSkippedAndAFailedReturnStillDeletes) {
  ASSERT_EQ(volume.DeleteVolume("Stripe"), 0u);
  ASSERT_EQ(model.control("unplug 4"), 0);  // disk row 3 stays as a missing member (bus id 0xFFFF)
  // The pass-through request of the one member left is refused by the driver.
  fault(R"({"kind":"triggerError","trigger":2,"error":36,"count":1})");
  model.clearWriteLog();
  osTest::takeDebugOutput();
  EXPECT_EQ(volume.DeleteVolume("Mirror"), 0u);
  std::vector<std::string> log = osTest::takeDebugOutput();
  EXPECT_TRUE(hasRecord(log, "WARNING - Failed to get disk table (0, 3"));
  EXPECT_TRUE(hasRecord(log, "ASSERT - Failed to mark disk as passthru"));
  // One pass-through attempt only (for the disk that is present), 0 for every other row.
  EXPECT_EQ(writes(), (Lines{"set 2 77 0 0 = 1", "set 1 42 0 0 = 1", "set 3 107 0 0 = 0", "set 3 107 1 0 = 0",
                             "set 3 107 2 0 = 2", "set 1 42 0 0 = 2"}));
  EXPECT_EQ(volume.volumeCount(), 0);
  EXPECT_EQ(diskState(2), kClaimed);
}

}  // namespace
