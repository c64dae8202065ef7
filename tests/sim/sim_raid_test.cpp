// The RAID register model: group records and single fields of the default topology, read and
// written through raw group/field requests.
#include <gtest/gtest.h>

#include "support/simWire.h"

using namespace simwire;

namespace {

// googletest builds a new fixture for each test, so a register written in one test is back at its
// default in the next. model must stay declared before client, which is initialised from it.
class SimRaidRegisters : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};
};

TEST_F(SimRaidRegisters, WholeConfigurationRecordOfTheDefaultTopology) {
  Buf data(208, 0);
  put32(data, 0, 208);
  // kAll in the field position asks for the whole group instead of one field. The buffer is a
  // 52-byte header plus the 208-byte record, 260 bytes, and the answer replaces the record in
  // place, so the checks below add 52 to the record's own offsets.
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
  // Rows are packed while bus keeps the port number, so row 2 sits on bus 3. The first two disks
  // belong to no array, which shows as arrayIndex kAll with usage 5.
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
  // Row 1's serial fills bytes 4 to 19, so byte 19 is its last letter and the block count starts
  // straight after at 20. A reader has to stop at the field width, not at a zero byte.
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
  // Mirror takes 1048576000 blocks on each member and Stripe half of its 1638400000, so 1953525168
  // - 1048576000 - 819200000 leaves 85749168 blocks, or 41869 MiB at 2048 blocks each. The
  // expected 41865 is 4 MiB less, so the layout also holds some space back on a member.
  EXPECT_EQ(get32(a, 24), 41865u) << "field 167: free MiB on each member";
  EXPECT_EQ(get32(a, 32), 0u);  // flag
  EXPECT_EQ(text(client.group(6, 0, 0), 4, 16), "HD1T7A90215");
  EXPECT_EQ(text(client.group(6, 0, 1), 4, 16), "HD1T5B40388");

  // Both volumes use two members, but domains differs: 2 for the mirror and 1 for the stripe. The
  // block count is checked in groups 2, 13 and 10, so the three views of a volume have to agree.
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
  // Group 7 is indexed by array and then by volume. A mirror occupies its whole size on each
  // member, so the stripe starts at Mirror's full block count and not at half of it.
  Buf rdev = client.group(7, 0, 1);
  EXPECT_EQ(text(rdev, 4, 16), "Stripe");
  EXPECT_EQ(get32(rdev, 20), 1048576000u) << "the stripe starts after the mirror";
}

TEST_F(SimRaidRegisters, SingleFieldsReadWithTheirWidths) {
  // Each address must answer at its exact width; a request 4 bytes wider is refused instead of
  // being answered short.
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
  // Groups 8 and 17 do not exist. The other entries use the right record length with an index just
  // past the end, so the index alone causes the refusal: disk row 4 of 0 to 3, volume 2 of 0 to 1.
  // Group 1 is a single record, so even row 1 fails.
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
  // The buffer has 56 bytes, 52 of header and 4 of data, while the header now claims 400.
  // Believing the claim would mean reading past the end.
  put32(beyond, 44, 400);  // data length past the buffer
  EXPECT_FALSE(client.send(kIsmData, beyond));
}

TEST_F(SimRaidRegisters, WritesGoOnlyToWritableFields) {
  EXPECT_FALSE(client.write32(1, 34, 0, 7)) << "the volume count is the driver's";
  EXPECT_FALSE(client.write32(3, 103, 0, 0)) << "disk state";
  EXPECT_FALSE(client.write32(3, 102, 4, 1)) << "row out of range";
  // Field 102 of row 2 and offset 44 of the group 3 record are the same register, so the write
  // shows both ways.
  ASSERT_TRUE(client.write32(3, 102, 2, 1));
  EXPECT_EQ(client.field32(3, 102, 2), 1u);
  EXPECT_EQ(get32(client.group(3, 2), 44), 1u) << "the check box is part of the row";
  ASSERT_TRUE(client.write32(1, 44, 0, 0));
  EXPECT_EQ(get32(client.config(), 180), 0u);
  // The bytes sent are the model's own current record, so the refusal concerns the whole-record
  // write and not a bad value.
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
  // Row 1 is still called Stripe here. This check has to come before row 1 gets its new name
  // below, or the name would be free.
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
  // Field 434 can be read and written by number, yet the record stays at 160 bytes, so a
  // whole-record read does not return it.
  Buf cfg = client.group(13, 0);
  EXPECT_EQ(cfg.size(), 160u);
}

}  // namespace

// Every field of each row kind holds a value of its own here, so that a field written to another
// place, or not at all, shows as a wrong byte at its offset. The members are large enough for the
// 64-bit halves and the volume row's 32-bit block count to matter.
constexpr char kDistinctRows[] = R"({
  "ports": [
    { "hba": 2, "devices": [ { "model": "MODEL NAME LONGER THAN 16", "serial": "MEMBERA1", "firmware": "FW123456",
                               "sectors": 10000000000 } ] },
    { "hba": 5, "devices": [ { "model": "M2", "serial": "MEMBERB2", "firmware": "F2", "sectors": 10000000000 } ] }
  ],
  "raid": {
    "arrays": [ { "members": [ "MEMBERA1", "MEMBERB2" ], "state": 59, "field165": 7, "flag": 9 } ],
    "volumes": [
      { "name": "First", "array": 0, "level": 1, "sizeMB": 3000000, "tid": 33, "state": 47, "secondState": 34,
        "volState": 35, "optionBits": 36, "word112": 37, "cfgStatus": 38, "mapState": 39, "deviceState": 40,
        "field428": 41, "cfg": { "action": 42, "priority": 43, "migrState": 44, "migrType": 45, "migrPercent": 46 } },
      { "name": "Second", "array": 0, "level": 0, "sizeMB": 1000 }
    ],
    "disks": [ { "serial": "MEMBERA1", "state": 56, "usage": 57, "arrayIndex": 58, "busId": 54, "targetId": 55,
                 "flagWord": 49, "cfgStatus": 50, "numPartitions": 51, "writeCache": 52, "claimResult": 53 } ]
  }
})";

// The writes below fill the action, check box and selection words on top of what the scenario
// supplies. After them the tables only read, so entries can be added or reordered freely.
TEST(SimRaidRows, EveryFieldOfEachRowAtItsOffset) {
  sim::SimModel model;
  std::string error;
  ASSERT_TRUE(model.loadScenario(kDistinctRows, error)) << error;
  Client client{model};
  ASSERT_TRUE(client.write32(2, 77, 0, 0x41));   // volume action
  ASSERT_TRUE(client.write32(3, 102, 0, 0x51));  // disk check box
  ASSERT_TRUE(client.write32(3, 107, 0, 0x52));  // disk action
  ASSERT_TRUE(client.write32(5, 162, 0, 0x61));  // array action
  ASSERT_TRUE(client.write32(5, 168, 0, 0x62));  // array check box
  ASSERT_TRUE(client.write32(1, 36, 0, 0x71));   // confirm
  ASSERT_TRUE(client.write32(1, 40, 0, 1));      // select disk 1, which sets the disk serial
  ASSERT_TRUE(client.write32(1, 44, 0, 0));      // select array 0
  ASSERT_TRUE(client.write32(1, 48, 0, 0x73));   // read offline

  // 3000000 MB at 2048 blocks each is 6144000000 blocks: high half 1, low half 1849032704. The ull
  // suffix keeps the product out of 32-bit arithmetic, where it would overflow. The one-word count
  // at offset 32 of the volume row cannot hold it and is expected to stop at 0xFFFFFFFF instead of
  // wrapping.
  const uint64_t firstBlocks = 3000000ull * 2048;  // above 32 bits
  // In group 7 the 64-bit start is split over offsets 20 and 28 and the size over 24 and 32, low
  // half first, so the halves of one number are not adjacent. Second begins at firstBlocks and
  // takes 1000 * 2048 / 2 = 1024000 blocks on each member.
  struct Word {
    uint32_t group, i0, i1, offset, value;
  } words[] = {
      {1, 0, 0, 0, 208},    {1, 0, 0, 4, 2},       {1, 0, 0, 8, 2},     {1, 0, 0, 12, 0x71}, {1, 0, 0, 16, 0},
      {1, 0, 0, 164, 1},    {1, 0, 0, 168, 0xF},   {1, 0, 0, 172, 0},   {1, 0, 0, 176, 1},   {1, 0, 0, 180, 0},
      {1, 0, 0, 184, 1},    {1, 0, 0, 188, 0},     {1, 0, 0, 192, 0},   {1, 0, 0, 196, 0x73},
      {2, 0, 0, 0, 116},    {2, 0, 0, 20, 33},     {2, 0, 0, 24, 1},    {2, 0, 0, 28, 512},
      {2, 0, 0, 32, 0xFFFFFFFF},                   {2, 0, 0, 36, 64},   {2, 0, 0, 40, 2},    {2, 0, 0, 76, 39},
      {2, 0, 0, 80, 2},     {2, 0, 0, 84, 35},     {2, 0, 0, 88, 0x41}, {2, 0, 0, 92, 38},   {2, 0, 0, 96, 0},
      {2, 0, 0, 100, 47},   {2, 0, 0, 104, 34},    {2, 0, 0, 108, 36},  {2, 0, 0, 112, 37},
      {13, 0, 0, 0, 160},   {13, 0, 0, 20, 33},    {13, 0, 0, 24, 42},  {13, 0, 0, 128, 39}, {13, 0, 0, 132, 44},
      {13, 0, 0, 136, 45},  {13, 0, 0, 140, 46},   {13, 0, 0, 144, 43}, {13, 0, 0, 156, 41},
      {10, 0, 0, 0, 20},    {10, 0, 0, 4, 512},    {10, 0, 0, 16, 40},
      {3, 0, 0, 0, 1172},   {3, 0, 0, 44, 0x51},   {3, 0, 0, 48, 56},   {3, 0, 0, 52, 54},   {3, 0, 0, 56, 55},
      {3, 0, 0, 60, 0},     {3, 0, 0, 64, 0x52},   {3, 0, 0, 68, 0},    {3, 0, 0, 116, 52},  {3, 0, 0, 120, 50},
      {3, 0, 0, 124, 51},   {3, 0, 0, 128, 49},    {3, 0, 0, 132, 53},  {3, 0, 0, 136, 2},   {3, 0, 0, 140, 58},
      {3, 0, 0, 144, 57},
      {5, 0, 0, 0, 36},     {5, 0, 0, 4, 0x61},    {5, 0, 0, 8, 2},     {5, 0, 0, 12, 2},    {5, 0, 0, 16, 7},
      {5, 0, 0, 20, 59},    {5, 0, 0, 28, 0x62},   {5, 0, 0, 32, 9},
      {6, 0, 1, 0, 20},
      {7, 0, 1, 0, 36},     {7, 0, 1, 20, uint32_t(firstBlocks)},        {7, 0, 1, 28, uint32_t(firstBlocks >> 32)},
      {7, 0, 1, 24, 1000 * 2048 / 2},              {7, 0, 1, 32, 0},
      {7, 0, 0, 20, 0},     {7, 0, 0, 24, uint32_t(firstBlocks)},        {7, 0, 0, 32, uint32_t(firstBlocks >> 32)},
  };
  for (const Word& w : words)
    EXPECT_EQ(get32(client.group(w.group, w.i0, w.i1), w.offset), w.value)
        << "group " << w.group << " row " << w.i0 << "/" << w.i1 << " offset " << w.offset;

  struct Long {
    uint32_t group, offset;
    uint64_t value;
  } longs[] = {{13, 148, firstBlocks}, {10, 8, firstBlocks}, {3, 20, 10000000000ull}};
  for (const Long& l : longs) EXPECT_EQ(get64(client.group(l.group), l.offset), l.value) << "group " << l.group;

  // Texts the driver cuts to their fields: the model to 16 characters, the firmware to 4.
  struct Text {
    // width bounds the text to its field, which matters where the text fills it, such as FW12 in 4
    // bytes. In the group 13 description, 2929.7 GiB is 3000000 / 1024 = 2929.6875, rounded.
    uint32_t group, i0, i1, offset, width;
    const char* value;
  } texts[] = {
      {1, 0, 0, 148, 16, "MEMBERB2"},         {2, 0, 0, 4, 16, "First"},      {2, 0, 0, 44, 32, "RAID 1, 2 disks"},
      {13, 0, 0, 4, 16, "First"},             {13, 0, 0, 28, 100, "First: RAID 1, 2929.7 GiB, Other"},
      {3, 0, 0, 4, 16, "MEMBERA1"},           {3, 0, 0, 36, 8, "Member"},     {3, 0, 0, 72, 8, "ATA"},
      {3, 0, 0, 80, 16, "MODEL NAME LONGE"}, {3, 0, 0, 96, 16, "SATA disk"}, {3, 0, 0, 112, 4, "FW12"},
      {6, 0, 1, 4, 16, "MEMBERB2"},           {7, 0, 1, 4, 16, "Second"},
  };
  for (const Text& t : texts)
    EXPECT_EQ(text(client.group(t.group, t.i0, t.i1), t.offset, t.width), t.value)
        << "group " << t.group << " offset " << t.offset;

  Buf disk = client.group(3, 0);
  // The disk counts free blocks and the array free MiB, so dividing by 2048 brings them to one
  // unit. The non-zero check below rules out two empty fields agreeing as 0 and 0.
  EXPECT_EQ(get64(disk, 28) / 2048, get32(client.group(5, 0), 24)) << "free blocks and the array's free MiB agree";
  EXPECT_NE(get64(disk, 28), 0u);
}
