// The device inventory against a fake controller on \\.\Scsi0:: device records from identify data,
// the lookups, the controller records, the two SATA checksums and the SMART polling timer.
#include <gtest/gtest.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Shared/textChecksum.h"
#include "support/mportFake.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "src/mport.h"

using mportFake::Controller;
using mportFake::Identify;

namespace {

// Set in the controller's CAP word, next to the low five bits that hold the port count minus one.
// With it a port's bitmap may name several devices, so the device count can exceed the port count.
constexpr uint32_t kPortMultiplier = 1u << 17;

// Expected values pass through the library's own textChecksum with seed 0, so these tests pin the
// exact text that is summed, its fields, order and separators, and not the algorithm.
uint32_t checksum(const std::string& text) { return textChecksum(text.c_str(), 0); }

// Alternative serials are compared as text: upper-case hex digits without prefix or leading zeros,
// so 0x0A5 has to read "A5".
std::string hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof(text), "%X", value);
  return text;
}

// Base of the inventory tests: a fake controller with four ports and no devices. The port map is
// static state shared by all Mport objects, so TearDown releases it to keep one test's map out of
// the next. The fake is attached only after resetAll, which detaches every device.
class MportWire : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    mportFake::enableLog();
    fake.attach();
    fake.cap = 3;     // 4 ports
    // All four bits are set, so port index and HBA port are the same number unless a test puts a
    // hole into PI.
    fake.pi = 0x0F;
  }
  void TearDown() override { MportInterface::releaseInterface(); }

  Controller fake;
};

// The worked example: DISK A, firmware 1.0, serial S1 on HBA port 2.
TEST_F(MportWire, DeviceRecordOfAKnownDisk) {
  Identify id;
  id.setText(27, 40, "DISK A");
  id.setText(23, 8, "1.0");
  id.setText(10, 20, "          S1");  // drives right-align their serial
  // 2048 sectors of 512 bytes make one MiB, so this count has to come out as a capacityMB of
  // exactly 1000.
  id.setSectors28(2048 * 1000);
  // Bit 8 of word 76 announces NCQ, and the low five bits of word 75 hold the queue depth minus
  // one: 0x1F is 31, giving the depth of 32 expected below.
  id.setWord(76, 0x0106);
  id.setWord(75, 0x001F);
  mportFake::Device& d = fake.addDevice(2, 0, id);
  d.linkSpeed = 2;
  Mport mp;
  ASSERT_EQ(mp.deviceCount(), 1u);

  MportDeviceRecord r;
  // The non-zero fill exposes any checked field that getDeviceRecord leaves unwritten, such as the
  // path, which must read as an empty string when no physical drive matches.
  std::memset(&r, 0x5A, sizeof(r));
  ASSERT_EQ(mp.getDeviceRecord(&r, 0), 0u);
  EXPECT_STREQ(r.model, "DISK A");
  EXPECT_STREQ(r.firmware, "1.0");
  EXPECT_STREQ(r.serialNumber, "S1");
  EXPECT_EQ(r.hbaPort, 2u);
  EXPECT_EQ(r.linkSpeed, 2u);
  EXPECT_EQ(r.capacityMB, 1000u);
  EXPECT_EQ(r.isAtapi, 0u);
  EXPECT_EQ(r.ncqSupported, 1u);
  EXPECT_EQ(r.queueDepth, 32u);
  EXPECT_EQ(r.smartThresholdExceeded, 0u);
  EXPECT_STREQ(r.physicalDrivePath, "");
  // The alternative serial sums model, firmware, serial, HBA port and ATAPI flag joined by bars.
  // The port is part of it, so the same disk gets another alternative serial after it moves to
  // another port.
  EXPECT_STREQ(r.altSerialNumber, hex(checksum("DISK A|1.0|S1|2|0")).c_str());
  // The fake's SMART data: byte i is i + the HBA port.
  EXPECT_EQ(r.smartData[0], 2);
  // 511 + 2 is 513, which wraps to 1 in a byte. The added 2 also proves that the SMART request was
  // addressed to HBA port 2.
  EXPECT_EQ(r.smartData[511], static_cast<uint8_t>(511 + 2));

  // Each device adds "model/firmware/serial/port|" to the configuration text. The state text puts
  // the SMART alarm flag before the closing bar, so an alarm changes only the state checksum.
  EXPECT_EQ(mp.getSataCrc(), checksum("DISK A/1.0/S1/2|"));
  EXPECT_EQ(mp.getSataStateCrc(), checksum("DISK A/1.0/S1/2/0|"));
}

TEST_F(MportWire, IdentifyTextsEndAtZeroAndLoseTheirPadding) {
  Identify id;
  id.setText(27, 40, " \tMODEL X");
  id.setText(23, 8, "FW", '\0');
  // With all 20 characters used, the field holds neither padding nor a terminator. The reader has
  // to stop at the field's length, and the record needs room for 20 characters and the closing
  // zero.
  std::string serial(20, 'Z');  // a text that fills its whole field
  id.setText(10, 20, serial);
  // Five words are ten characters: blank, tab, the seven of "MODEL X" and one blank of padding.
  // The zero then ends the text ahead of the remaining padding, and trimming must still remove the
  // blanks on both sides.
  id.setWord(27 + 5, 0);        // the model ends after " \tMODEL X "
  fake.addDevice(0, 0, id);
  Mport mp;
  MportDeviceRecord r;
  ASSERT_EQ(mp.getDeviceRecord(&r, 0), 0u);
  EXPECT_STREQ(r.model, "MODEL X");
  EXPECT_STREQ(r.firmware, "FW");
  EXPECT_STREQ(r.serialNumber, serial.c_str());
  EXPECT_EQ(mp.getDeviceRecord(&r, -1), 1u);
}

TEST_F(MportWire, CapacityQueueingAndAtapi) {
  struct Case {
    const char* name;
    uint16_t word0;
    uint32_t sectors28;
    // Bit 10 (0x0400) says in word 83 that 48-bit addressing is supported and in word 86 that it
    // is enabled. Both are needed before words 100-103 count; otherwise the 28-bit count is used.
    uint16_t w83, w86;
    uint64_t sectors48;
    uint16_t w75, w76;
    uint32_t capacityMB, isAtapi, ncq, depth;
  };
  // Capacity is the sector count divided by 2048, rounded down: 0x00200000 gives 1024, 0x0FFFFFFF
  // gives 131071, and 5860533167 gives 2861588 with 943 sectors left over. The ATAPI row carries
  // valid sector counts and NCQ words, yet must report zero for capacity, NCQ and depth. A word 76
  // of all ones counts as no data, although its bit 8 is set.
  const Case cases[] = {
      {"28-bit", 0x0040, 0x00200000, 0, 0, 0, 0, 0, 1024, 0, 0, 0},
      {"48-bit", 0x0040, 0x0FFFFFFF, 0x0400, 0x0400, 5860533167ull, 0, 0, 2861588, 0, 0, 0},
      {"48-bit not enabled", 0x0040, 0x0FFFFFFF, 0x0400, 0, 5860533167ull, 0, 0, 131071, 0, 0, 0},
      {"48-bit not supported", 0x0040, 0x0FFFFFFF, 0, 0x0400, 5860533167ull, 0, 0, 131071, 0, 0, 0},
      // Words 100-103 are the count of sectors, not the highest address: one sector short of a
      // whole MiB stays below it.
      {"48-bit count 2047 modulo 2048", 0x0040, 0x0FFFFFFF, 0x0400, 0x0400, 1000 * 2048ull + 2047, 0, 0, 1000, 0, 0, 0},
      // 2^43 sectors plus 5 MiB: 2^32 + 5 MiB, kept to its low 32 bits.
      {"beyond 32 bits of MiB", 0x0040, 0x0FFFFFFF, 0x0400, 0x0400, (1ull << 43) + 5 * 2048, 0, 0, 5, 0, 0, 0},
      // Bit 15 of word 0 is set, yet 0x848A is the CompactFlash signature of an ATA disk.
      {"CompactFlash", 0x848A, 0x003D0F00, 0, 0, 0, 0, 0, 1953, 0, 0, 0},
      {"NCQ depth", 0x0040, 0, 0, 0, 0, 0x0007, 0x0100, 0, 0, 1, 8},
      {"NCQ word all ones", 0x0040, 0, 0, 0, 0, 0x001F, 0xFFFF, 0, 0, 0, 0},
      {"NCQ bit clear", 0x0040, 0, 0, 0, 0, 0x001F, 0x0006, 0, 0, 0, 0},
      {"ATAPI", 0x85C0, 0x0FFFFFFF, 0x0400, 0x0400, 5860533167ull, 0x001F, 0x0100, 0, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MportInterface::releaseInterface();
    Identify id = Identify::disk("M", "F", "S");
    id.setWord(0, c.word0);
    id.setSectors28(c.sectors28);
    id.setWord(83, c.w83);
    id.setWord(86, c.w86);
    id.setSectors48(c.sectors48);
    id.setWord(75, c.w75);
    id.setWord(76, c.w76);
    // Both the devices and the bitmaps are cleared, so that the one disk on port 1 is device index
    // 0 in every case.
    fake.devices.clear();
    fake.bitmaps.clear();
    fake.addDevice(1, 0, id);
    Mport mp;
    MportDeviceRecord r;
    ASSERT_EQ(mp.getDeviceRecord(&r, 0), 0u);
    EXPECT_EQ(r.capacityMB, c.capacityMB);
    EXPECT_EQ(r.isAtapi, c.isAtapi);
    EXPECT_EQ(r.ncqSupported, c.ncq);
    EXPECT_EQ(r.queueDepth, c.depth);
    EXPECT_STREQ(r.altSerialNumber, hex(checksum("M|F|S|1|" + std::to_string(c.isAtapi))).c_str());
  }
}

// A device that stops answering drops out of both checksums and comes back with them.
TEST_F(MportWire, ChecksumsLeaveOutDevicesThatDoNotAnswer) {
  fake.addDevice(0, 0, Identify::disk("DISK A", "1.0", "S1"));
  mportFake::Device& b = fake.addDevice(3, 0, Identify::disk("DISK B", "2.0", "S2"));
  Mport mp;
  // Devices follow each other in index order, and the bar after each entry is the only separator.
  // Leaving a device out therefore gives the same text as if it had never been there.
  const uint32_t both = checksum("DISK A/1.0/S1/0|DISK B/2.0/S2/3|");
  const uint32_t bothState = checksum("DISK A/1.0/S1/0/0|DISK B/2.0/S2/3/0|");
  EXPECT_EQ(mp.getSataCrc(), both);
  EXPECT_EQ(mp.getSataStateCrc(), bothState);
  osTest::takeDebugOutput();

  b.identifyFails = true;
  EXPECT_EQ(mp.getSataCrc(), checksum("DISK A/1.0/S1/0|"));
  EXPECT_EQ(mp.getSataStateCrc(), checksum("DISK A/1.0/S1/0/0|"));
  std::vector<std::string> logged = mportFake::records("mport");
  // One record comes from each of the two checksum calls, since each reads the identify data for
  // itself.
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[0], "WARNING - Failed to get identify data for device #1");

  b.identifyFails = false;
  // Identify data alone is not enough: a device whose drive info request fails is left out as a
  // whole, not summed with a missing port.
  b.driveInfoFails = true;
  EXPECT_EQ(mp.getSataCrc(), checksum("DISK A/1.0/S1/0|"));
  EXPECT_EQ(mportFake::records("mport")[0], "WARNING - Failed to get drive info for device #1");

  b.driveInfoFails = false;
  EXPECT_EQ(mp.getSataCrc(), both);
  EXPECT_EQ(mp.getSataStateCrc(), bothState);

  // Moving a disk to another port changes the configuration checksum.
  fake.bitmaps.erase(3);
  // No new Mport is built here, so the expected port 2 can only appear if getSataCrc works from
  // the changed bitmaps and not from the map that the constructor found.
  fake.addDevice(2, 0, Identify::disk("DISK B", "2.0", "S2"));
  EXPECT_EQ(mp.getSataCrc(), checksum("DISK A/1.0/S1/0|DISK B/2.0/S2/2|"));
}

TEST_F(MportWire, FindersAndTheirRecords) {
  fake.addDevice(0, 0, Identify::disk("DISK A", "1.0", "S1"));
  fake.addDevice(2, 0, Identify::disk("DISK B", "2.0", "SERIAL-B"));
  Mport mp;
  MportDeviceRecord b;
  ASSERT_EQ(mp.getDeviceRecord(&b, 1), 0u);

  // An address carries the port in its top byte, so port 2 is 0x02000000. The finders return a
  // device index, which is 1 here because port 1 is empty and takes no index.
  EXPECT_EQ(mp.findDeviceByAddress(2u << 24), 1);
  EXPECT_EQ(mp.findDeviceBySerial("SERIAL-B"), 1);
  EXPECT_EQ(mp.findDeviceByAltSerial(b.altSerialNumber), 1);
  // Port 0 gives the address 0, a valid answer. Callers must compare with kNoDeviceAddress to
  // detect a failure and not test for zero.
  EXPECT_EQ(mp.getDeviceAddress("S1"), 0u);
  EXPECT_EQ(mp.getDeviceAddress("SERIAL-B"), 2u << 24);
  osTest::takeDebugOutput();

  EXPECT_EQ(mp.findDeviceByAddress(0x01000000), -1);
  EXPECT_EQ(mp.findDeviceBySerial("NOPE"), -1);
  EXPECT_EQ(mp.findDeviceByAltSerial("ABC"), -1);
  EXPECT_EQ(mp.getDeviceAddress("NOPE"), kNoDeviceAddress);
  // A miss by alternative serial is logged as INFO, the other misses as WARNING. getDeviceAddress
  // adds no record of its own when the serial is not found.
  EXPECT_EQ(mportFake::records("mport"),
            (std::vector<std::string>{"WARNING - Failed to find device index for device with scsi id 0x01000000",
                                      "WARNING - Failed to find device index for device NOPE",
                                      "INFO - Failed to find device index for device using ALT serial no 'ABC'",
                                      "WARNING - Failed to find device index for device NOPE"}));

  // Found by its serial, then unreadable when its record is built again.
  fake.device(0).identifyAnswersLeft = 1;
  // The search by serial uses up the one identify answer, and building the record needs another,
  // so a serial that was found can still end in kNoDeviceAddress.
  EXPECT_EQ(mp.getDeviceAddress("S1"), kNoDeviceAddress);
  EXPECT_EQ(mportFake::records("mport"),
            (std::vector<std::string>{"WARNING - Failed to get identify data for device #0",
                                      "ASSERT - Able to get index, but not the table for S1?"}));
}

// A disk whose identify data holds no serial goes by its alternative serial, as an ATAPI device
// does; a blank serial names no device, not even one that reports none.
TEST_F(MportWire, ADiskWithoutASerialGoesByItsAlternativeSerial) {
  fake.addDevice(0, 0, Identify::disk("CF CARD", "C1", ""));
  Identify optical = Identify::disk("DVD", "D1", "");
  optical.setWord(0, 0x85C0);
  fake.addDevice(1, 0, optical);
  fake.addDevice(2, 0, Identify::disk("DISK", "1.0", "S2"));
  Mport mp;
  MportDeviceRecord card, dvd, disk;
  ASSERT_EQ(mp.getDeviceRecord(&card, 0), 0u);
  ASSERT_EQ(mp.getDeviceRecord(&dvd, 1), 0u);
  ASSERT_EQ(mp.getDeviceRecord(&disk, 2), 0u);
  EXPECT_STREQ(card.serialNumber, "");
  // The empty serial keeps its place between two bars; without them the text, and so the name of
  // the card, would be different.
  EXPECT_STREQ(card.altSerialNumber, hex(checksum("CF CARD|C1||0|0")).c_str());
  EXPECT_STREQ(Mport::nameOf(card), card.altSerialNumber);
  EXPECT_STREQ(Mport::nameOf(dvd), dvd.altSerialNumber);
  EXPECT_STREQ(Mport::nameOf(disk), "S2");

  // findDeviceBySerial accepts the name that nameOf gives a disk, so a disk without a serial can
  // be found by the same call as any other.
  EXPECT_EQ(mp.findDeviceBySerial(card.altSerialNumber), 0);
  EXPECT_EQ(mp.getDeviceAddress(card.altSerialNumber), 0u);
  EXPECT_EQ(mp.findDeviceBySerial(dvd.altSerialNumber), -1) << "an ATAPI device is no disk";
  EXPECT_EQ(mp.findDeviceBySerial(""), -1);
  EXPECT_EQ(mp.findDeviceBySerial("S2"), 2);
}

TEST_F(MportWire, NoDevices) {
  Mport mp;
  EXPECT_EQ(mp.deviceCount(), 0u);
  // With no device the summed text is empty, and the checksum of that is the seed, 0.
  EXPECT_EQ(mp.getSataCrc(), 0u);
  EXPECT_EQ(mp.getSataStateCrc(), 0u);
  EXPECT_EQ(mp.findDeviceBySerial("S1"), -1);
  EXPECT_EQ(mp.findDeviceByAddress(0), -1);
  EXPECT_EQ(mp.findDeviceByAltSerial("1"), -1);
  // One record comes from each of the three finders. The scan that found nothing and the two
  // checksums write none, as an empty controller is not a failure.
  EXPECT_EQ(mportFake::records("mport").size(), 3u);
}

TEST_F(MportWire, PciIdentityReadInOrderUntilTheFirstFailure) {
  // The index of a word is half its offset in configuration space: 0x0104 at index 5 is read at
  // offset 10, and the last two words sit at offsets 44 and 46.
  const uint16_t words[] = {0xE1D0, 0x5A50, 0, 0, 0x0005, 0x0104, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                            0,      0,      0, 0, 0,      0,      0xE1D0, 0x0A55};
  std::memcpy(fake.pciConfig, words, sizeof(words));
  Mport mp;
  fake.takeRequests();
  PciInfo info;
  ASSERT_EQ(mp.getPciInfo(&info), 0u);
  std::vector<uint16_t> offsets;
  // A PCI request carries the wanted offset as a 16-bit value at byte 28, right after the 28-byte
  // header.
  for (const mportFake::Request& r : fake.takeRequests()) offsets.push_back(le::get16(r.bytes.data(), 28));
  EXPECT_EQ(offsets, (std::vector<uint16_t>{0, 2, 10, 46, 44, 8}));
  EXPECT_EQ(info.vendorId, 0xE1D0);
  EXPECT_EQ(info.deviceId, 0x5A50);
  EXPECT_EQ(info.classWord, 0x0104);
  EXPECT_EQ(info.subsystemId, 0x0A55);
  EXPECT_EQ(info.subsystemVendorId, 0xE1D0);
  EXPECT_EQ(info.revisionWord, 0x0005);
  osTest::takeDebugOutput();

  // Offset 10 is the third read, so the first two fields are filled and the rest are zero. They
  // held values from the successful call, which shows that getPciInfo clears the record before it
  // starts reading.
  fake.failingPciOffsets = {10};
  EXPECT_NE(mp.getPciInfo(&info), 0u);
  EXPECT_EQ(info.vendorId, 0xE1D0);
  EXPECT_EQ(info.deviceId, 0x5A50);
  EXPECT_EQ(info.classWord, 0);
  EXPECT_EQ(info.subsystemId, 0);
  EXPECT_EQ(info.subsystemVendorId, 0);
  EXPECT_EQ(info.revisionWord, 0);
  EXPECT_EQ(mportFake::records("mport"), std::vector<std::string>{"ASSERT - Failed to get sub class code"});
  fake.failingPciOffsets = {2};
  EXPECT_NE(mp.getPciInfo(&info), 0u);
  EXPECT_EQ(info.vendorId, 0xE1D0);
  EXPECT_EQ(info.deviceId, 0);
  EXPECT_EQ(mportFake::records("mport"), std::vector<std::string>{"ASSERT - Failed to get Vendor ID"});
}

TEST_F(MportWire, PortInfoAndPortCapsRecord) {
  fake.cap = 0x40 | 7;
  // 0xDB has bits 0, 1, 3, 4, 6 and 7 set. portCount is the number of those bits, 6, and not the 8
  // that the low bits of CAP allow; port index 5 is HBA port 7.
  fake.pi = 0xDB;
  fake.addDevice(2, 0, Identify::disk("M", "F", "S"));  // port index 2 is HBA port 3
  fake.portCaps[2] = 1u << 21 | 1u << 18 | 1u << 20;
  fake.portCaps[5] = 1u << 17 | 1u << 19;  // HBA port 7
  Mport mp;
  PortInfo info{};
  ASSERT_EQ(mp.getPortInfo(&info), 0u);
  EXPECT_EQ(info.portCount, 6u);
  EXPECT_EQ(info.pi, 0xDBu);
  EXPECT_EQ(info.enclosureManagement, 1);

  PortCapsRecord record;
  // The fill shows which bytes getPortCapsRecord writes: bytes 6 and 7 keep 0x77, byte 1 tells
  // whether a device is present, and byte 11 holds the HBA port.
  std::memset(record.bytes, 0x77, sizeof(record.bytes));
  ASSERT_EQ(mp.getPortCapsRecord(&record, 3), 0u);
  EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + 12),
            (std::vector<uint8_t>{1, 1, 0, 1, 0, 1, 0x77, 0x77, 0, 0, 0, 3}));
  ASSERT_EQ(mp.getPortCapsRecord(&record, 7), 0u);
  EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + 12),
            (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 0x77, 0x77, 0, 0, 0, 7}));

  // A device that cannot be read during the presence search is only not present.
  fake.device(2).identifyFails = true;
  ASSERT_EQ(mp.getPortCapsRecord(&record, 3), 0u);
  EXPECT_EQ(record.bytes[1], 0);

  // No capabilities for HBA port 0: the record stays as it was.
  std::memset(record.bytes, 0x77, sizeof(record.bytes));
  EXPECT_NE(mp.getPortCapsRecord(&record, 0), 0u);
  EXPECT_EQ(std::vector<uint8_t>(record.bytes, record.bytes + 12), std::vector<uint8_t>(12, 0x77));

  osTest::takeDebugOutput();
  fake.failingCodes = {0x80000A00};
  info = PortInfo{9, 9, 9};
  EXPECT_NE(mp.getPortInfo(&info), 0u);
  EXPECT_EQ(info.pi, 9u);
  std::vector<std::string> logged = mportFake::records("mport");
  EXPECT_EQ(logged, std::vector<std::string>{"WARNING - Failed to get port info"});
}

TEST_F(MportWire, ObjectCountReleasesTheStateWithTheLastObject) {
  fake.addDevice(0, 0, Identify::disk("M", "F", "S"));
  {
    Mport first;
    EXPECT_EQ(Mport::objectCount(), 1);
    {
      Mport second;
      EXPECT_EQ(Mport::objectCount(), 2);
    }
    // The map outlives the second object, because only the release of the last one drops the
    // shared state.
    EXPECT_EQ(MportInterface::mapEntryCount(), 1u);
    EXPECT_TRUE(first.isDriverLoaded());
  }
  EXPECT_EQ(Mport::objectCount(), 0);
  EXPECT_EQ(MportInterface::mapEntryCount(), 0u);
  EXPECT_EQ(MportInterface::portCount(), 0u);
  std::vector<std::string> logged = mportFake::records("mport");
  EXPECT_EQ(logged, (std::vector<std::string>{"INFO - MPORT REFCOUNT: 1", "INFO - MPORT REFCOUNT: 0"}));

  fake.failingCodes = {0x80000A00};
  // A failed scan does not stop construction: the object exists with no devices, and the record is
  // the only sign of the cause.
  Mport failing;
  EXPECT_EQ(failing.deviceCount(), 0u);
  EXPECT_EQ(mportFake::records("mport"),
            std::vector<std::string>{"WARNING - Failed to scan miniport for devices or driver not loaded"});
}

// The kernel path: the disk class driver's drive whose identity matches, searched from 0 to 31.
TEST_F(MportWire, PhysicalDrivePathByIdentity) {
  Identify a = Identify::disk("DISK A", "1.0", "S1");
  fake.addDevice(0, 0, a);
  // Same model and firmware as the wanted disk but another serial, so a match on less than the
  // full identity would stop at drive 1.
  Identify other = Identify::disk("DISK A", "1.0", "S2");
  fake.attachPhysicalDrive(1, other);
  fake.attachPhysicalDrive(30, a);
  Mport mp;
  osTest::takeOpenedPaths();
  MportDeviceRecord r;
  ASSERT_EQ(mp.getDeviceRecord(&r, 0), 0u);
  EXPECT_STREQ(r.physicalDrivePath, "\\\\.\\PHYSICALDRIVE30");
  std::vector<std::string> drives;
  for (const std::string& path : osTest::takeOpenedPaths()) {
    if (path.find("PHYSICALDRIVE") != std::string::npos) drives.push_back(path);
  }
  // Drives 0 to 30 are 31 paths: missing drives do not end the search, a match does.
  ASSERT_EQ(drives.size(), 31u);
  EXPECT_EQ(drives.front(), "\\\\.\\PHYSICALDRIVE0");

  fake.physicalDrives.erase(30);
  osTest::detachDevice("\\\\.\\PHYSICALDRIVE30");
  // The record is built afresh and the search runs again, so a path found earlier is not kept once
  // its drive is gone.
  ASSERT_EQ(mp.getDeviceRecord(&r, 0), 0u);
  EXPECT_STREQ(r.physicalDrivePath, "");
  drives.clear();
  for (const std::string& path : osTest::takeOpenedPaths()) {
    if (path.find("PHYSICALDRIVE") != std::string::npos) drives.push_back(path);
  }
  ASSERT_EQ(drives.size(), 32u);
  EXPECT_EQ(drives.back(), "\\\\.\\PHYSICALDRIVE31");
}

// Adds a disk on each of the four ports and a virtual clock, with which PumpMessages passes whole
// polling periods without waiting.
class SmartPolling : public MportWire {
 protected:
  void SetUp() override {
    MportWire::SetUp();
    osTest::useVirtualClock(true);
    for (uint32_t p = 0; p < 4; ++p) fake.addDevice(p, 0, Identify::disk("DISK", "1", "S" + std::to_string(p)));
  }
  // Counts the SMART status requests since the last time the log was emptied, then empties it, so
  // every other logged request is lost as well.
  size_t polls() {
    size_t n = fake.countControlCode(IOCTL_MP_GET_SMART_STATUS);
    fake.takeRequests();
    return n;
  }
};

TEST_F(SmartPolling, SecondObjectStartsATwoMinuteTimer) {
  Mport first;
  EXPECT_EQ(polls(), 0u);
  EXPECT_FALSE(MportInterface::pollingActive());
  Mport second;
  EXPECT_EQ(polls(), 4u);  // one status request per port
  EXPECT_TRUE(MportInterface::pollingActive());
  EXPECT_EQ(osTest::armedTimers(), 1);

  // Taken before the alarm is raised, as the value to compare with. The state checksum uses the
  // status of the last poll and sends no status request itself.
  uint32_t quiet = second.getSataStateCrc();
  fake.device(1).smartExceeded = 1;
  fake.takeRequests();
  // One millisecond short of two minutes; the next call completes the period and must fire the
  // timer exactly then.
  os::PumpMessages(119999);
  EXPECT_EQ(polls(), 0u);
  EXPECT_EQ(second.getSataStateCrc(), quiet);  // the alarm is seen only after the next poll
  os::PumpMessages(1);
  EXPECT_EQ(polls(), 4u);
  EXPECT_EQ(osTest::armedTimers(), 1);  // killed and armed again
  MportDeviceRecord r;
  ASSERT_EQ(first.getDeviceRecord(&r, 1), 0u);
  EXPECT_EQ(r.smartThresholdExceeded, 1u);
  uint32_t alarmed = first.getSataStateCrc();
  EXPECT_NE(alarmed, quiet);
  EXPECT_EQ(alarmed, checksum("DISK/1/S0/0/0|DISK/1/S1/1/1|DISK/1/S2/2/0|DISK/1/S3/3/0|"));
  EXPECT_EQ(first.getSataCrc(), checksum("DISK/1/S0/0|DISK/1/S1/1|DISK/1/S2/2|DISK/1/S3/3|"));

  os::PumpMessages(120000);
  EXPECT_EQ(polls(), 4u);
}

TEST_F(SmartPolling, ReleaseStopsTheTimerAndTwoNewObjectsArmItAgain) {
  {
    Mport first, second;
    EXPECT_EQ(osTest::armedTimers(), 1);
  }
  EXPECT_EQ(osTest::armedTimers(), 0);
  EXPECT_FALSE(MportInterface::pollingActive());
  uint8_t status = 9;
  // With the state released, the call still succeeds and writes 0 over the 9, so callers need not
  // know whether polling is running.
  EXPECT_EQ(MportInterface::getSmartStatus(0, &status), 0u);
  EXPECT_EQ(status, 0);
  fake.takeRequests();
  os::PumpMessages(240000);
  EXPECT_EQ(polls(), 0u);

  // The object count starts again from zero, so one new object is not enough to arm the timer.
  Mport first;
  EXPECT_EQ(osTest::armedTimers(), 0);
  Mport second;
  EXPECT_EQ(osTest::armedTimers(), 1);
  EXPECT_EQ(polls(), 4u);
}

// The last object released on another thread than the one that armed the timer: that thread cannot
// kill it, so the timer's next run on its own thread kills it and sends nothing at all.
TEST_F(SmartPolling, ATimerLeftByAReleaseOnAnotherThreadRunsOnceAndDoesNothing) {
  auto first = std::make_unique<Mport>();
  auto second = std::make_unique<Mport>();
  ASSERT_EQ(osTest::armedTimers(), 1);
  // The objects go one after the other on the worker, which makes it the thread of the last
  // release. The join ends that release before anything is checked.
  std::thread([&] {
    second.reset();
    first.reset();
  }).join();
  EXPECT_FALSE(MportInterface::pollingActive());
  EXPECT_EQ(osTest::armedTimers(), 1);
  fake.takeRequests();

  os::PumpMessages(120000);
  EXPECT_TRUE(fake.requests().empty()) << "no probe and no poll after the release";
  EXPECT_EQ(osTest::armedTimers(), 0);
  os::PumpMessages(240000);
  EXPECT_TRUE(fake.requests().empty());

  // Polling starts again as after any release, and the new timer polls as usual.
  Mport again, andAgain;
  // Exactly one timer: the leftover one was killed in its single run, so it does not poll beside
  // the new one.
  EXPECT_EQ(osTest::armedTimers(), 1);
  EXPECT_EQ(polls(), 4u);
  os::PumpMessages(120000);
  EXPECT_EQ(polls(), 4u);
}

// Status reads on one thread while the miniport state is set up and released on another: a read
// never sees the bytes of a released buffer (which would hold anything but the polled 0 or 1).
TEST_F(SmartPolling, StatusReadsDuringReleasesSeeOnlyPolledBytes) {
  // Makes 1 a value that a correct read can return, so only values above 1 count as foreign.
  fake.device(2).smartExceeded = 1;
  std::atomic<bool> done{false};
  std::atomic<int> foreign{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (int32_t i = 0; i < 4; ++i) {
        uint8_t status = 0;
        MportInterface::getSmartStatus(i, &status);
        if (status > 1) foreign.fetch_add(1);
      }
    }
  });
  // Each cycle allocates, polls and releases the shared state under the running reader; the loop
  // ends early once a foreign byte has been seen.
  for (int cycle = 0; cycle < 3000 && foreign.load() == 0; ++cycle) {
    { Mport first, second; }
    fake.takeRequests();
  }
  // Has to come before the join, as the reader loops until it sees the flag.
  done.store(true);
  reader.join();
  EXPECT_EQ(foreign.load(), 0);
}

// Indexes at or beyond the port count read 0; failed polls leave 0 and write two records each.
TEST_F(SmartPolling, FailedAndMissingDevicesReadZero) {
  fake.cap = kPortMultiplier | 1;  // 2 ports, port multipliers
  // Port 0 has one device and port 1 has three, so the map holds four entries while the port count
  // is 2. The poll covers indexes 0 and 1 only.
  fake.bitmaps = {{0, 0x0001}, {1, 0x0007}};
  // The copies are made before the flags are set, so the failure below stays with the first device
  // on port 1.
  fake.device(1, 1) = fake.device(1, 0);
  fake.device(1, 2) = fake.device(1, 0);
  fake.device(0).smartExceeded = 1;
  fake.device(1).smartFails = true;
  fake.device(1, 2).smartExceeded = 1;  // device index 3: beyond the port count, never polled
  Mport first, second;
  EXPECT_EQ(polls(), 2u);
  uint8_t status = 0;
  const uint8_t expected[] = {1, 0, 0, 0};
  for (int32_t i = 0; i < 4; ++i) {
    MportInterface::getSmartStatus(i, &status);
    EXPECT_EQ(status, expected[i]) << i;
  }
  std::vector<std::string> logged = mportFake::records("mportInterface");
  // The failed request writes its own record first; the two checked here follow it at the end.
  ASSERT_GE(logged.size(), 3u);
  EXPECT_EQ(logged[logged.size() - 2], "WARNING - TimerProcSmartUpdate() sendSmartStatusCmd failed on device 1.");
  // This poll was started by the second constructor and not by a timer message, so both values are
  // zero.
  EXPECT_EQ(logged.back(), "WARNING - TimerProcSmartUpdate() Data regarding failure: timestamp=0x0 timer=0x0");
}

}  // namespace
