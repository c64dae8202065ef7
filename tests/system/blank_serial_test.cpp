// A disk whose identify data holds no serial (a CompactFlash card) goes by its alternative serial,
// in RAID mode and outside it: listed once, under a name that survives rescans, found by getHandle,
// and accepted by the actions that name disks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;
namespace R = QuorRecord::VolumeChange;
namespace W = QuorRecord::TextWidth;

const std::string kCard = dm::altSerial("CF CARD 16G", "CF0100", "", 1, false);
const std::string kOptical = dm::altSerial("DVD-ROM 16X", "D1", "", 2);

// The disk and ATAPI names the library lists, and the card's record.
void expectTheCardListedOnce(Quor& q) {
  for (int rescan = 0; rescan < 2; ++rescan) {
    SCOPED_TRACE(rescan);
    EXPECT_EQ(dm::namesOf(q, dm::handles(q, QuorKind::Disk | QuorKind::RaidDisk)),
              (std::vector<std::string>{"S0", kCard, "S3"}));
    EXPECT_EQ(dm::namesOf(q, dm::handles(q, QuorKind::Atapi)), (std::vector<std::string>{kOptical}));
    q.rescan();
  }
  uint32_t card = dm::N(q.getHandle(kCard.c_str()));
  ASSERT_NE(card, 0u);
  dm::Record r = dm::device(q, card);
  ASSERT_EQ(r.result, Quor::Success);
  EXPECT_EQ(r.text(D::serialNumber, W::serialNumber), kCard) << "a disk's serial is its registry name";
  EXPECT_EQ(r.text(D::altSerialNumber, W::altSerialNumber), kCard) << "and says that the name is derived";
  EXPECT_EQ(r.text(D::modelName, W::modelName), "CF CARD 16G");
  EXPECT_EQ(r.u32(D::capacityMb), 31277232u / 2048);
  EXPECT_EQ(r.u32(D::deviceFlags) & QuorRecord::DeviceFlag::Atapi, 0u);
  // The identify data the library hands on still holds the blank serial (words 10 to 19).
  EXPECT_EQ(std::string(r.bytes.begin() + D::identifyData + 20, r.bytes.begin() + D::identifyData + 40),
            std::string(20, ' '));
}

TEST(BlankSerial, OutsideRaidModeTheCardGoesByItsAlternativeSerial) {
  ASSERT_TRUE(dm::useScenario("blank_serial_ahci.json"));
  Quor q(true);
  expectTheCardListedOnce(q);
}

TEST(BlankSerial, InRaidModeTheCardIsClaimedAndMadeAMember) {
  ASSERT_TRUE(dm::useScenario("blank_serial_raid.json"));
  Quor q(true);
  expectTheCardListedOnce(q);
  uint32_t card = dm::N(q.getHandle(kCard.c_str()));

  ASSERT_EQ(q.applyAction(dm::H(card), QuorAction::DiskClaim, nullptr), Quor::Success);
  EXPECT_EQ(dm::device(q, card).u32(D::deviceUsage), QuorRecord::DeviceUsage::Usage3);
  EXPECT_EQ(dm::N(q.getHandle(kCard.c_str())), card) << "the name and handle stay";
  ASSERT_EQ(q.applyAction(dm::H(card), QuorAction::DiskPassThrough, nullptr), Quor::Success);
  EXPECT_EQ(dm::device(q, card).u32(D::deviceUsage), QuorRecord::DeviceUsage::NoRaid);

  std::vector<uint32_t> members = {dm::N(q.getHandle("S0")), card};
  std::vector<uint8_t> record(R::Size, 0);
  QuorRecord::writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
  QuorRecord::writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(4 * members.size()));
  QuorRecord::writeU32(record.data(), R::raidLevelBit, 1);
  const std::string name = "Card";
  std::copy(name.begin(), name.end(), record.begin() + R::volumeName);
  ASSERT_EQ(q.applyAction(nullptr, QuorAction::VolumeCreate, record.data()), Quor::Success);

  uint32_t volume = dm::N(q.getHandle("Card"));
  ASSERT_NE(volume, 0u);
  EXPECT_EQ(dm::device(q, volume).u32(D::memberCount), 2u);
  dm::Record r = dm::device(q, card);
  ASSERT_EQ(r.result, Quor::Success);
  EXPECT_EQ(r.u32(D::objectKind), QuorKind::RaidDisk);
  EXPECT_EQ(r.u32(D::arrayHandle), dm::N(q.getHandle("Array_0000")));
  EXPECT_EQ(dm::namesOf(q, dm::handles(q, QuorKind::Disk | QuorKind::RaidDisk, dm::N(q.getHandle("Array_0000")))),
            (std::vector<std::string>{"S0", kCard}));
}

}  // namespace
