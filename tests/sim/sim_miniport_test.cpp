// The simulator's miniport answers, against requests built from the request layouts, on the
// default topology (the README).
#include <gtest/gtest.h>

#include "support/simWire.h"

using namespace simwire;

namespace {

class SimMiniport : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};

  // Cuts off the 28-byte header, so offsets in the result count from the start of the 512-byte
  // identify block. It takes a port index, not an HBA port number: index 3 is HBA port 4.
  Buf identify(uint32_t portIndex, uint32_t device = 0) {
    Buf b = identifyRequest(address(portIndex, device));
    EXPECT_TRUE(client.miniport(b)) << "port index " << portIndex;
    return Buf(b.begin() + 28, b.begin() + 28 + 512);
  }
  // Word w starts at byte 2 * w. The text checks use byte offsets instead: 20 is word 10 (serial),
  // 46 is word 23 (firmware) and 54 is word 27 (model).
  static uint16_t word(const Buf& id, int w) { return get16(id, 2 * w); }
};

// The sum wraps at 256, so a block that ends in a correct checksum byte gives 0.
uint8_t byteSum(const Buf& b, size_t from, size_t n) {
  uint8_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum = uint8_t(sum + b[from + i]);
  return sum;
}

TEST_F(SimMiniport, AhciRegistersShowEightPortsSixImplementedWithPortMultiplierAndEnclosureBits) {
  Buf b = ahciInfoRequest();
  ASSERT_TRUE(client.miniport(b));
  // The 16 register bytes start at 52 in AHCI order: CAP, GHC, IS, PI.
  uint32_t cap = get32(b, 52), pi = get32(b, 64);
  // The low five bits of CAP hold the number of ports less one, so 7 means eight ports.
  EXPECT_EQ(cap & 0x1F, 7u);
  // Bit 17 stands for port multiplier support and bit 6 for enclosure management.
  EXPECT_TRUE(cap >> 17 & 1);
  EXPECT_TRUE(cap >> 6 & 1);
  EXPECT_EQ(get32(b, 56), 0x80000002u);  // GHC
  EXPECT_EQ(get32(b, 60), 0u);           // IS
  // 0xDB is 11011011 in binary: bits 2 and 5 are clear, which leaves ports 0, 1, 3, 4, 6 and 7.
  EXPECT_EQ(pi, 0xDBu);
  EXPECT_EQ(get32(b, 20), 0u);
  EXPECT_EQ(get32(b, 0), 28u) << "the SRB_IO_CONTROL header stays";
}

TEST_F(SimMiniport, PortDeviceMapsFollowPortIndexesOverTheHolesInPi) {
  // Port indexes 0..5 are HBA ports 0, 1, 3, 4, 6, 7; 6 and 7 lie below the port count but have no
  // port; 8 is beyond the controller.
  const uint16_t expected[] = {1, 1, 1, 1, 1, 0, 0, 0};
  // Index 5 is HBA port 7, which exists but is empty. It answers zero just like indexes 6 and 7,
  // so a zero map alone does not tell an empty port from an absent one.
  for (uint32_t i = 0; i < 8; ++i) {
    Buf b = portMapRequest(i);
    ASSERT_TRUE(client.miniport(b)) << i;
    EXPECT_EQ(get16(b, 28), expected[i]) << i;
  }
  Buf beyond = portMapRequest(8);
  EXPECT_FALSE(client.miniport(beyond));
}

TEST_F(SimMiniport, IdentifyOfTheLargeDiskUses48BitAddressingAndReportsNcq) {
  Buf id = identify(1);
  EXPECT_EQ(ataText(id, 54, 20), "HDD 3000G 7200");
  EXPECT_EQ(ataText(id, 20, 10), "HX3T0D2K1A7M55QW8R4Z");
  EXPECT_EQ(ataText(id, 46, 4), "HX3A12B0");
  EXPECT_EQ(word(id, 0) & 0x8000, 0);
  // The disk has 5860533168 sectors, too many for 28 bits, so words 60 and 61 stay at their
  // maximum and the true size is in words 100 to 103.
  EXPECT_EQ(uint32_t(word(id, 60)) | uint32_t(word(id, 61)) << 16, 0x0FFFFFFFu);
  // Bit 10 says in word 83 that 48-bit addressing is supported and in word 86 that it is enabled.
  EXPECT_TRUE(word(id, 83) >> 10 & 1);
  EXPECT_TRUE(word(id, 86) >> 10 & 1);
  EXPECT_EQ(get64(id, 200), 5860533168ull);  // words 100-103
  EXPECT_TRUE(word(id, 76) >> 8 & 1);
  // The queue depth is stored less one: 31 means 32 commands.
  EXPECT_EQ(word(id, 75) & 0x1F, 31);
  // The signature 0xA5 in the low byte of word 255 says that the high byte is a checksum over the
  // whole block.
  EXPECT_EQ(id[510], 0xA5);
  EXPECT_EQ(byteSum(id, 0, 512), 0) << "integrity word";
}

TEST_F(SimMiniport, IdentifyTextsArePaddedWithSpacesHighByteFirst) {
  Buf id = identify(3);  // HBA port 4: HDD 1000G 5400
  // "HDD 1000G 5400" in words 27-46: 'H','D' lands as 0x44 0x48.
  EXPECT_EQ(id[54], 'D');
  EXPECT_EQ(id[55], 'H');
  // The model field is 40 bytes long, so this is its last byte; the padding must reach the end of
  // the field.
  EXPECT_EQ(id[54 + 39], ' ');
  EXPECT_EQ(ataText(id, 54, 20), "HDD 1000G 5400");
  EXPECT_EQ(word(id, 76) & 0x0100, 0) << "no NCQ";
  EXPECT_EQ(word(id, 75), 0);
}

TEST_F(SimMiniport, AtapiIdentifyIsAPacketDeviceBlock) {
  Buf id = identify(4);  // HBA port 6
  // Bit 15 of word 0 marks a packet device, and bits 8 to 12 hold its type.
  EXPECT_TRUE(word(id, 0) & 0x8000);
  EXPECT_EQ((word(id, 0) >> 8) & 0x1F, 5) << "CD/DVD device type";
  EXPECT_EQ(ataText(id, 54, 20), "DVD-RW DRIVE 24X");
  EXPECT_EQ(ataText(id, 20, 10), "DVDA24X00517");
  EXPECT_EQ(word(id, 76) & 0x0100, 0);
}

TEST_F(SimMiniport, IdentifyWithoutADeviceOrWithAStrayAddressFails) {
  Buf empty = identifyRequest(address(5));  // HBA port 7 is empty
  EXPECT_FALSE(client.miniport(empty));
  Buf number = identifyRequest(address(0, 1));  // no port multiplier there
  EXPECT_FALSE(client.miniport(number));
  Buf stray = identifyRequest(address(0) | 0x01);
  EXPECT_FALSE(client.miniport(stray));
  // The buffer is large enough, but the header announces 100 data bytes where identify needs 512.
  Buf shortLength = kovar(540, 0x80000A01, address(0), 100);
  EXPECT_FALSE(client.miniport(shortLength));
}

TEST_F(SimMiniport, PciConfigurationSpaceCarriesTheControllerIdentity) {
  struct {
    // Offsets 0 and 2 are the vendor and device, 44 and 46 the subsystem's. The word at 10 is
    // subclass and class, 0x0104 for a RAID controller, and the low byte at 8 is the revision.
    uint16_t offset, value;
  } words[] = {{0, 0xE1D0}, {2, 0x5A50}, {10, 0x0104}, {46, 0x0A55}, {44, 0xE1D0}, {8, 0x0005}};
  for (auto w : words) {
    Buf b = pciRequest(w.offset);
    ASSERT_TRUE(client.miniport(b)) << w.offset;
    EXPECT_EQ(get16(b, 32), w.value) << "offset " << w.offset;
  }
  // Two bytes from offset 255 would run past the 256 bytes of configuration space.
  Buf outside = pciRequest(255, 2);
  EXPECT_FALSE(client.miniport(outside));
  Buf badWidth = pciRequest(0, 3);
  EXPECT_FALSE(client.miniport(badWidth));
}

TEST_F(SimMiniport, SmartStatusFollowsTheAlarmControl) {
  Buf b = smartStatusRequest(address(2));
  ASSERT_TRUE(client.miniport(b));
  EXPECT_EQ(b[28], 0);
  // The command takes the HBA port number, the request a port index: HBA port 3 is index 2,
  // because port 2 is not implemented.
  ASSERT_EQ(model.control("smart 3 on"), 0);
  Buf again = smartStatusRequest(address(2));
  ASSERT_TRUE(client.miniport(again));
  EXPECT_EQ(again[28], 1);
}

TEST_F(SimMiniport, LinkSpeedPortCapsAndPortCommand) {
  Buf speed = speedRequest(address(2));
  ASSERT_TRUE(client.miniport(speed));
  EXPECT_EQ(get16(speed, 52), 2);
  Buf caps = portCapsRequest(5);  // HBA port 7: external, hot plug
  ASSERT_TRUE(client.miniport(caps));
  // Bit 21 marks an external port and bit 18 one that allows hot plug.
  EXPECT_EQ(get32(caps, 52), 0x00240000u);
  Buf command = portCommandRequest(5);
  EXPECT_TRUE(client.miniport(command));
  Buf noPort = portCommandRequest(9);
  EXPECT_FALSE(client.miniport(noPort));
  Buf probe = versionProbe();
  EXPECT_TRUE(client.miniport(probe));
}

TEST_F(SimMiniport, CapabilityDataOutsideTheBufferIsRefused) {
  Buf b = ahciInfoRequest();
  put32(b, 40, 60);  // 60 + 16 > 68
  EXPECT_FALSE(client.miniport(b));
  Buf huge = ahciInfoRequest();
  // Added to the offset 52 in 32 bits, this length wraps round to 36, which would look as if it
  // fitted the 68-byte buffer. The check must not rely on the plain sum.
  put32(huge, 44, 0xFFFFFFF0);
  EXPECT_FALSE(client.miniport(huge));
  Buf unknown = capabilityRequest(68, 0x80000A00, 0, 101, 16);
  EXPECT_FALSE(client.miniport(unknown));
}

TEST_F(SimMiniport, WrongEnvelopesAreRefused) {
  // Each request here breaks one thing: the signature, the header length, the control code, and
  // last a buffer shorter than the 28-byte header.
  Buf signature = srb(540, "KovarXXX", 10, 0x80000A01, address(0), 512);
  EXPECT_FALSE(client.miniport(signature));
  Buf header = identifyRequest(address(0));
  put32(header, 0, 24);
  EXPECT_FALSE(client.miniport(header));
  Buf code = kovar(32, 0x80000A09, 0, 4);
  EXPECT_FALSE(client.miniport(code));
  Buf tiny(20, 0);
  EXPECT_FALSE(client.miniport(tiny));
}

TEST_F(SimMiniport, CsmiPassThroughReadsSmartDataWithAValidChecksum) {
  // This request takes the HBA port number, so 6 below is the ATAPI drive and 7 the empty port.
  Buf b = csmiSmartRequest(3);
  uint32_t returned = 0;
  ASSERT_TRUE(client.send(kMiniport, b, &returned));
  EXPECT_EQ(returned, 680u);
  EXPECT_EQ(get16(b, 164), 0x0010) << "SMART data revision";
  EXPECT_EQ(byteSum(b, 164, 512), 0);
  EXPECT_EQ(get32(b, 160), 512u) << "data bytes";
  Buf atapi = csmiSmartRequest(6);
  EXPECT_FALSE(client.miniport(atapi));
  Buf empty = csmiSmartRequest(7);
  EXPECT_FALSE(client.miniport(empty));
}

TEST_F(SimMiniport, SmartDataShowsTheAlarmAsAReallocationCountBelowThreshold) {
  Buf before = csmiSmartRequest(3);
  ASSERT_TRUE(client.miniport(before));
  ASSERT_EQ(model.control("smart 3 on"), 0);
  Buf after = csmiSmartRequest(3);
  ASSERT_TRUE(client.miniport(after));
  auto attribute5 = [](const Buf& b) {
    // The attribute table starts 2 bytes into the SMART data at 164 and has 30 entries of 12
    // bytes. The id is the first byte of an entry and the current value is at byte 3.
    for (size_t slot = 166; slot < 166 + 360; slot += 12)
      if (b[slot] == 5) return b[slot + 3];
    return uint8_t(0);
  };
  EXPECT_GT(attribute5(before), 140);
  EXPECT_LT(attribute5(after), 140);
}

TEST_F(SimMiniport, PhysicalDriveIdentifyAnswersOnTheKernelPathOnly) {
  Buf in = smartRcvIdentify();
  Buf out(546, 0);
  uint32_t n = 0;
  ASSERT_TRUE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n, "\\\\.\\PHYSICALDRIVE0"));
  EXPECT_EQ(n, 546u);
  EXPECT_EQ(ataText(out, 16 + 54, 20), "SATA SSD 512G");
  // The drive data starts behind a 16-byte header, which is added to the identify offsets.
  EXPECT_EQ(ataText(out, 16 + 20, 10), "SS512A7K3Q90");
  // The second drive is the pass-through 3000G disk; 2 and 3 are the volumes; 4 does not exist.
  ASSERT_TRUE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n, "\\\\.\\PhysicalDrive1"));
  // The path is spelled in another case here, so matching must ignore case.
  EXPECT_EQ(ataText(out, 16 + 54, 20), "HDD 3000G 7200");
  EXPECT_FALSE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n, "\\\\.\\PHYSICALDRIVE2"));
  EXPECT_FALSE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n, "\\\\.\\PHYSICALDRIVE4"));
  EXPECT_EQ(model.physicalDriveCount(), 4u);
  EXPECT_FALSE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n)) << "no path: the module way in";
  Buf miniportOnDrive = identifyRequest(address(0));
  // The path decides which requests are taken: a physical drive refuses the miniport request that
  // a SCSI port path accepts.
  EXPECT_FALSE(client.send(kMiniport, miniportOnDrive, nullptr, "\\\\.\\PHYSICALDRIVE0"));
  Buf miniportOnPort = identifyRequest(address(0));
  EXPECT_TRUE(client.send(kMiniport, miniportOnPort, nullptr, "\\\\.\\Scsi3:"));
}

TEST_F(SimMiniport, AnswersNeverWritePastTheOutputBuffer) {
  Buf in = identifyRequest(address(0));
  // The buffer holds 100 bytes but only 60 are announced, so the last 40 are guards that must keep
  // their 0xEE. The answer is cut to 60 bytes and still succeeds.
  Buf out(100, 0xEE);
  uint32_t n = 0;
  ASSERT_TRUE(model.handle(kMiniport, in.data(), 540, out.data(), 60, &n));
  EXPECT_EQ(n, 60u);
  for (size_t i = 60; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
}

}  // namespace
