// The SATA inventory through the public API against the simulator module: the two SATA checksums
// of a fresh library equal the checksums of the texts formed from the model's devices, for the
// default topology and for port-map and device-record fixtures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/devobjs_support.h"

namespace {

namespace D = QuorRecord::Device;

struct Dev {
  std::string model, firmware, serial;
  uint32_t hbaPort;
  uint32_t smart;
};

std::string sataText(const std::vector<Dev>& devices) {
  std::string text;
  for (const Dev& d : devices) text += d.model + "/" + d.firmware + "/" + d.serial + "/" + std::to_string(d.hbaPort) + "|";
  return text;
}

std::string stateText(const std::vector<Dev>& devices) {
  std::string text;
  for (const Dev& d : devices) {
    text += d.model + "/" + d.firmware + "/" + d.serial + "/" + std::to_string(d.hbaPort) + "/" +
            std::to_string(d.smart) + "|";
  }
  return text;
}

// The default topology, in port-map order.
const std::vector<Dev> kDefault = {
    {"SATA SSD 512G", "SF10R7A1", "SS512A7K3Q90", 0, 0},
    {"HDD 3000G 7200", "HX3A12B0", "HX3T0D2K1A7M55QW8R4Z", 1, 0},
    {"HDD 1000G 7200", "HD7R0104", "HD1T7A90215", 3, 0},
    {"HDD 1000G 5400", "HD5R0211", "HD1T5B40388", 4, 0},
    {"DVD-RW DRIVE 24X", "DV1.02", "DVDA24X00517", 6, 0},
};

// The checksum reference itself, against the documented values.
TEST(MportSystem, ReferenceChecksum) {
  EXPECT_EQ(dm::checksum("abc"), 0xFB4670CFu);
  EXPECT_EQ(dm::checksum("A"), 0x023D1D69u);
}

TEST(MportSystem, DefaultTopologyChecksums) {
  Quor q;
  EXPECT_EQ(q.getSataCrc(), dm::checksum(sataText(kDefault)));
  EXPECT_EQ(q.getSataStateCrc(), dm::checksum(stateText(kDefault)));
  // Without the cache every device is read from the driver again: the same values.
  Quor uncached(true);
  EXPECT_EQ(uncached.getSataCrc(), dm::checksum(sataText(kDefault)));
}

// A port multiplier's devices 0 and 2 (map 0x0005) on port index 1, one disk on port index 2 of 4
// (map 0x0001) with PI 0x0D, and port index 0 whose map request fails: its disk is not seen, the
// others are.
TEST(MportSystem, PortMapCases) {
  ASSERT_TRUE(dm::useScenario("mport_scan.json"));
  Quor q;
  const std::vector<Dev> seen = {
      {"PM DISK 0", "P0", "PMD00000", 2, 0},
      {"PM DISK 2", "P2", "PMD00002", 2, 0},
      {"SCAN DISK", "S3", "SCN00003", 3, 0},
  };
  EXPECT_EQ(q.getSataCrc(), dm::checksum(sataText(seen)));
  EXPECT_EQ(q.getSataStateCrc(), dm::checksum(stateText(seen)));
}

TEST(MportSystem, DeviceRecordsOfTheInventoryFixture) {
  ASSERT_TRUE(dm::useScenario("mport_inventory.json"));
  Quor q(true);
  const std::vector<Dev> all = {
      {"BIG DISK 3T", "B48", "BIG0000048", 0, 0},
      {"OPTICAL 8X", "O1.0", "OPT00001", 1, 0},
      {"DISK A", "1.0", "S1", 2, 0},
  };
  EXPECT_EQ(q.getSataCrc(), dm::checksum(sataText(all)));
  EXPECT_EQ(q.getSataStateCrc(), dm::checksum(stateText(all)));

  struct Expected {
    std::string name;
    uint32_t kind, capacityMb, queueDepth;
  };
  const std::string optical = dm::altSerial("OPTICAL 8X", "O1.0", "OPT00001", 1);
  const Expected expected[] = {
      {"BIG0000048", QuorKind::Disk, 2861588, 32},  // 48-bit: words 100 to 103
      {"S1", QuorKind::Disk, 1000, 0},              // 28-bit
      {optical, QuorKind::Atapi, 0, 0},             // named by its alternative serial
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    void* h = q.getHandle(e.name.c_str());
    ASSERT_NE(h, nullptr);
    dm::Record r = dm::device(q, dm::N(h));
    ASSERT_EQ(r.result, 0u);
    EXPECT_EQ(r.u32(D::objectKind), e.kind);
    EXPECT_EQ(r.u32(D::capacityMb), e.capacityMb);
    EXPECT_EQ(r.u32(D::queueDepth), e.queueDepth);
    // The simulator stands in for the kernel: no physical-drive path is searched.
    EXPECT_EQ(r.text(D::drivePath, 21), "");
  }
  EXPECT_EQ(dm::device(q, dm::N(q.getHandle(optical.c_str()))).text(D::altSerialNumber, 21), optical);
}

// A device whose identify request stops answering drops out of both checksums until it answers.
TEST(MportSystem, DeviceThatStopsAnsweringLeavesTheChecksums) {
  ASSERT_TRUE(dm::useScenario("mport_inventory.json"));
  Quor q(true);
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  const std::vector<Dev> all = {
      {"BIG DISK 3T", "B48", "BIG0000048", 0, 0},
      {"OPTICAL 8X", "O1.0", "OPT00001", 1, 0},
      {"DISK A", "1.0", "S1", 2, 0},
  };
  const uint32_t before = q.getSataCrc();
  ASSERT_EQ(before, dm::checksum(sataText(all)));

  ASSERT_EQ(sim.control("fault {\"kind\": \"fail\", \"controlCode\": \"0x80000A01\", \"index\": 2}"), 0);
  const std::vector<Dev> rest(all.begin(), all.begin() + 2);
  EXPECT_EQ(q.getSataCrc(), dm::checksum(sataText(rest)));
  EXPECT_EQ(q.getSataStateCrc(), dm::checksum(stateText(rest)));

  ASSERT_EQ(sim.control("clearfaults"), 0);
  EXPECT_EQ(q.getSataCrc(), before);
}

}  // namespace
