// Disks against a controller model: rows, actions, states and the finders.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/disks.h"
#include "support/fakeRaidController.h"
#include "support/wireTest.h"

using fakeraid::FakeRaidController;
using fakeraid::hasRecord;
using fakeraid::get32;
using fakeraid::Seen;
using fakeraid::put32;

namespace {

// A name as the handle registry holds it: zero-terminated in a buffer of at least 16 bytes.
struct Name {
  char text[24] = {};
  explicit Name(const char* s) { std::strncpy(text, s, sizeof(text) - 1); }
};

class DisksWire : public WireTest {
 protected:
  void SetUp() override {
    WireTest::SetUp();
    driver.attach();
  }

  FakeRaidController driver;
  Disks disks;
};

TEST_F(DisksWire, RowReadCleansTheSerial) {
  driver.setCounts(0, 1, 0);
  std::vector<uint8_t>& row = driver.addDisk(0, "", 2);
  std::memcpy(row.data() + 4, "AB\0garbagegarbag", 16);
  put32(row.data(), 1168, 0x12345678);

  uint8_t buffer[1172];
  std::memset(buffer, 0xEE, sizeof(buffer));
  ASSERT_EQ(disks.getDiskRecord(buffer, 0), 0u);
  const Seen& s = driver.requests.back();
  EXPECT_EQ(s.inSize, 52u + 1172u);
  EXPECT_EQ(s.value(), 1172u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer + 4), 16), std::string("AB") + std::string(14, '\0'));
  EXPECT_EQ(get32(buffer, 52), 2u);
  EXPECT_EQ(get32(buffer, 1168), 0x12345678u);

  std::memset(buffer, 0xEE, sizeof(buffer));
  EXPECT_EQ(disks.getDiskRecord(buffer, 5), 1u);
  EXPECT_EQ(buffer[0], 0xEE);
  EXPECT_TRUE(hasRecord(osTest::takeDebugOutput(), "WARNING - Failed to get disk table for index 5"));
}

TEST_F(DisksWire, DiskActionWritesEveryDiskThenOneTrigger) {
  driver.setCounts(0, 3, 0);
  EXPECT_EQ(disks.diskAction(DiskAction::Claim, 1), 0u);
  std::vector<Seen> w = driver.writes();
  ASSERT_EQ(w.size(), 4u);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(w[i].is(3, 107));
    EXPECT_EQ(w[i].index0(), i);
    EXPECT_EQ(w[i].value(), i == 1 ? 1u : 0u);
  }
  EXPECT_TRUE(w[3].is(1, 42));
  EXPECT_EQ(w[3].value(), 2u);

  // A failed action write does not stop the others; the driver's error decides the result.
  driver.requests.clear();
  driver.failIf = [](const Seen& s) { return s.is(3, 107) && s.index0() == 0; };
  driver.errorAfterTrigger = 36;
  EXPECT_EQ(disks.diskAction(DiskAction::PassThru, 2), 1u);
  EXPECT_EQ(driver.countOf(3, 107), 3);
  EXPECT_EQ(driver.triggers.size(), 2u);
}

TEST_F(DisksWire, DiskActionWithNoDisksOnlyTriggers) {
  driver.setCounts(0, 0, 0);
  EXPECT_EQ(disks.diskAction(DiskAction::Claim, 0), 0u);
  ASSERT_EQ(driver.writes().size(), 1u);
  EXPECT_TRUE(driver.writes()[0].is(1, 42));
}

TEST_F(DisksWire, DiskStateClassification) {
  struct {
    uint32_t state;
    uint32_t classified;
  } cases[] = {
      {0x90, 128},     {0x80, 128},     {0x00, 16},      {0x20, 16},     {0x810, 2048}, {0x814, 2048},
      {0x14, 4},       {0x214, 4},      {0x210, 512},    {0x10010, 0x10000}, {0x10, 0},
  };
  driver.setCounts(0, 1, 0);
  for (const auto& c : cases) {
    driver.addDisk(0, "S", 0, c.state);
    uint32_t raw = 0xDEAD;
    EXPECT_EQ(disks.diskState(0, &raw), c.classified) << std::hex << c.state;
    EXPECT_EQ(raw, c.state);
  }
  uint32_t raw = 0xDEAD;
  EXPECT_EQ(disks.diskState(9, &raw), 0u);
  EXPECT_EQ(raw, 0xDEADu);
}

TEST_F(DisksWire, FindArrayOfDiskCountsOnlyStableArraysAndTheHighestWins) {
  driver.setCounts(0, 1, 5);
  driver.addDisk(0, "DISK-A", 0);
  // Arrays 0 and 1 do not count (field 165 too small, state 3), although they list the disk.
  driver.addArray(0, 1, 2, 0);
  driver.addMember(0, 0, "DISK-A");
  driver.addArray(1, 1, 3, 3);
  driver.addMember(1, 0, "DISK-A");
  // Arrays 2 and 4 count; 3 lists another disk; the member row of array 2 carries garbage after
  // the terminator, which the cleaning removes before the comparison.
  driver.addArray(2, 2, 3, 0);
  driver.addMember(2, 0, "OTHER");
  driver.addMember(2, 1, "DISK-A");
  std::memcpy(driver.members[{2, 1}].data() + 4, "DISK-A\0zzzzzzzzz", 16);
  driver.addArray(3, 1, 4, 5);
  driver.addMember(3, 0, "OTHER");
  driver.addArray(4, 1, 3, 5);
  driver.addMember(4, 0, "DISK-A");

  uint32_t arrayIndex = 77;
  EXPECT_TRUE(disks.findArrayOfDisk(0, &arrayIndex));
  EXPECT_EQ(arrayIndex, 4u);

  driver.arrays.erase(4);  // unreadable row: skipped
  EXPECT_TRUE(disks.findArrayOfDisk(0, &arrayIndex));
  EXPECT_EQ(arrayIndex, 2u);

  driver.arrays.erase(2);
  arrayIndex = 77;
  EXPECT_FALSE(disks.findArrayOfDisk(0, &arrayIndex));
  EXPECT_EQ(arrayIndex, 77u);
  EXPECT_FALSE(disks.findArrayOfDisk(3, &arrayIndex));
}

TEST_F(DisksWire, FindDiskByAddressAndByRaidSerial) {
  driver.setCounts(0, 3, 0);
  driver.addDisk(0, "R0", 0);
  driver.addDisk(2, "R2", 3);  // row 1 cannot be read
  EXPECT_EQ(disks.findDiskByAddress(3u << 24), 2);
  EXPECT_EQ(disks.findDiskByAddress(0), 0);
  EXPECT_EQ(disks.findDiskByAddress(1u << 24), -1);
  EXPECT_EQ(disks.findDiskByAddress(3), -1);

  EXPECT_EQ(disks.findDiskByName(Name("R2").text), 2);
  EXPECT_EQ(disks.findDiskByName(Name("R0").text), 0);
  EXPECT_EQ(disks.findDiskByName(Name("NOPE").text), -1);

  driver.setCounts(0, 0, 0);
  EXPECT_EQ(disks.findDiskByAddress(0), -1);
}

// Disks behind a port multiplier share the bus id; the target id (the device number on the port)
// tells them apart. A disk alone on its port matches whatever target the address names.
TEST_F(DisksWire, FindDiskByAddressBehindAPortMultiplier) {
  driver.setCounts(0, 3, 0);
  put32(driver.addDisk(0, "PM-0", 2).data(), 56, 0);
  put32(driver.addDisk(1, "PM-1", 2).data(), 56, 1);
  put32(driver.addDisk(2, "ALONE", 3).data(), 56, 5);
  const struct {
    uint32_t address;
    int32_t disk;
  } cases[] = {
      {2u << 24, 0}, {2u << 24 | 1u << 8, 1}, {2u << 24 | 7u << 8, -1}, {3u << 24, 2}, {3u << 24 | 5u << 8, 2},
      {2u << 24 | 1u << 8 | 1u, -1},  // a lun is never part of a disk's address
  };
  for (const auto& c : cases) EXPECT_EQ(disks.findDiskByAddress(c.address), c.disk) << std::hex << c.address;
}

TEST_F(DisksWire, FindDiskByNameThroughTheMiniportUnderADifferentRaidSerial) {
  // The miniport knows the disk on HBA port 2 by its full identify serial; the RAID driver lists
  // the same disk under a serial of its own.
  driver.miniport = true;
  driver.miniportDevices = {{1, "MP-OTHER", "MODEL B", "2.0"}, {2, "WD-MINIPORT-SERIAL", "MODEL A", "1.0"}};
  driver.setCounts(0, 2, 0);
  driver.addDisk(0, "RAIDSER-1", 1);
  driver.addDisk(1, "RAIDSER-2", 2);

  EXPECT_EQ(disks.findDiskByName(Name("WD-MINIPORT-SERIAL").text), 1);
  EXPECT_EQ(disks.findDiskByName(Name("MP-OTHER").text), 0);
  EXPECT_EQ(disks.findDiskByName(Name("RAIDSER-2").text), 1);
  EXPECT_EQ(disks.findDiskByName(Name("UNKNOWN").text), -1);
}

TEST_F(DisksWire, ClearAllDiskCheckBoxesTriesEveryDisk) {
  driver.setCounts(0, 3, 0);
  EXPECT_TRUE(disks.clearAllDiskCheckBoxes());
  ASSERT_EQ(driver.countOf(3, 102), 3);
  for (const Seen& s : driver.writes()) EXPECT_EQ(s.value(), 0u);

  driver.failIf = [](const Seen& s) { return s.is(3, 102) && s.index0() == 1; };
  EXPECT_FALSE(disks.clearAllDiskCheckBoxes());
  EXPECT_EQ(driver.countOf(3, 102), 6);
}

}  // namespace
