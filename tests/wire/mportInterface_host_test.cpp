// The miniport requests byte for byte against a fake controller on \\.\Scsi0:, the reading of its
// replies, the port map that scan builds, and the failure records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/mportFake.h"
#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "src/mportInterface.h"

using mportFake::Controller;
using mportFake::Identify;
using mportFake::Request;

namespace {

constexpr uint32_t kPortMultiplier = 1u << 17;

std::vector<uint8_t> miniportHeader(uint32_t size, uint32_t control, uint32_t address, uint32_t length) {
  std::vector<uint8_t> b(size, 0);
  le::put32(b.data(), 0, 28);
  std::memcpy(b.data() + 4, "KovarATA", 8);
  le::put32(b.data(), 12, 10);
  le::put32(b.data(), 16, control);
  le::put32(b.data(), 20, address);
  le::put32(b.data(), 24, length);
  return b;
}

std::vector<uint8_t> capabilityRequest(uint32_t size, uint32_t control, uint32_t address, uint32_t sub,
                                       uint32_t dataLength) {
  std::vector<uint8_t> b = miniportHeader(size, control, address, 24);
  le::put32(b.data(), 28, 52);
  le::put32(b.data(), 36, sub);
  le::put32(b.data(), 40, 52);
  le::put32(b.data(), 44, dataLength);
  le::put32(b.data(), 48, 1);
  return b;
}

class MportInterfaceWire : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();  // also detaches every device: the fake attaches again
    mportFake::enableLog();
    fake.attach();
  }
  void TearDown() override { MportInterface::releaseInterface(); }

  // Scans and forgets the requests and records that the scan made.
  void scanned(MportInterface& mi, uint32_t expectedCount) {
    uint32_t count = 0;
    ASSERT_EQ(mi.scan(&count), 0u);
    ASSERT_EQ(count, expectedCount);
    fake.takeRequests();
    osTest::takeDebugOutput();
  }

  std::vector<std::vector<uint8_t>> mapEntries() {
    std::vector<std::vector<uint8_t>> out;
    for (uint32_t i = 0; i < MportInterface::mapEntryCount(); ++i) {
      std::vector<uint8_t> e(8);
      EXPECT_TRUE(MportInterface::copyMapEntry(i, e.data()));
      out.push_back(e);
    }
    return out;
  }

  Controller fake;
};

std::vector<uint8_t> entry(uint8_t device, uint8_t portIndex, uint8_t hbaPort) {
  return {0, device, portIndex, 0, hbaPort, 0, 0, 0};
}

// Every request: one buffer for input and output of the request's size, every byte as laid out.
TEST_F(MportInterfaceWire, RequestsCarryTheirExactBytes) {
  fake.cap = kPortMultiplier | 3;  // 4 ports behind port multipliers
  fake.pi = 0x0D;                  // HBA ports 0, 2, 3
  fake.addDevice(1, 2, Identify::disk("M", "F", "S"));
  fake.portCaps[2] = 0;
  fake.attachPhysicalDrive(3, Identify{});
  MportInterface mi;
  scanned(mi, 1);
  const uint32_t device = 1u << 16 | 2u << 8;  // port index 1, device number 2

  std::vector<uint8_t> csmi(680, 0);
  le::put32(csmi.data(), 0, 28);
  std::memcpy(csmi.data() + 4, "CSMISAS\0", 8);
  le::put32(csmi.data(), 12, 60);
  le::put32(csmi.data(), 16, 25);
  le::put32(csmi.data(), 24, 652);
  csmi[28] = 5;
  csmi[34] = 5;
  const uint8_t fis[] = {0x27, 0x00, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
  std::memcpy(csmi.data() + 44, fis, sizeof(fis));
  le::put32(csmi.data(), 64, 0x21);
  le::put32(csmi.data(), 68, 512);

  std::vector<uint8_t> pci = miniportHeader(36, 0x80000A02, 0, 8);
  le::put16(pci.data(), 28, 46);
  le::put16(pci.data(), 30, 2);

  uint8_t identify[512], smart[512], byte = 0;
  uint16_t word = 0;
  uint32_t value = 0;
  AhciInfo ahci{};
  DriveInfo drive{12, 0, 0, 0};
  struct Case {
    const char* name;
    std::function<uint32_t()> call;
    std::vector<uint8_t> expected;
  };
  const Case cases[] = {
      {"probeDriver", [&] { return mi.probeDriver(); }, miniportHeader(1104, 0x80000001, 0, 1076)},
      {"GetAhciInfo", [&] { return mi.GetAhciInfo(&ahci); }, capabilityRequest(68, 0x80000A00, 0, 100, 16)},
      {"getPortDeviceMap", [&] { return mi.getPortDeviceMap(3, &word); }, miniportHeader(32, 0x80000A04, 3u << 16, 4)},
      {"getDeviceIdentifyData", [&] { return mi.getDeviceIdentifyData(0, identify); },
       miniportHeader(540, 0x80000A01, device, 512)},
      {"readPci", [&] { return mi.readPci(2, 46, &word); }, pci},
      {"getDeviceSmartThreshold", [&] { return mi.getDeviceSmartThreshold(0, &byte); },
       miniportHeader(32, 0x80000A05, device, 4)},
      {"getDriveInfo", [&] { return mi.getDriveInfo(0, &drive); }, capabilityRequest(58, 0x80000A00, device, 200, 6)},
      // HBA port 3 is port index 2.
      {"getPortCaps", [&] { return mi.getPortCaps(&value, 3); }, capabilityRequest(56, 0x80000A00, 2u << 16, 204, 4)},
      {"sendPortCommand", [&] { return mi.sendPortCommand(0x0102); },
       capabilityRequest(52, 0x80000A07, 0x01020000, 0, 0)},
      {"getSmartData", [&] { return mi.getSmartData(5, smart, &value); }, csmi},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.call(), 0u);
    std::vector<Request> sent = fake.takeRequests();
    ASSERT_FALSE(sent.empty());
    const Request& r = sent.back();
    EXPECT_EQ(r.code, 0x4D008u);
    EXPECT_TRUE(r.sameBuffer);
    EXPECT_EQ(r.outSize, c.expected.size());
    EXPECT_EQ(r.path, mportFake::kScsi0);
    EXPECT_EQ(r.bytes, c.expected);
  }

  // The disk class request goes to the physical-drive path with separate buffers.
  ASSERT_EQ(mi.getIdentifyDataByPath("\\\\.\\PHYSICALDRIVE3", identify), 0u);
  std::vector<Request> sent = fake.takeRequests();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<uint8_t> expected(578, 0);
  expected[10] = 0xEC;
  EXPECT_EQ(sent[0].code, 0x7C088u);
  EXPECT_EQ(sent[0].path, "\\\\.\\PHYSICALDRIVE3");
  EXPECT_EQ(sent[0].bytes, expected);
  EXPECT_EQ(sent[0].outSize, 546u);
  EXPECT_EQ(DevIO::refCount(), 0);
}

TEST_F(MportInterfaceWire, RepliesAreReadAtTheirOffsets) {
  fake.cap = 3;
  fake.pi = 0x0D;
  fake.ghc = 0x11;
  fake.is = 0x22;
  Identify id = Identify::disk("MODEL", "FW", "SERIAL");
  mportFake::Device& d = fake.addDevice(2, 0, id);
  d.linkSpeed = 0x1234;
  d.smartExceeded = 0x80;
  fake.portCaps[1] = 0xDEADBEEF;
  fake.pciConfig[23] = 0xBEEF;  // offset 46
  fake.bitmaps[0] = 0;
  MportInterface mi;
  scanned(mi, 1);

  uint8_t identify[512];
  ASSERT_EQ(mi.getDeviceIdentifyData(0, identify), 0u);
  EXPECT_EQ(0, std::memcmp(identify, id.bytes, 512));
  uint16_t word = 0;
  ASSERT_EQ(mi.readPci(2, 46, &word), 0u);
  EXPECT_EQ(word, 0xBEEF);
  ASSERT_EQ(mi.getPortDeviceMap(2, &word), 0u);
  EXPECT_EQ(word, 1);
  uint8_t exceeded = 0;
  ASSERT_EQ(mi.getDeviceSmartThreshold(0, &exceeded), 0u);
  EXPECT_EQ(exceeded, 1);
  DriveInfo drive{12, 0, 0, 0};
  ASSERT_EQ(mi.getDriveInfo(0, &drive), 0u);
  EXPECT_EQ(drive.linkSpeed, 0x1234);
  EXPECT_EQ(drive.hbaPort, 3u);  // port index 2 is the third set bit of PI
  uint32_t caps = 0;
  ASSERT_EQ(mi.getPortCaps(&caps, 2), 0u);  // HBA port 2 is port index 1
  EXPECT_EQ(caps, 0xDEADBEEFu);

  // Capability data is taken where the reply says it is, not where the request put it.
  fake.replyDataOffset = 44;
  AhciInfo ahci{};
  ASSERT_EQ(mi.GetAhciInfo(&ahci), 0u);
  EXPECT_EQ(ahci.cap, 3u);
  EXPECT_EQ(ahci.ghc, 0x11u);
  EXPECT_EQ(ahci.is, 0x22u);
  EXPECT_EQ(ahci.pi, 0x0Du);
}

// A reply offset that would put the data past the buffer fails the request; nothing is read.
TEST_F(MportInterfaceWire, CapabilityDataOutsideTheBufferFails) {
  fake.addDevice(0, 0, Identify::disk("M", "F", "S"));
  fake.portCaps[0] = 1;
  MportInterface mi;
  scanned(mi, 1);
  for (uint32_t offset : {53u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(offset);
    fake.replyDataOffset = offset;
    AhciInfo ahci{7, 7, 7, 7};
    EXPECT_NE(mi.GetAhciInfo(&ahci), 0u);
    EXPECT_EQ(ahci.cap, 7u);
    DriveInfo drive{12, 9, 9, 0};
    EXPECT_NE(mi.getDriveInfo(0, &drive), 0u);
    EXPECT_EQ(drive.linkSpeed, 9);
    EXPECT_EQ(mportFake::records("mportInterface"),
              (std::vector<std::string>{"WARNING - GetAhciInfo() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES",
                                        "WARNING - getDriveInfo() DeviceIoControl failed IOCTL_MP_GSC_SF_SPEED"}));
  }
  // getPortCaps reads PI first; with the AHCI reply intact only its own data is out of place.
  fake.replyDataOffset = 52;
  fake.replyDataOffsetOf[204] = 53;
  uint32_t caps = 5;
  EXPECT_NE(mi.getPortCaps(&caps, 0), 0u);
  EXPECT_EQ(caps, 5u);
  EXPECT_EQ(mportFake::records("mportInterface"),
            (std::vector<std::string>{"WARNING - getPortCaps() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES"}));
}


// Each failing request: one record of its level and text, a non-zero result, and the out values
// as the operation set them before the request.
TEST_F(MportInterfaceWire, FailuresWriteTheirRecord) {
  mportFake::Device& d = fake.addDevice(0, 0, Identify::disk("M", "F", "S"));
  MportInterface mi;
  scanned(mi, 1);
  d.identifyFails = d.smartFails = d.driveInfoFails = true;
  fake.versionFails = true;
  fake.failingPorts = {1};
  fake.failingPciOffsets = {0};
  // no port caps for any port

  uint8_t identify[512];
  std::memset(identify, 0xAA, sizeof(identify));
  uint16_t word = 0xFFFF;
  uint8_t byte = 7;
  uint32_t caps = 5;
  DriveInfo drive{12, 9, 9, 0};
  struct Case {
    const char* record;
    std::function<uint32_t()> call;
    std::function<bool()> outKept;
  };
  const Case cases[] = {
      {"WARNING - DeviceIoControl failed TRI_IOCTL_VERSION. Driver not loaded.", [&] { return mi.probeDriver(); },
       [&] { return !mi.isDriverLoaded(); }},
      {"WARNING - getDeviceIdentifyData() DeviceIoControl failed IOCTL_MP_IDENTIFY",
       [&] { return mi.getDeviceIdentifyData(0, identify); }, [&] { return identify[0] == 0xAA && identify[511] == 0xAA; }},
      {"WARNING - getDriveInfo() DeviceIoControl failed IOCTL_MP_GSC_SF_SPEED", [&] { return mi.getDriveInfo(0, &drive); },
       [&] { return drive.linkSpeed == 9 && drive.hbaPort == 9; }},
      {"WARNING - readPci() DeviceIoControl failed IOCTL_MP_READ_PCI", [&] { return mi.readPci(2, 0, &word); },
       [&] { return word == 0xFFFF; }},
      {"INFO - getPortDeviceMap() DeviceIoControl failed IOCTL_MP_GET_PORT_DEVICE_MAP",
       [&] { return mi.getPortDeviceMap(1, &word); }, [&] { return word == 0; }},
      {"WARNING - getDeviceSmartThreshold() DeviceIoControl failed IOCTL_MP_GET_SMART_STATUS",
       [&] { return mi.getDeviceSmartThreshold(0, &byte); }, [&] { return byte == 0; }},
      {"WARNING - getPortCaps() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES",
       [&] { return mi.getPortCaps(&caps, 0); }, [&] { return caps == 5; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_NE(c.call(), 0u);
    EXPECT_TRUE(c.outKept());
    EXPECT_EQ(mportFake::records("mportInterface"), std::vector<std::string>{c.record});
  }
  fake.failingCodes = {0x80000A07};
  EXPECT_NE(mi.sendPortCommand(0), 0u);
  EXPECT_EQ(mportFake::records("mportInterface"),
            std::vector<std::string>{"WARNING - getPortCaps() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES"});
  fake.failingCodes = {0x80000A00};
  AhciInfo ahci{1, 1, 1, 1};
  EXPECT_NE(mi.GetAhciInfo(&ahci), 0u);
  EXPECT_EQ(ahci.pi, 1u);
  EXPECT_EQ(mportFake::records("mportInterface"),
            std::vector<std::string>{"WARNING - GetAhciInfo() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES"});
}

TEST_F(MportInterfaceWire, ProbeSetsAndClearsTheDriverLoadedFlag) {
  MportInterface mi;  // constructing probes
  EXPECT_EQ(fake.countControlCode(TRI_IOCTL_VERSION), 1u);
  EXPECT_TRUE(mi.isDriverLoaded());
  fake.versionFails = true;
  MportInterface second;
  EXPECT_FALSE(mi.isDriverLoaded());
  fake.versionFails = false;
  EXPECT_EQ(mi.probeDriver(), 0u);
  EXPECT_TRUE(second.isDriverLoaded());
}

// The scan cases: a hole in PI, a port multiplier, a failing port.
TEST_F(MportInterfaceWire, ScanBuildsThePortMap) {
  struct Case {
    const char* name;
    uint32_t cap, pi;
    std::map<uint32_t, uint16_t> bitmaps;
    std::set<uint32_t> failing;
    std::vector<std::vector<uint8_t>> entries;
  };
  const Case cases[] = {
      {"one device on port 2 of 4", 3, 0x0D, {{2, 0x0001}}, {}, {entry(0, 2, 3)}},
      {"port multiplier", kPortMultiplier | 3, 0x0F, {{1, 0x0005}}, {}, {entry(0, 1, 1), entry(2, 1, 1)}},
      {"failing port", 3, 0x0F, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {1}, {entry(0, 0, 0), entry(0, 2, 2), entry(0, 3, 3)}},
      {"bit 15 is no device", kPortMultiplier | 1, 0x03, {{0, 0x8000}}, {}, {}},
      {"port index without HBA port", 3, 0x07, {{3, 1}}, {}, {entry(0, 3, 0xFF)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MportInterface::releaseInterface();
    fake.cap = c.cap;
    fake.pi = c.pi;
    fake.bitmaps = c.bitmaps;
    fake.failingPorts = c.failing;
    MportInterface mi;
    fake.takeRequests();
    osTest::takeDebugOutput();
    uint32_t count = 99;
    EXPECT_EQ(mi.scan(&count), 0u);
    EXPECT_EQ(count, c.entries.size());
    EXPECT_EQ(mapEntries(), c.entries);
    EXPECT_EQ(MportInterface::portCount(), (c.cap & 0x1F) + 1);
    EXPECT_EQ(fake.countControlCode(IOCTL_MP_GET_PORT_DEVICE_MAP), (c.cap & 0x1F) + 1);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.failing.size(); ++i) {
      expected.push_back("INFO - getPortDeviceMap() DeviceIoControl failed IOCTL_MP_GET_PORT_DEVICE_MAP");
      expected.push_back("INFO - scan() - getPortDeviceMap Failed");
    }
    EXPECT_EQ(mportFake::records("mportInterface"), expected);
  }
}

TEST_F(MportInterfaceWire, ScanFailsWhenTheRegistersCannotBeRead) {
  fake.failingCodes = {0x80000A00};
  MportInterface mi;
  uint32_t count = 99;
  EXPECT_NE(mi.scan(&count), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(fake.countControlCode(IOCTL_MP_GET_PORT_DEVICE_MAP), 0u);
  EXPECT_EQ(MportInterface::mapEntryCount(), 0u);
}

// The map gets its room at the first scan and never grows: more devices than room are left out.
TEST_F(MportInterfaceWire, ScanNeverWritesPastTheMapsRoom) {
  fake.cap = 1;  // 2 ports, no port multiplier: room for 2 entries
  fake.bitmaps = {{0, 0x0007}, {1, 0x0001}};
  MportInterface mi;
  uint32_t count = 0;
  ASSERT_EQ(mi.scan(&count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(MportInterface::mapRoom(), 2u);
  EXPECT_EQ(mapEntries(), (std::vector<std::vector<uint8_t>>{entry(0, 0, 0), entry(1, 0, 0)}));

  fake.cap = kPortMultiplier | 7;  // the controller now claims 8 ports of 15 devices each
  fake.pi = 0xFF;
  for (uint32_t p = 0; p < 8; ++p) fake.bitmaps[p] = 0x7FFF;
  ASSERT_EQ(mi.scan(&count), 0u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(MportInterface::mapRoom(), 2u);
}

TEST_F(MportInterfaceWire, RequestsByDeviceIndexNeedAnEntry) {
  fake.addDevice(0, 0, Identify::disk("M", "F", "S"));
  MportInterface mi;
  fake.takeRequests();
  osTest::takeDebugOutput();
  uint8_t identify[512];
  uint8_t byte = 0;
  DriveInfo drive{12, 0, 0, 0};
  EXPECT_EQ(mi.getDeviceIdentifyData(0, identify), 1u);  // no port map yet
  uint32_t count = 0;
  ASSERT_EQ(mi.scan(&count), 0u);
  fake.takeRequests();
  // Past the map's room (4 ports, one entry each) or negative: refused without a request.
  for (int32_t index : {-1, 4}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(mi.getDeviceIdentifyData(index, identify), 1u);
    EXPECT_EQ(mi.getDeviceSmartThreshold(index, &byte), 1u);
    EXPECT_EQ(mi.getDriveInfo(index, &drive), 1u);
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(mportFake::records("mportInterface").empty());
  // Inside the room but not written by the scan: the entry reads zero, so the request goes out
  // addressed to port index 0, device 0 (the SMART poll relies on this for every port index).
  EXPECT_EQ(mi.getDeviceSmartThreshold(1, &byte), 0u);
  auto sent = fake.takeRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(le::get32(sent[0].bytes.data(), 20), 0u);
  // A size other than 12 is refused before anything is sent.
  drive.size = 16;
  EXPECT_EQ(mi.getDriveInfo(0, &drive), 1u);
  EXPECT_TRUE(fake.requests().empty());
}

// After a scan that finds fewer devices than an earlier one, the indexes of the devices that went
// name nothing: a request for one is refused without being sent, instead of going to the zeroed
// entry's port 0 device 0. The SMART poll still asks every index below the port count.
TEST_F(MportInterfaceWire, IndexesBeyondTheLatestScanAreRefused) {
  fake.addDevice(0, 0, Identify::disk("M0", "F", "S0"));
  fake.addDevice(2, 0, Identify::disk("M2", "F", "S2"));
  MportInterface mi;
  scanned(mi, 2);
  fake.bitmaps.erase(2);
  scanned(mi, 1);

  uint8_t identify[512];
  DriveInfo drive{12, 0, 0, 0};
  EXPECT_EQ(mi.getDriveInfo(1, &drive), 1u);
  EXPECT_EQ(mi.getDeviceIdentifyData(1, identify), 1u);
  EXPECT_TRUE(fake.takeRequests().empty());
  EXPECT_EQ(mi.getDriveInfo(0, &drive), 0u);
  EXPECT_EQ(fake.takeRequests().size(), 1u);

  uint8_t byte = 9;
  EXPECT_EQ(mi.getDeviceSmartThreshold(1, &byte), 0u);
  EXPECT_EQ(fake.takeRequests().size(), 1u);
}

TEST_F(MportInterfaceWire, PortNumbersFollowPi) {
  fake.cap = 3;     // 4 ports
  fake.pi = 0x3D;   // bits 0, 2, 3 below the port count; 4 and 5 beyond it
  MportInterface mi;
  const uint32_t ofIndex[][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0xFF}, {7, 0xFF}};
  for (const auto& c : ofIndex) EXPECT_EQ(mi.hbaPortOfIndex(c[0]), c[1]) << "index " << c[0];
  const uint32_t ofHba[][2] = {{0, 0}, {1, 0xFF}, {2, 1}, {3, 2}, {4, 0xFF}, {5, 0xFF}, {31, 0xFF}};
  for (const auto& c : ofHba) EXPECT_EQ(mi.indexOfHbaPort(c[0]), c[1]) << "HBA port " << c[0];
  fake.failingCodes = {0x80000A00};
  EXPECT_EQ(mi.hbaPortOfIndex(0), 0xFFu);
  EXPECT_EQ(mi.indexOfHbaPort(0), 0xFFu);
}

TEST_F(MportInterfaceWire, SmartDataCopiesAtMostOneSector) {
  MportInterface mi;
  for (uint32_t returned : {600u, 512u, 100u}) {
    SCOPED_TRACE(returned);
    fake.csmiBytesReturned = returned;
    uint8_t smart[520];
    std::memset(smart, 0xEE, sizeof(smart));
    uint32_t count = 0;
    ASSERT_EQ(mi.getSmartData(4, smart, &count), 0u);
    uint32_t copied = returned < 512 ? returned : 512;
    EXPECT_EQ(count, copied);
    for (uint32_t i = 0; i < copied; ++i) ASSERT_EQ(smart[i], static_cast<uint8_t>(i + 4)) << i;
    for (uint32_t i = copied; i < sizeof(smart); ++i) ASSERT_EQ(smart[i], 0xEE) << i;
  }
  // getSmartData and getIdentifyDataByPath fail silently.
  fake.failingCodes = {25};
  uint8_t smart[512];
  uint32_t count = 0;
  EXPECT_NE(mi.getSmartData(4, smart, &count), 0u);
  EXPECT_NE(mi.getIdentifyDataByPath("\\\\.\\PHYSICALDRIVE0", smart), 0u);
  EXPECT_TRUE(mportFake::records("mportInterface").empty());
}

// Buffers come from the heap and go back within the call; a failed allocation sends nothing.
TEST_F(MportInterfaceWire, BuffersAreReleasedAndAllocationFailuresSendNothing) {
  fake.addDevice(0, 0, Identify::disk("M", "F", "S"));
  fake.portCaps[0] = 1;
  fake.attachPhysicalDrive(0, Identify{});
  MportInterface mi;
  scanned(mi, 1);
  uint8_t identify[512], byte = 0;
  uint16_t word = 0;
  uint32_t value = 0;
  AhciInfo ahci{};
  DriveInfo drive{12, 0, 0, 0};
  const std::function<uint32_t()> calls[] = {
      [&] { return mi.probeDriver(); },
      [&] { return mi.GetAhciInfo(&ahci); },
      [&] { return mi.getPortDeviceMap(0, &word); },
      [&] { return mi.getDeviceIdentifyData(0, identify); },
      [&] { return mi.getDriveInfo(0, &drive); },
      [&] { return mi.getDeviceSmartThreshold(0, &byte); },
      [&] { return mi.readPci(2, 0, &word); },
      [&] { return mi.sendPortCommand(0); },
      [&] { return mi.getSmartData(0, identify, &value); },
      [&] { return mi.getIdentifyDataByPath("\\\\.\\PHYSICALDRIVE0", identify); },
      [&] { return mi.scan(&value); },
  };
  DevIO holder(true);  // keeps the transport's own set-up out of the heap counts
  int i = 0;
  for (const auto& call : calls) {
    SCOPED_TRACE(i++);
    int before = osTest::heapBlocksInUse();
    ASSERT_EQ(call(), 0u);
    EXPECT_EQ(osTest::heapBlocksInUse(), before);
    fake.takeRequests();
    osTest::failAllocation(1);
    EXPECT_EQ(call(), 1u);
    osTest::failAllocation(0);
    EXPECT_TRUE(fake.requests().empty());
    EXPECT_EQ(osTest::heapBlocksInUse(), before);
  }
}

}  // namespace
