// Enumeration through the public API against the simulator, as a console uses it: the objects of a
// topology with their kinds and names, the four filters, the buffer protocol, and handles that
// outlive an unplug.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;
using dm::H;

std::map<std::string, uint32_t> kindsByName(Quor& q) {
  std::map<std::string, uint32_t> out;
  std::vector<uint32_t> all = dm::handles(q, QuorKind::All);
  std::vector<std::string> names = dm::namesOf(q, all);
  for (size_t i = 0; i < all.size(); ++i) out[names[i]] = dm::device(q, all[i]).u32(D::objectKind);
  return out;
}

const std::string kDvdAlt = dm::altSerial("DVD-RW DRIVE 24X", "DV1.02", "DVDA24X00517", 6);

TEST(DevObjsEnumeration, DefaultTopologyHasEveryObjectWithItsKindAndName) {
  Quor q;
  std::map<std::string, uint32_t> expected = {
      {"Array_0000", QuorKind::Array},         {"Mirror", QuorKind::Volume},
      {"Stripe", QuorKind::Volume},            {"SS512A7K3Q90", QuorKind::Disk},
      {"HX3T0D2K1A7M55QW8R4Z", QuorKind::Disk}, {"HD1T7A90215", QuorKind::RaidDisk},
      {"HD1T5B40388", QuorKind::RaidDisk},     {kDvdAlt, QuorKind::Atapi},
      {"Port 0", QuorKind::Port},              {"Port 1", QuorKind::Port},
      {"Port 3", QuorKind::Port},              {"Port 4", QuorKind::Port},
      {"Port 6", QuorKind::Port},              {"Port 7", QuorKind::Port},
  };
  EXPECT_EQ(expected, kindsByName(q));
  EXPECT_EQ(14u, q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));

  // Every name leads back to its handle.
  for (const auto& e : expected) {
    void* h = q.getHandle(e.first.c_str());
    ASSERT_NE(nullptr, h) << e.first;
    EXPECT_EQ(e.second, dm::device(q, dm::N(h)).u32(D::objectKind)) << e.first;
  }
  EXPECT_EQ(nullptr, q.getHandle("Port 2"));
  EXPECT_EQ(nullptr, q.getHandle("X__RESERVED__X"));
}

TEST(DevObjsEnumeration, FiltersSelectByKindStateParentAndUsage) {
  Quor q;
  uint32_t array = dm::N(q.getHandle("Array_0000"));
  ASSERT_NE(0u, array);

  // Ports fill portStatus 1.
  std::vector<std::string> ports = dm::namesOf(q, dm::handles(q, QuorKind::Port, 0, 1));
  EXPECT_EQ((std::vector<std::string>{"Port 0", "Port 1", "Port 3", "Port 4", "Port 6", "Port 7"}), ports);
  EXPECT_TRUE(dm::handles(q, QuorKind::Port, 0, 2).empty());

  // A usage mask other than all passes disks only: here the array members (usage 2).
  std::vector<std::string> members = dm::namesOf(q, dm::handles(q, QuorKind::All, 0, 0xFFFFFFFFu, 2));
  EXPECT_EQ((std::vector<std::string>{"HD1T7A90215", "HD1T5B40388"}), members);
  std::vector<std::string> noRaid = dm::namesOf(q, dm::handles(q, QuorKind::All, 0, 0xFFFFFFFFu, 1));
  EXPECT_EQ((std::vector<std::string>{"SS512A7K3Q90", "HX3T0D2K1A7M55QW8R4Z", kDvdAlt}), noRaid);

  // The parent selects the array's disks and volumes, not the array itself.
  std::vector<std::string> children = dm::namesOf(q, dm::handles(q, QuorKind::All, array));
  EXPECT_EQ((std::vector<std::string>{"Mirror", "Stripe", "HD1T7A90215", "HD1T5B40388"}), children);
  EXPECT_EQ(2u, q.getCount(QuorKind::Volume, H(array), 0xFFFFFFFFu, 0xFFFFFFFFu));

  // State: every object of the default topology is in its first, normal state (128 for disks).
  EXPECT_EQ(4u, q.getCount(QuorKind::Disk | QuorKind::RaidDisk, nullptr, 128, 0xFFFFFFFFu));
  EXPECT_EQ(0u, q.getCount(QuorKind::Disk | QuorKind::RaidDisk, nullptr, 0xFFFFFF7Fu, 0xFFFFFFFFu));
  EXPECT_EQ(0u, q.getCount(QuorKind::All, nullptr, 0, 0xFFFFFFFFu));
  EXPECT_EQ(0u, q.getCount(0, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST(DevObjsEnumeration, BufferProtocol) {
  Quor q;
  const uint32_t mask = QuorKind::RaidDisk | QuorKind::Array;  // 3 objects
  std::vector<uint32_t> expected = dm::handles(q, mask);
  ASSERT_EQ(3u, expected.size());

  unsigned long size = 0;
  EXPECT_EQ(Quor::Success, q.getHandles(nullptr, &size, mask, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(3 * sizeof(void*), size);

  std::vector<void*> buffer(16, H(0xEEEE));
  size = 64;
  EXPECT_EQ(Quor::Success, q.getHandles(buffer.data(), &size, mask, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(64u, size) << "the size stays as the caller declared it";
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(expected[i], dm::N(buffer[i]));
  for (size_t i = 3; i < 16; ++i) EXPECT_EQ(nullptr, buffer[i]) << i;

  std::fill(buffer.begin(), buffer.end(), H(0xEEEE));
  size = 2 * sizeof(void*);
  EXPECT_EQ(Quor::BufferTooSmall, q.getHandles(buffer.data(), &size, mask, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(H(0xEEEE), buffer[0]) << "a refused buffer is not written";

  // Nothing matches: a null buffer learns 0.
  size = 99;
  EXPECT_EQ(Quor::Success, q.getHandles(nullptr, &size, QuorKind::Port, nullptr, 0xFFFFFFFFu, 2));
  EXPECT_EQ(0u, size);
}

TEST(DevObjsEnumeration, HandlesSurviveAnUnplugAndComeBackOnReplug) {
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  Quor q(true);  // every read reaches the simulator
  uint32_t disk = dm::N(q.getHandle("SS512A7K3Q90"));
  uint32_t port = dm::N(q.getHandle("Port 0"));
  ASSERT_NE(0u, disk);
  const uint32_t before = q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);

  ASSERT_EQ(0, sim.control("unplug 0"));
  q.rescan();
  EXPECT_EQ(disk, dm::N(q.getHandle("SS512A7K3Q90"))) << "the name keeps its handle";
  EXPECT_EQ(Quor::InvalidHandle, dm::device(q, disk).result);
  std::vector<uint32_t> all = dm::handles(q, QuorKind::All);
  EXPECT_EQ(all.end(), std::find(all.begin(), all.end(), disk));
  EXPECT_EQ(before - 1, all.size());
  // The port stays, now without a device.
  EXPECT_EQ(0u, dm::device(q, port).u32(D::portFlags) & QuorRecord::PortFlag::DevicePresent);

  ASSERT_EQ(0, sim.control("plug 0"));
  q.rescan();
  EXPECT_EQ(disk, dm::N(q.getHandle("SS512A7K3Q90")));
  dm::Record back = dm::device(q, disk);
  ASSERT_EQ(Quor::Success, back.result);
  EXPECT_EQ(disk, back.u32(D::handle));
  EXPECT_EQ(before, q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  EXPECT_NE(0u, dm::device(q, port).u32(D::portFlags) & QuorRecord::PortFlag::DevicePresent);
}

// Objects whose driver values have no public counterpart are left out of the enumeration, and only
// they: the others are still listed.
TEST(DevObjsEnumeration, UnreadableObjectsAreSkippedAndTheRestListed) {
  ASSERT_TRUE(dm::useScenario("dm_values.json"));
  Quor q;
  uint32_t oddUsage = dm::N(q.getHandle("D0SERIAL"));
  uint32_t oddVolume = dm::N(q.getHandle("Odd"));
  ASSERT_NE(0u, oddUsage);
  ASSERT_NE(0u, oddVolume);
  EXPECT_EQ(Quor::UnknownDiskUsage, dm::device(q, oddUsage).result);
  EXPECT_EQ(Quor::UnknownVolumeState, dm::device(q, oddVolume).result);

  uint32_t result = 99;
  std::vector<uint32_t> all = dm::handles(q, QuorKind::All, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &result);
  EXPECT_EQ(Quor::Success, result);
  std::vector<std::string> names = dm::namesOf(q, all);
  std::vector<std::string> expected = {"Array_0000", "Array_0001", "Good", "Copy", "D1SERIAL", "D2SERIAL",
                                       "D3SERIAL", "GHOST01", "D4SERIAL",
                                       dm::altSerial("CD DRIVE", "C1", "CD0001", 3),
                                       "Port 0", "Port 1", "Port 2", "Port 3", "Port 4", "Port 6"};
  EXPECT_EQ(expected, names);
  // An unreadable object examined last does not fail the call either.
  std::vector<uint32_t> disks = dm::handles(q, QuorKind::Disk, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &result);
  EXPECT_EQ(Quor::Success, result);
  EXPECT_TRUE(disks.empty()) << "the only plain disk is the one with the odd usage";
}

TEST(DevObjsEnumeration, NonRaidControllerListsItsDisksAndAtapiDevices) {
  ASSERT_TRUE(dm::useScenario("dm_ahci.json"));
  Quor q;
  std::map<std::string, uint32_t> expected = {
      {"AH0SERIAL", QuorKind::Disk}, {"AH2SERIAL", QuorKind::Disk},
      {dm::altSerial("DVD DRIVE", "D1", "AHDVD01", 1), QuorKind::Atapi},
      {"Port 0", QuorKind::Port},    {"Port 1", QuorKind::Port}, {"Port 2", QuorKind::Port},
  };
  EXPECT_EQ(expected, kindsByName(q));
  EXPECT_EQ(0u, q.getCount(QuorKind::Array | QuorKind::Volume | QuorKind::RaidDisk, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
  // Outside RAID mode every device reports no RAID usage.
  EXPECT_EQ(3u, q.getCount(QuorKind::All, nullptr, 0xFFFFFFFFu, QuorRecord::DeviceUsage::NoRaid));
}

}  // namespace

// Behind a port multiplier in RAID mode the disk rows of one HBA port are told apart by their
// target id (the device number): the pass-through disk stays a disk, the array member a RAID disk
// of its array, and neither stands in for the other.
TEST(DevObjsEnumeration, DisksBehindAPortMultiplierKeepTheirOwnRows) {
  ASSERT_TRUE(dm::useScenario("dm_pm_raid.json"));
  Quor q;
  std::map<std::string, uint32_t> kinds = kindsByName(q);
  EXPECT_EQ(QuorKind::Disk, kinds["PMPASS00"]);
  EXPECT_EQ(QuorKind::RaidDisk, kinds["PMMEMBER01"]);
  EXPECT_EQ(QuorKind::RaidDisk, kinds["PMDIRECT0"]);

  uint32_t array = dm::N(q.getHandle("Array_0000"));
  ASSERT_NE(0u, array);
  std::vector<std::string> members = dm::namesOf(q, dm::handles(q, QuorKind::RaidDisk, array));
  std::sort(members.begin(), members.end());
  EXPECT_EQ((std::vector<std::string>{"PMDIRECT0", "PMMEMBER01"}), members);

  dm::Record member = dm::device(q, dm::N(q.getHandle("PMMEMBER01")));
  ASSERT_EQ(Quor::Success, member.result);
  EXPECT_EQ("PM MEMBER", member.text(D::modelName, QuorRecord::TextWidth::modelName));
  EXPECT_EQ(array, member.u32(D::arrayHandle));
  EXPECT_EQ(1u << 16 | 2u << 8, member.u32(D::deviceAddress));  // target 1 on port 2
  EXPECT_EQ(dm::N(q.getHandle("Port 2")), member.u32(D::portHandle));
  dm::Record pass = dm::device(q, dm::N(q.getHandle("PMPASS00")));
  ASSERT_EQ(Quor::Success, pass.result);
  EXPECT_EQ(0u, pass.u32(D::arrayHandle));
  EXPECT_EQ(QuorRecord::DeviceUsage::NoRaid, pass.u32(D::deviceUsage));
}
