// The RAID register model: group records and single fields of the default topology, read and
// written through raw group/field requests.
#include <gtest/gtest.h>

#include "support/simWire.h"

using namespace simwire;

namespace {

class SimRaidRegisters : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};
};

TEST_F(SimRaidRegisters, WholeConfigurationRecordOfTheDefaultTopology) {
  Buf data(208, 0);
  put32(data, 0, 208);
  Buf b = ismRequest(1, kAll, 0, 0, false, data);
  ASSERT_EQ(b.size(), 260u);
  uint32_t returned = 0;
  ASSERT_TRUE(client.send(kIsmData, b, &returned));
  EXPECT_EQ(returned, 260u);
  EXPECT_EQ(get32(b, 52 + 0), 208u);
  EXPECT_EQ(get32(b, 52 + 4), 2u);    // volumes
  EXPECT_EQ(get32(b, 52 + 8), 4u);    // disks
  EXPECT_EQ(get32(b, 52 + 16), 0u);   // error number
  EXPECT_EQ(get32(b, 52 + 176), 1u);  // arrays
  EXPECT_EQ(get32(b, 52 + 188), 0u);  // volume actions in progress
  EXPECT_EQ(get32(b, 52 + 192), 0u);  // disk actions in progress
  EXPECT_EQ(get32(b, 0), 52u) << "the header comes back as sent";
  EXPECT_EQ(get32(b, 32), kAll);
}

TEST_F(SimRaidRegisters, DiskRowsInPortOrder) {
  struct Row {
    const char* serial;
    uint32_t state, bus, arrayIndex, usage;
    uint64_t blocks;
  } rows[] = {
      {"SS512A7K3Q90", 0x50, 0, kAll, 5, 1000215216ull},
      {"HX3T0D2K1A7M55QW", 0x50, 1, kAll, 5, 5860533168ull},
      {"HD1T7A90215", 0x30, 3, 0, 0, 1953525168ull},
      {"HD1T5B40388", 0x30, 4, 0, 0, 1953525168ull},
  };
  for (uint32_t i = 0; i < 4; ++i) {
    Buf r = client.group(3, i);
    ASSERT_EQ(r.size(), 1172u);
    EXPECT_EQ(get32(r, 0), 1172u);
    EXPECT_EQ(text(r, 4, 16), rows[i].serial) << i;
    EXPECT_EQ(get32(r, 48), rows[i].state) << i;
    EXPECT_EQ(get32(r, 52), rows[i].bus) << i;
    EXPECT_EQ(get32(r, 56), 0u) << i;
    EXPECT_EQ(get32(r, 132), 0u) << i;
    EXPECT_EQ(get32(r, 140), rows[i].arrayIndex) << i;
    EXPECT_EQ(get32(r, 144), rows[i].usage) << i;
    EXPECT_EQ(get64(r, 20), rows[i].blocks) << i;
  }
  Buf twenty = client.group(3, 1);
  EXPECT_NE(twenty[19], 0) << "a 16-byte serial has no terminator";
}

TEST_F(SimRaidRegisters, ArrayMemberAndVolumeRows) {
  Buf a = client.group(5, 0);
  EXPECT_EQ(get32(a, 0), 36u);
  EXPECT_EQ(get32(a, 8), 2u);   // members
  EXPECT_EQ(get32(a, 12), 2u);  // volumes
  EXPECT_EQ(get32(a, 16), 3u);  // field 165
  EXPECT_EQ(get32(a, 20), 0u);  // state
  EXPECT_EQ(get32(a, 24), 41865u) << "field 167: free MiB on each member";
  EXPECT_EQ(get32(a, 32), 0u);  // flag
  EXPECT_EQ(text(client.group(6, 0, 0), 4, 16), "HD1T7A90215");
  EXPECT_EQ(text(client.group(6, 0, 1), 4, 16), "HD1T5B40388");

  struct Vol {
    const char* name;
    uint32_t level, blocks, strip, domains;
  } vols[] = {{"Mirror", 1, 1048576000u, 64, 2}, {"Stripe", 0, 1638400000u, 128, 1}};
  for (uint32_t i = 0; i < 2; ++i) {
    Buf v = client.group(2, i);
    EXPECT_EQ(get32(v, 0), 116u);
    EXPECT_EQ(text(v, 4, 16), vols[i].name);
    EXPECT_EQ(get32(v, 24), vols[i].level);
    EXPECT_EQ(get32(v, 28), 512u);
    EXPECT_EQ(get32(v, 32), vols[i].blocks);
    EXPECT_EQ(get32(v, 36), vols[i].strip);
    EXPECT_EQ(get32(v, 40), 2u);
    EXPECT_EQ(get32(v, 80), vols[i].domains);
    EXPECT_EQ(get32(v, 96), 0u);   // array index
    EXPECT_EQ(get32(v, 100), 0u);  // normal
    Buf c = client.group(13, i);
    EXPECT_EQ(get32(c, 0), 160u);
    EXPECT_EQ(text(c, 4, 16), vols[i].name);
    EXPECT_EQ(get64(c, 148), vols[i].blocks);
    EXPECT_EQ(get32(c, 132), 0u);  // not migrating
    Buf d = client.group(10, i);
    EXPECT_EQ(get32(d, 4), 512u);
    EXPECT_EQ(get64(d, 8), vols[i].blocks);
    EXPECT_EQ(get32(d, 16) & 1, 1u);
  }
  Buf rdev = client.group(7, 0, 1);
  EXPECT_EQ(text(rdev, 4, 16), "Stripe");
  EXPECT_EQ(get32(rdev, 20), 1048576000u) << "the stripe starts after the mirror";
}

TEST_F(SimRaidRegisters, SingleFieldsReadWithTheirWidths) {
  struct {
    uint32_t group, field, index, width;
  } fields[] = {{1, 37, 0, 4},  {1, 39, 0, 16}, {1, 40, 0, 4},  {1, 42, 0, 4},   {1, 44, 0, 4},
                {2, 77, 1, 4},  {3, 102, 3, 4}, {3, 107, 3, 4}, {4, 131, 0, 4},  {5, 168, 0, 4},
                {5, 169, 0, 4}, {13, 418, 1, 16}, {13, 425, 1, 4}, {13, 434, 1, 4}};
  for (auto f : fields) {
    Buf out;
    EXPECT_TRUE(client.readField(f.group, f.field, f.index, f.width, out)) << f.field;
    EXPECT_FALSE(client.readField(f.group, f.field, f.index, f.width + 4, out)) << f.field << " with a wrong width";
  }
  Buf name;
  ASSERT_TRUE(client.readField(13, 418, 1, 16, name));
  EXPECT_EQ(text(name, 0, 16), "Stripe");
  EXPECT_EQ(client.field32(1, 44), kAll);
}

TEST_F(SimRaidRegisters, RowsOutOfRangeAndUnknownAddressesFail) {
  Buf out;
  struct {
    uint32_t group, i0, i1, length;
  } rows[] = {{3, 4, 0, 1172}, {2, 2, 0, 116}, {5, 1, 0, 36}, {6, 0, 2, 20}, {6, 1, 0, 20},
              {10, 2, 0, 20},  {13, 2, 0, 160}, {7, 0, 2, 36}, {8, 0, 0, 16}, {17, 0, 0, 16}, {1, 1, 0, 208}};
  for (auto r : rows) EXPECT_FALSE(client.readGroup(r.group, r.i0, r.i1, r.length, out)) << r.group << "/" << r.i0;
  EXPECT_FALSE(client.readField(2, 37, 0, 4, out)) << "a field of another group";
  EXPECT_FALSE(client.readField(1, 32, 0, 4, out)) << "the group's base number is no field";
  Buf index2 = ismRequest(1, 37, 0, 0, false, Buf(4, 0));
  put32(index2, 16, 1);
  EXPECT_FALSE(client.send(kIsmData, index2));
  Buf beyond = ismRequest(1, 37, 0, 0, false, Buf(4, 0));
  put32(beyond, 44, 400);  // data length past the buffer
  EXPECT_FALSE(client.send(kIsmData, beyond));
}

TEST_F(SimRaidRegisters, WritesGoOnlyToWritableFields) {
  EXPECT_FALSE(client.write32(1, 34, 0, 7)) << "the volume count is the driver's";
  EXPECT_FALSE(client.write32(3, 103, 0, 0)) << "disk state";
  EXPECT_FALSE(client.write32(3, 102, 4, 1)) << "row out of range";
  ASSERT_TRUE(client.write32(3, 102, 2, 1));
  EXPECT_EQ(client.field32(3, 102, 2), 1u);
  EXPECT_EQ(get32(client.group(3, 2), 44), 1u) << "the check box is part of the row";
  ASSERT_TRUE(client.write32(1, 44, 0, 0));
  EXPECT_EQ(get32(client.config(), 180), 0u);
  EXPECT_FALSE(client.writeWhole(1, client.config())) << "the configuration record is written a field at a time";
}

TEST_F(SimRaidRegisters, NewVolumeRecordIsWrittenWholeAndReadBack) {
  ASSERT_TRUE(client.writeWhole(4, Client::newVolume("Data", 0, 128, 0, 2, 1)));
  Buf nv = client.group(4);
  EXPECT_EQ(get32(nv, 0), 44u);
  EXPECT_EQ(text(nv, 4, 16), "Data");
  EXPECT_EQ(get32(nv, 24), 128u);
  EXPECT_EQ(get32(nv, 32), 2u);
  EXPECT_EQ(get32(nv, 40), 0x1000u);
  EXPECT_FALSE(client.writeWhole(4, Buf(20, 0))) << "a short record";
}

TEST_F(SimRaidRegisters, RenameThroughTheConfigurationRow) {
  ASSERT_TRUE(client.writeText(13, 418, 0, "System"));
  EXPECT_EQ(text(client.group(2, 0), 4, 16), "System");
  EXPECT_FALSE(client.writeText(13, 418, 0, "Stripe")) << "names stay unique";
  EXPECT_FALSE(client.writeText(13, 418, 0, "")) << "a volume keeps a name";
  ASSERT_TRUE(client.writeText(13, 418, 1, "SixteenCharName!"));
  Buf row = client.group(2, 1);
  EXPECT_EQ(text(row, 4, 16), "SixteenCharName!");
}

TEST_F(SimRaidRegisters, VersionGroupAndOptionWordOutsideTheRecord) {
  Buf v = client.group(0);
  EXPECT_EQ(get32(v, 0), 64u);
  EXPECT_FALSE(text(v, 4, 8).empty());
  ASSERT_TRUE(client.write32(13, 434, 0, 0x101));
  EXPECT_EQ(client.field32(13, 434, 0), 0x101u);
  Buf cfg = client.group(13, 0);
  EXPECT_EQ(cfg.size(), 160u);
}

}  // namespace
