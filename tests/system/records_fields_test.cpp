// The public records read through getTable against the simulator, field by field, as a console
// compiled against quor.h reads them: every section of the device record, the older declared
// sizes, the system record and the RAID level records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;
namespace S = QuorRecord::System;
namespace L = QuorRecord::RaidLevel;
namespace W = QuorRecord::TextWidth;
using dm::Record;

// Gives the numeric form that records store in their handle fields, so the result compares
// directly with D::arrayHandle or D::portHandle. It checks nothing itself; read() is where a
// handle of 0 fails the test.
uint32_t handleOf(Quor& q, const char* name) { return dm::N(q.getHandle(name)); }

// Reads a record that must succeed. The checks are EXPECT_ because googletest's ASSERT_ macros
// return without a value and so cannot be used in a function returning a Record; after a failure
// the caller still gets the record and carries on. Tests that expect a refusal call dm::device
// directly.
Record read(Quor& q, const char* name) {
  uint32_t h = handleOf(q, name);
  EXPECT_NE(0u, h) << name;
  Record r = dm::device(q, h);
  EXPECT_EQ(Quor::Success, r.result) << name;
  // The record must report its own full size and echo the handle it was asked for, so a record of
  // some other object cannot pass unnoticed.
  EXPECT_EQ(D::Size, r.u32(D::recordSize)) << name;
  EXPECT_EQ(h, r.u32(D::handle)) << name;
  return r;
}

// An identify text: two characters a word, the first in the high byte, space-padded.
std::string identifyText(const Record& r, uint32_t firstWord, uint32_t words) {
  // Word w lies at bytes 2w and 2w+1 of the identify data, low byte first, so the odd byte is
  // taken before the even one. For the serial HD1T7A90215, word 10 has 'H' at byte 21 and 'D' at
  // byte 20.
  std::string text;
  for (uint32_t w = firstWord; w < firstWord + words; ++w) {
    text += static_cast<char>(r.u8(D::identifyData + 2 * w + 1));
    text += static_cast<char>(r.u8(D::identifyData + 2 * w));
  }
  // Padding is trimmed at both ends. A text of spaces alone gives npos, which must be caught
  // before substr, since substr throws for a start beyond the end.
  size_t begin = text.find_first_not_of(' '), end = text.find_last_not_of(' ');
  return begin == std::string::npos ? std::string() : text.substr(begin, end - begin + 1);
}

// Only the header and the kind's own section may hold anything.
void expectOnlySection(const Record& r, uint32_t begin, uint32_t end) {
  // The end of each range is exclusive, so the two checks meet the section's borders without
  // touching its own bytes. A field written into another kind's section fails here.
  EXPECT_TRUE(r.zero(D::HeaderEnd, begin)) << "before the section";
  EXPECT_TRUE(r.zero(end, D::Size)) << "after the section";
}

// Both volumes lie on the same two disks, so they share the array handle and the member count; the
// level, sizes, strip and domains tell them apart.
TEST(RecordsFields, VolumeSection) {
  Quor q;
  uint32_t array = handleOf(q, "Array_0000");
  // Sizes and block counts describe the same volume: with 512-byte blocks a MiB is 2048 blocks, so
  // 1048576000 / 2048 = 512000 and 1638400000 / 2048 = 800000. Change them together.
  struct Expected {
    const char* name;
    uint32_t level, sizeMb, stripKb, domains;
    uint64_t blocks;
  } volumes[] = {{"Mirror", 1, 512000, 32, 2, 1048576000ull}, {"Stripe", 0, 800000, 64, 1, 1638400000ull}};
  for (const Expected& v : volumes) {
    SCOPED_TRACE(v.name);
    Record r = read(q, v.name);
    EXPECT_EQ(QuorKind::Volume, r.u32(D::objectKind));
    EXPECT_EQ(1u, r.u32(D::standalone));
    expectOnlySection(r, D::VolumeSectionBegin, D::VolumeSectionEnd);
    EXPECT_EQ(v.name, r.text(D::volumeName, W::volumeName));
    EXPECT_TRUE(r.zero(1209, 1230)) << "the 21 bytes after the name";
    EXPECT_EQ(QuorRecord::VolumeStatus::Normal, r.u32(D::volumeStatus));
    EXPECT_EQ(v.level, r.u32(D::raidLevelCode));
    EXPECT_EQ(v.sizeMb, r.u32(D::volumeSizeMb));
    EXPECT_EQ(v.stripKb, r.u32(D::stripSizeKb));
    EXPECT_EQ(v.domains, r.u32(D::domainCount));
    EXPECT_EQ(2u, r.u32(D::memberCount));
    EXPECT_EQ(0u, r.u32(D::migrationProgress));
    // The scale is filled in even when nothing migrates, so progress over scale is a plain 0 and
    // not a division by zero.
    EXPECT_EQ(10000u, r.u32(D::migrationScale));
    EXPECT_EQ(0u, r.u32(D::migrationPercent));
    EXPECT_EQ(array, r.u32(D::volumeArrayHandle));
    EXPECT_EQ(1, r.i32(D::cfgMigrState)) << "no migration: the driver's 0";
    EXPECT_EQ(0, r.i32(D::cfgMapStateHigh));
    EXPECT_EQ(0, r.i32(D::cfgMapStateLow));
    EXPECT_EQ(QuorRecord::VolumeStatus::Normal, r.u32(D::volumeStatus2));
    // The 64-bit block count is split over two 32-bit fields. Both volumes stay below 2^32 blocks,
    // so the high half expected here is 0.
    EXPECT_EQ(uint32_t(v.blocks), r.u32(D::cfgTotalBlocksLow));
    EXPECT_EQ(uint32_t(v.blocks >> 32), r.u32(D::cfgTotalBlocksHigh));
    EXPECT_EQ(0u, r.u32(D::syncOption));
    EXPECT_EQ(0u, r.u32(D::migrationState));
  }
}

TEST(RecordsFields, ArrayAndPortSections) {
  Quor q;
  Record a = read(q, "Array_0000");
  EXPECT_EQ(QuorKind::Array, a.u32(D::objectKind));
  EXPECT_EQ(0u, a.u32(D::standalone));
  // The array's own values must stay inside its section; what belongs to its volumes and disks is
  // reached through their records, which carry the array's handle.
  expectOnlySection(a, D::ArraySectionBegin, D::ArraySectionEnd);
  EXPECT_EQ("Array_0000", a.text(D::arrayName, W::arrayName));
  EXPECT_EQ(1u, a.u32(D::arrayStatus));
  // The figure is near what one member has left, not the sum of both: 953869 - 512000 for Mirror -
  // 400000 for half of Stripe = 41869.
  EXPECT_EQ(41865u, a.u32(D::arrayField167)) << "free MiB of the array";
  EXPECT_EQ(3u, a.u32(D::arrayField165));
  EXPECT_EQ(0u, a.u32(D::arrayFlags));
  EXPECT_EQ(2u, a.u32(D::arrayDiskCount));
  EXPECT_EQ(2u, a.u32(D::arrayVolumeCount));

  struct Expected {
    const char* name;
    uint32_t port, flags;
  } ports[] = {{"Port 0", 0, QuorRecord::PortFlag::DevicePresent},
               {"Port 4", 4, QuorRecord::PortFlag::DevicePresent},
               // the hot-plug port: capability bits 21 and 18, no device
               {"Port 7", 7, QuorRecord::PortFlag::CapBit21 | QuorRecord::PortFlag::CapBit18}};
  for (const Expected& p : ports) {
    SCOPED_TRACE(p.name);
    Record r = read(q, p.name);
    EXPECT_EQ(QuorKind::Port, r.u32(D::objectKind));
    EXPECT_EQ(1u, r.u32(D::standalone));
    EXPECT_TRUE(r.zero(16, 1350)) << "a port record is zero from 16 to 1349";
    EXPECT_EQ(p.name, r.text(D::portName, W::portName));
    EXPECT_EQ(1u, r.u32(D::portStatus));
    // The port number sits in the second byte of the address: port 4 gives 0x0400 and port 7 gives
    // 0x0700.
    EXPECT_EQ(p.port << 8, r.u32(D::portAddress));
    // The whole flag word is compared, so an extra flag fails as well as a missing one; for port 7
    // this also proves that DevicePresent is clear.
    EXPECT_EQ(p.flags, r.u32(D::portFlags));
  }
}

TEST(RecordsFields, DiskSection) {
  Quor q;
  // The handle is looked up at run time and put into the expected rows, so the test does not
  // depend on how handles are numbered.
  uint32_t array = handleOf(q, "Array_0000");
  // The first two rows are pass-through disks: the RAID driver lists them, yet they stay
  // QuorKind::Disk with no array. The last two are members of array 0 and become RaidDisk with
  // usage 2.
  struct Expected {
    const char* serial;
    const char* model;
    const char* firmware;
    uint32_t kind, port, capacityMb, usage, arrayHandle, flags, linkSpeed, queueDepth;
  } disks[] = {
      {"SS512A7K3Q90", "SATA SSD 512G", "SF10R7A1", QuorKind::Disk, 0, 488386, 1, 0, QuorRecord::DeviceFlag::Ncq, 3, 32},
      // 48-bit capacity from identify words 100 to 103; the RAID driver knows it by 16 characters
      {"HX3T0D2K1A7M55QW8R4Z", "HDD 3000G 7200", "HX3A12B0", QuorKind::Disk, 1, 2861588, 1, 0,
       QuorRecord::DeviceFlag::Ncq, 3, 32},
      {"HD1T7A90215", "HDD 1000G 7200", "HD7R0104", QuorKind::RaidDisk, 3, 953869, 2, array,
       QuorRecord::DeviceFlag::Ncq, 2, 32},
      {"HD1T5B40388", "HDD 1000G 5400", "HD5R0211", QuorKind::RaidDisk, 4, 953869, 2, array, 0, 2, 0},
  };
  for (const Expected& d : disks) {
    SCOPED_TRACE(d.serial);
    Record r = read(q, d.serial);
    EXPECT_EQ(d.kind, r.u32(D::objectKind));
    // A RaidDisk is not standalone, just as the array above is not; plain disks, ports and volumes
    // are.
    EXPECT_EQ(d.kind == QuorKind::RaidDisk ? 0u : 1u, r.u32(D::standalone));
    expectOnlySection(r, D::DiskSectionBegin, D::DiskSectionEnd);
    EXPECT_EQ(d.serial, r.text(D::serialNumber, W::serialNumber));
    EXPECT_EQ("", r.text(D::altSerialNumber, W::altSerialNumber));
    EXPECT_EQ(d.model, r.text(D::modelName, W::modelName));
    EXPECT_EQ(d.firmware, r.text(D::firmwareRevision, W::firmwareRevision));
    EXPECT_EQ(d.arrayHandle, r.u32(D::arrayHandle));
    EXPECT_EQ(QuorRecord::DeviceState::NoCondition, r.u32(D::deviceState));
    EXPECT_EQ(d.usage, r.u32(D::deviceUsage));
    // The identify data as the miniport returns it: a disk, with its serial in words 10 to 19.
    EXPECT_EQ(0u, r.u16(D::identifyData) & 0x8000u);
    // Ten words hold 20 characters, which HX3T0D2K1A7M55QW8R4Z fills completely. The RAID driver's
    // row has only the first 16, so the full serial shows that the device's own data is used.
    EXPECT_EQ(d.serial, identifyText(r, 10, 10));
    EXPECT_EQ(d.model, identifyText(r, 27, 20));
    // 2861588 MiB is 5860532224 sectors of 512 bytes, more than 32 bits can count, so this row
    // fails if the sector count is cut to 32 bits on the way.
    EXPECT_EQ(d.capacityMb, r.u32(D::capacityMb));
    EXPECT_EQ(d.port << 8, r.u32(D::deviceAddress));
    EXPECT_EQ(d.flags, r.u32(D::deviceFlags));
    EXPECT_EQ(d.linkSpeed, r.u32(D::linkSpeed));
    // In these rows the depth goes with the Ncq flag: 32 where it is set and 0 for HD1T5B40388,
    // which lacks it.
    EXPECT_EQ(d.queueDepth, r.u32(D::queueDepth));
    EXPECT_EQ(handleOf(q, ("Port " + std::to_string(d.port)).c_str()), r.u32(D::portHandle));
    EXPECT_TRUE(r.zero(D::smartData, D::smartData + W::smartData));
  }
}

TEST(RecordsFields, AtapiDeviceAndRaidOnlyDisk) {
  // The scenario is chosen before the Quor is constructed, because the library already sends
  // requests to the simulator while it starts.
  ASSERT_TRUE(dm::useScenario("dm_values.json"));
  Quor q;
  std::string alt = dm::altSerial("CD DRIVE", "C1", "CD0001", 3);
  // The drive is looked up by its alternative serial, formed from model, firmware, serial and
  // port; the serial field of the record still holds the plain CD0001.
  Record cd = read(q, alt.c_str());
  EXPECT_EQ(QuorKind::Atapi, cd.u32(D::objectKind));
  EXPECT_EQ(1u, cd.u32(D::standalone));
  EXPECT_EQ("CD0001", cd.text(D::serialNumber, W::serialNumber));
  EXPECT_EQ(alt, cd.text(D::altSerialNumber, W::altSerialNumber));
  EXPECT_EQ("CD DRIVE", cd.text(D::modelName, W::modelName));
  EXPECT_EQ("C1", cd.text(D::firmwareRevision, W::firmwareRevision));
  EXPECT_EQ(0u, cd.u32(D::arrayHandle));
  EXPECT_EQ(QuorRecord::DeviceState::NoCondition, cd.u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceUsage::NoRaid, cd.u32(D::deviceUsage));
  // Unlike a disk, an ATAPI device leaves the identify area empty, although its model, firmware
  // and serial fields are filled.
  EXPECT_TRUE(cd.zero(D::identifyData, D::identifyData + W::identifyData));
  EXPECT_EQ(0u, cd.u32(D::capacityMb));
  EXPECT_EQ(3u << 8, cd.u32(D::deviceAddress));
  EXPECT_EQ(QuorRecord::DeviceFlag::Atapi, cd.u32(D::deviceFlags));
  EXPECT_EQ(1u, cd.u32(D::linkSpeed));
  EXPECT_EQ(0u, cd.u32(D::queueDepth));
  EXPECT_EQ(handleOf(q, "Port 3"), cd.u32(D::portHandle));

  // Known only to the RAID driver (no device): serial from the disk row, no miniport data. The
  // driver reports such a disk on bus 0xFFFF, offline (state bit 4 clear) and free (usage 3).
  Record ghost = read(q, "GHOST01");
  // The kind follows from the RAID driver's row, not from membership: this disk is a RaidDisk
  // although its array handle is 0.
  EXPECT_EQ(QuorKind::RaidDisk, ghost.u32(D::objectKind));
  EXPECT_EQ(0u, ghost.u32(D::standalone));
  EXPECT_EQ("GHOST01", ghost.text(D::serialNumber, W::serialNumber));
  EXPECT_EQ("", ghost.text(D::modelName, W::modelName));
  EXPECT_EQ("", ghost.text(D::firmwareRevision, W::firmwareRevision));
  EXPECT_TRUE(ghost.zero(D::identifyData, D::identifyData + W::identifyData));
  EXPECT_EQ(0u, ghost.u32(D::capacityMb));
  EXPECT_EQ(QuorRecord::DeviceState::Bit4Clear, ghost.u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceUsage::Usage3, ghost.u32(D::deviceUsage));
  EXPECT_EQ(0u, ghost.u32(D::arrayHandle));
  // Only the low byte of the bus number reaches the address: 0xFFFF becomes 0xFF, giving 0xFF00.
  // No port matches it, so the port handle below is 0.
  EXPECT_EQ(0xFFu << 8, ghost.u32(D::deviceAddress));
  EXPECT_EQ(0u, ghost.u32(D::deviceFlags));
  EXPECT_EQ(0u, ghost.u32(D::portHandle));
}

TEST(RecordsFields, CnGVolumeAndMemberPosition) {
  ASSERT_TRUE(dm::useScenario("dm_values.json"));
  Quor q;
  Record copy = read(q, "Copy");
  EXPECT_EQ(QuorRecord::RaidLevelCode::CnG, copy.u32(D::raidLevelCode));
  EXPECT_EQ(QuorRecord::SyncOption::OptionBit11, copy.u32(D::syncOption));
  // Migration word 0x0101: first byte 1 gives 2; second byte 1 with no volume state makes 8192.
  EXPECT_EQ(QuorRecord::MigrationState::State1, copy.u32(D::migrationState));
  // A volume state of 0 by itself reads as Normal, as in VolumeSection; here the migration word's
  // second byte decides the status instead.
  EXPECT_EQ(QuorRecord::VolumeStatus::CnGPending, copy.u32(D::volumeStatus));
  EXPECT_EQ(handleOf(q, "Array_0001"), copy.u32(D::volumeArrayHandle));

  // The volume's configuration row names member position 0: its first member carries the flag.
  EXPECT_EQ(QuorRecord::DeviceFlag::MemberAtPosition, read(q, "D3SERIAL").u32(D::deviceFlags) &
                                                          QuorRecord::DeviceFlag::MemberAtPosition);
  // The flag is masked out because a disk may carry others, such as Ncq, which do not matter here.
  EXPECT_EQ(0u, read(q, "D4SERIAL").u32(D::deviceFlags) & QuorRecord::DeviceFlag::MemberAtPosition);
  EXPECT_EQ(0u, read(q, "D1SERIAL").u32(D::deviceFlags) & QuorRecord::DeviceFlag::MemberAtPosition);
}

// A mirror with a synchronisation option (migration word 2) whose first member is missing, and a
// disk of driver usage 2 whose serial shares that member's first 14 characters: the two rows of
// one disk being synchronised.
TEST(RecordsFields, SynchronisationAdjustment) {
  ASSERT_TRUE(dm::useScenario("dm_sync.json"));
  Quor q;
  // The two serials share the 14 characters SYNCDISK000000 and differ only in the last two, 1X and
  // 2Y, which is enough for the rows to be paired.
  Record target = read(q, "SYNCDISK0000001X");
  EXPECT_EQ(QuorRecord::DeviceUsage::SyncTarget, target.u32(D::deviceUsage));
  EXPECT_EQ(QuorRecord::DeviceState::NoCondition, target.u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceFlag::MemberAtPosition, target.u32(D::deviceFlags) & QuorRecord::DeviceFlag::MemberAtPosition);

  Record source = read(q, "SYNCDISK0000002Y");
  EXPECT_EQ(QuorKind::RaidDisk, source.u32(D::objectKind));
  EXPECT_EQ(QuorRecord::DeviceUsage::SyncSource, source.u32(D::deviceUsage));
  EXPECT_EQ(QuorRecord::DeviceState::Bit4Clear, source.u32(D::deviceState));
  // Both rows of the pair carry the position flag, so counting flagged disks would count this one
  // member twice.
  EXPECT_EQ(QuorRecord::DeviceFlag::MemberAtPosition, source.u32(D::deviceFlags) & QuorRecord::DeviceFlag::MemberAtPosition);

  // The other member is an ordinary member at another position.
  Record other = read(q, "SYNCMEMBERC");
  EXPECT_EQ(QuorRecord::DeviceUsage::Usage0, other.u32(D::deviceUsage));
  EXPECT_EQ(0u, other.u32(D::deviceFlags) & QuorRecord::DeviceFlag::MemberAtPosition);
}

// A driver value with no public counterpart refuses only the record that holds it, each kind with
// its own error. The object keeps its handle, and other records of this scenario are still
// readable, as the tests above show.
TEST(RecordsFields, DriverValuesWithoutPublicValuesAreRefused) {
  ASSERT_TRUE(dm::useScenario("dm_values.json"));
  Quor q;
  Record r = dm::device(q, handleOf(q, "Odd"));  // volume state 13
  EXPECT_EQ(Quor::UnknownVolumeState, r.result);
  EXPECT_EQ(0xA5, r.bytes[4]) << "a refused record leaves the caller's buffer alone";
  EXPECT_EQ(Quor::UnknownDiskUsage, dm::device(q, handleOf(q, "D0SERIAL")).result);  // usage 9
}

TEST(RecordsFields, NonRaidDisk) {
  ASSERT_TRUE(dm::useScenario("dm_ahci.json"));
  Quor q;
  Record r = read(q, "AH2SERIAL");
  EXPECT_EQ(QuorKind::Disk, r.u32(D::objectKind));
  EXPECT_EQ(1u, r.u32(D::standalone));
  EXPECT_EQ("NCQ DISK", r.text(D::modelName, W::modelName));
  EXPECT_EQ(QuorRecord::DeviceState::NoCondition, r.u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceUsage::NoRaid, r.u32(D::deviceUsage));
  EXPECT_EQ(0u, r.u32(D::arrayHandle));
  EXPECT_EQ(3906u, r.u32(D::capacityMb));
  EXPECT_EQ(2u << 8, r.u32(D::deviceAddress));
  EXPECT_EQ(QuorRecord::DeviceFlag::Ncq, r.u32(D::deviceFlags));
  // 16 here against 32 in the default topology: the depth is the device's own and not a constant
  // tied to the Ncq flag.
  EXPECT_EQ(16u, r.u32(D::queueDepth));
  EXPECT_FALSE(r.zero(D::identifyData, D::identifyData + W::identifyData));
  EXPECT_EQ(handleOf(q, "Port 2"), r.u32(D::portHandle));

  Record s = dm::system(q);
  ASSERT_EQ(Quor::Success, s.result);
  // PCI subclass 6 is a SATA controller and 4 a RAID controller; the default topology reports 4.
  EXPECT_EQ(6u, s.u8(S::pciSubClass));
  // Both mode flags are tested in one mask, so either of them being set fails.
  EXPECT_EQ(0u, s.u32(S::systemFlags) & (QuorRecord::SystemFlag::RaidMode | QuorRecord::SystemFlag::RaidModeToo));
  EXPECT_TRUE(s.zero(S::record0Version, S::record0Version + 16)) << "record 0 only in RAID mode";
}

// (The SMART data itself comes through the physical-drive paths, which the simulator module does
// not have; the kernel-path tests check it.)
TEST(RecordsFields, SmartEventOfARaidDiskIsTheSmartAlarmState) {
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  // Without the response cache each read reaches the simulator. With it, the read after the
  // control command could be served from answers up to 1.5 s old and miss the alarm.
  Quor q(true);
  ASSERT_EQ(QuorRecord::DeviceState::NoCondition, read(q, "HD1T7A90215").u32(D::deviceState));
  ASSERT_EQ(0, sim.control("smart 3 on"));
  // No poll has to pass first: the alarm of a RAID disk comes with the driver's disk row, whereas
  // a disk outside RAID mode waits for the polling timer.
  EXPECT_EQ(QuorRecord::DeviceState::SmartAlarm, read(q, "HD1T7A90215").u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceState::NoCondition, read(q, "HD1T5B40388").u32(D::deviceState));
}

// Outside RAID mode no disk row carries the alarm: the miniport's SMART poll does, as for an
// ATAPI device, and the enumeration's state filter finds the disk by it.
TEST(RecordsFields, SmartAlarmOfADiskOutsideRaidMode) {
  // The disk fails from the start in this scenario, and the test pumps no messages, so the alarm
  // has to be known without waiting for a timer tick.
  ASSERT_TRUE(dm::useScenario("dm_ahci_smart.json"));
  Quor q;
  Record failing = read(q, "AH0FAILING");
  EXPECT_EQ(QuorRecord::DeviceState::SmartAlarm, failing.u32(D::deviceState));
  EXPECT_EQ(QuorRecord::DeviceUsage::NoRaid, failing.u32(D::deviceUsage));
  EXPECT_EQ(QuorRecord::DeviceState::NoCondition, read(q, "AH2SERIAL").u32(D::deviceState));
  // The whole list is compared, so the filter must return the failing disk alone, without healthy
  // disks or ports.
  EXPECT_EQ(std::vector<uint32_t>{handleOf(q, "AH0FAILING")},
            dm::handles(q, QuorKind::All, 0, QuorRecord::DeviceState::SmartAlarm));
}

TEST(RecordsFields, OlderDeclaredSizesReceiveTheLeadingPart) {
  Quor q;
  uint32_t volume = handleOf(q, "Mirror");
  Record v814 = dm::device(q, volume, 814);
  ASSERT_EQ(Quor::Success, v814.result);
  // The size field tells the full record size even to a caller that declared less, so it must not
  // be taken as the number of bytes written.
  EXPECT_EQ(1382u, v814.u32(D::recordSize));
  EXPECT_EQ(volume, v814.u32(D::handle));
  EXPECT_EQ(QuorKind::Volume, v814.u32(D::objectKind));
  EXPECT_TRUE(v814.zero(16, 814)) << "a volume read at 814 holds only its header";
  // 0xA5 is what the test's buffer holds before the call. Finding it from 814 to the end proves
  // that nothing is written past the declared size.
  for (uint32_t i = 814; i < D::Size; ++i) ASSERT_EQ(0xA5, v814.bytes[i]) << i;

  uint32_t disk = handleOf(q, "HD1T7A90215");
  Record full = dm::device(q, disk);
  // For a disk the shorter forms are an exact prefix of the full record, size field included, and
  // the first byte after the prefix is untouched.
  for (uint32_t declared : {850u, 862u}) {
    SCOPED_TRACE(declared);
    Record part = dm::device(q, disk, declared);
    ASSERT_EQ(Quor::Success, part.result);
    EXPECT_TRUE(std::equal(full.bytes.begin(), full.bytes.begin() + declared, part.bytes.begin()));
    EXPECT_EQ(0xA5, part.bytes[declared]);
  }
  // A declared size must be one of the known ones; 1000 is refused although it is larger than 862
  // and smaller than the full record.
  EXPECT_EQ(Quor::UnsupportedTableSize, dm::device(q, disk, 1000).result);
}

TEST(RecordsFields, SystemRecordOfTheDefaultTopology) {
  Quor q;
  Record r = dm::system(q);
  ASSERT_EQ(Quor::Success, r.result);
  // Any two of these sets differ in the third or fourth number, so a record placed in the wrong
  // slot is noticed.
  const uint32_t record1[4] = {7, 0, 2, 1012}, record0[4] = {7, 0, 0, 1008}, library[4] = {7, 0, 0, 1012};
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(record1[k], r.u32(S::record1Version + 4 * k)) << k;
    EXPECT_EQ(record0[k], r.u32(S::record0Version + 4 * k)) << k;
    EXPECT_EQ(library[k], r.u32(S::libraryVersion + 4 * k)) << k;
  }
  // These three ranges are the gaps between fields; a field that moves or grows into one of them
  // shows up here.
  EXPECT_TRUE(r.zero(20, 30));
  EXPECT_TRUE(r.zero(46, 56));
  EXPECT_TRUE(r.zero(72, 98));
  EXPECT_EQ(0xE1D0u, r.u16(S::pciVendorId));
  EXPECT_EQ(0x5A50u, r.u16(S::pciDeviceId));
  EXPECT_EQ(0x0A55u, r.u16(S::pciSubsystemId));
  EXPECT_EQ(5u, r.u8(S::pciRevisionId));
  EXPECT_EQ(4u, r.u8(S::pciSubClass));
  EXPECT_EQ(0xE1D0u, r.u16(S::pciSubsystemVendorId));
  EXPECT_EQ(6u, r.u32(S::maxMembersLimit));
  EXPECT_EQ(6u, r.u32(S::secondLimit));
  EXPECT_EQ(2u, r.u32(S::volumesPerArrayLimit));
  EXPECT_EQ(4u, r.u32(S::thirdLimit));
  // A driver, RAID mode twice, the three limit agreements, the simulator, enclosure management.
  EXPECT_EQ(0xFFu, r.u32(S::systemFlags));
  // Ports 0, 1, 3, 4 and 6 have a device, and the empty hot-plug port 7 counts too; ports 2 and 5
  // do not.
  EXPECT_EQ(6u, r.u32(S::portCount));
}

TEST(RecordsFields, RaidLevelRecords) {
  Quor q;
  struct Expected {
    uint32_t bit, minDisks, maxDisks, stripKb, domains;
    const char* name;
    uint32_t targets, extra, flags, stripMask;
  } levels[] = {
      // the combined version record supports bits 0, 1, 2 and 4 (the controller preset has 0x17)
      {0, 2, 6, 64, 1, "0", 0x11, 0x10, QuorRecord::LevelFlag::Supported | QuorRecord::LevelFlag::SeveralStrips, 126},
      {1, 2, 2, 32, 2, "1", 0x13, 0x10, QuorRecord::LevelFlag::Supported, 32},
      {2, 4, 6, 32, 2, "10", 0x14, 0,
       QuorRecord::LevelFlag::Supported | QuorRecord::LevelFlag::EvenCount | QuorRecord::LevelFlag::SeveralStrips, 62},
  };
  for (const Expected& e : levels) {
    SCOPED_TRACE(e.bit);
    // The key is the bit's index, not a mask: 2 asks for level "10".
    Record r = dm::raidLevel(q, e.bit);
    ASSERT_EQ(Quor::Success, r.result);
    EXPECT_EQ(L::Size, r.u32(L::recordSize));
    EXPECT_EQ(e.minDisks, r.u32(L::minDisks));
    EXPECT_EQ(e.maxDisks, r.u32(L::maxDisks));
    EXPECT_EQ(e.stripKb, r.u32(L::defaultStripKb));
    EXPECT_EQ(e.domains, r.u32(L::domains));
    EXPECT_EQ(e.name, r.text(L::levelName, W::levelName));
    // Everything from the end of the name to the next field must be zero; for "10" the check
    // begins two bytes into the name field.
    EXPECT_TRUE(r.zero(L::levelName + static_cast<uint32_t>(std::string(e.name).size()), L::migrationTargets));
    EXPECT_EQ(e.targets, r.u32(L::migrationTargets));
    EXPECT_EQ(e.extra, r.u32(L::migrationExtra));
    EXPECT_EQ(e.flags, r.u32(L::levelFlags));
    // In each row the default strip is the highest bit of the mask: 126 is 64+32+16+8+4+2 with
    // default 64, and 62 stops at 32. Level "1" has the single bit 32 and therefore no
    // SeveralStrips flag.
    EXPECT_EQ(e.stripMask, r.u32(L::stripMask));
  }
  // Bits 3 and 5 are levels the combined version record leaves out. The large values must get the
  // same answer, so the index needs a range check before any shift: shifting a 32-bit value by 32
  // or more is undefined in C++.
  for (uint32_t unsupported : {3u, 5u, 6u, 10u, 11u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Quor::RaidLevelNotSupported, dm::raidLevel(q, unsupported).result) << unsupported;
  }
}

}  // namespace
