// Disks that the RAID driver knows by the same 16-character serial, through the public API against
// the simulator's model (default topology) as the kernel device, with the model's disk rows
// rewritten on their way to the library: rows 0 (SS512A7K3Q90 on port 0) and 1 (the 20-character
// HX3T0D2K1A7M55QW8R4Z on port 1) answer with one serial. The model's write log shows which row an
// action reached: "set 3 107 ROW 0 = ACTION" for each disk row, then the trigger.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/quor.h"
#include "support/replyHook.h"
#include "support/simAttach.h"

namespace {

using Lines = std::vector<std::string>;

constexpr uint32_t kDiskGroup = 3;
constexpr uint32_t kRowSerial = 4, kRowBusId = 52;

// The disk rows 0 and 1 carry serial; with gone, at an address where no device answers.
replyHook::Hook sharedSerial(const char* serial, bool gone) {
  return [serial, gone](replyHook::Reply& r) {
    if (!r.ok || !r.readsGroup(kDiskGroup) || replyHook::get32(r.request.data(), 8) > 1) return;
    uint8_t* row = r.out + replyHook::kIsmHeader;
    std::memset(row + kRowSerial, 0, 16);
    std::memcpy(row + kRowSerial, serial, std::strlen(serial));
    if (gone) replyHook::put32(row, kRowBusId, 0xFFFF);
  };
}

Lines claimOf(uint32_t row) {
  Lines lines;
  for (uint32_t i = 0; i < 4; ++i) lines.push_back("set 3 107 " + std::to_string(i) + " 0 = " + (i == row ? "1" : "0"));
  lines.push_back("set 1 42 0 0 = 2");
  return lines;
}

class SharedSerials : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::useVirtualClock(true);
    ASSERT_EQ(model.control("set inProgressReads 0"), 0);
  }
  void TearDown() override { osTest::resetAll(); }
  Lines writes() {
    Lines lines = simTest::writeLogLines(model);
    model.clearWriteLog();
    return lines;
  }

  sim::SimModel model;
};

// The device at each row's address tells the rows apart: each disk's handle claims its own row, and
// its record is its own.
TEST_F(SharedSerials, TheAddressTellsTheDisksApart) {
  replyHook::Attachment attachment(model, sharedSerial("HX3T0D2K1A7M55QW", false));
  Quor q(true);
  model.clearWriteLog();
  struct Case {
    const char* name;
    uint32_t row, port;
  };
  for (const Case& c : {Case{"HX3T0D2K1A7M55QW8R4Z", 1, 1}, Case{"SS512A7K3Q90", 0, 0}}) {
    SCOPED_TRACE(c.name);
    void* disk = q.getHandle(c.name);
    ASSERT_NE(disk, nullptr);
    EXPECT_EQ(q.applyAction(disk, QuorAction::DiskClaim, nullptr), Quor::Success);
    EXPECT_EQ(writes(), claimOf(c.row));
    std::vector<uint8_t> record(QuorRecord::Device::Size, 0);
    QuorRecord::writeU32(record.data(), 0, QuorRecord::Device::Size);
    ASSERT_EQ(q.getTable(Quor::DeviceTable, record.data(), disk), Quor::Success);
    EXPECT_EQ((QuorRecord::readU32(record.data(), QuorRecord::Device::deviceAddress) >> 8) & 0xFF, c.port);
  }
}

// Rows whose disks the miniport does not show at their addresses go by their serial alone: one
// handle for both, which no action may take for either of them.
TEST_F(SharedSerials, WhereTheAddressCannotDecideNothingIsChanged) {
  replyHook::Attachment attachment(model, sharedSerial("TWINSERIAL", true));
  Quor q(true);
  model.clearWriteLog();
  void* twin = q.getHandle("TWINSERIAL");
  ASSERT_NE(twin, nullptr);
  EXPECT_EQ(q.applyAction(twin, QuorAction::DiskClaim, nullptr), Quor::TableReadFailed);

  std::vector<uint32_t> members = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(twin)),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle("HD1T7A90215")))};
  std::vector<uint8_t> create(QuorRecord::VolumeChange::Size, 0);
  QuorRecord::writeU32(create.data(), QuorRecord::VolumeChange::memberList,
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
  QuorRecord::writeU32(create.data(), QuorRecord::VolumeChange::memberListSize, 8);
  QuorRecord::writeU32(create.data(), QuorRecord::VolumeChange::raidLevelBit, 1);
  std::memcpy(create.data() + QuorRecord::VolumeChange::volumeName, "Pair", 4);
  EXPECT_EQ(q.applyAction(nullptr, QuorAction::VolumeCreate, create.data()), Quor::MemberDiskNotFound);
  // As a source disk beside one member it is refused too, not dropped.
  members.resize(1);
  members[0] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle("HD1T7A90215")));
  QuorRecord::writeU32(create.data(), QuorRecord::VolumeChange::memberListSize, 4);
  QuorRecord::writeU32(create.data(), QuorRecord::VolumeChange::firstHandle,
                       static_cast<uint32_t>(reinterpret_cast<uintptr_t>(twin)));
  EXPECT_EQ(q.applyAction(nullptr, QuorAction::VolumeCreate, create.data()), Quor::MemberDiskNotFound);
  EXPECT_EQ(writes(), Lines{});
}

}  // namespace
