// Volume on the wire: the rows it asks for, the name rules, and the per-volume writes, against a
// fake driver whose rows are built from the driver's documented offsets.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "src/volume.h"
#include "support/testBytes.h"

namespace {

using testBytes::get32;
using testBytes::put32;

// One decoded driver call. The isWrite member keeps the raw word, where any nonzero value means a
// write, and value is the first data word after the 52-byte header, or 0 when the input is too
// short to carry one.
struct Request {
  uint32_t group, index0, field, isWrite, length, value;
};

// The RAID driver's volume side: configuration record (group 1), volume rows (2), array rows (5),
// device-info rows (10) and volume configuration rows (13), plus the trigger.
class VolumeDriver {
 public:
  // The word at offset 0 is the record length, the word at 4 the volume count, and the word at 16
  // backs field 37.
  std::vector<uint8_t> config = std::vector<uint8_t>(208, 0);
  std::map<uint32_t, std::vector<uint8_t>> volumes, cfgRows, deviceInfo, arrays;
  // Keyed by volume index. An index with no entry makes the field 425 read fail, which differs
  // from an entry of 0.
  std::map<uint32_t, uint32_t> migrPercent;
  std::vector<Request> requests;
  // Only group 2 writes to this index are refused; reads of the same row still succeed. The
  // default matches no row index used by these tests.
  uint32_t failWritesOfRow = 0xFFFFFFFFu;

  // The handler captures this driver by pointer, so the object must stay alive and in place while
  // the device is attached. Control codes other than this one are refused without being recorded.
  void attach() {
    osTest::attachDevice("\\\\.\\Scsi0:", [this](uint32_t code, void* in, uint32_t inSize, void* out,
                                                 uint32_t outSize, uint32_t* br) {
      return code == 0xC3512010u && handle(static_cast<uint8_t*>(in), inSize, static_cast<uint8_t*>(out), outSize, br);
    });
  }

  // A volume row at the driver's offsets: name 4, level 24, bytes per block 28, data blocks 32,
  // blocks per strip 36, members 40, domains 80, array index 96, state 100.
  std::vector<uint8_t>& addVolume(uint32_t index, const std::string& name, uint32_t arrayIndex = 0) {
    std::vector<uint8_t> row(116, 0);
    put32(row.data(), 0, 116);
    // A name of 16 bytes or more fills the field with no terminator; a shorter one is padded by
    // the zeros already in the row.
    std::memcpy(row.data() + 4, name.data(), name.size() < 16 ? name.size() : 16);
    put32(row.data(), 24, 1);
    put32(row.data(), 28, 512);
    // 204800 blocks of 512 bytes make 104857600 bytes, exactly 100 MB.
    put32(row.data(), 32, 2048 * 100);
    put32(row.data(), 36, 64);
    put32(row.data(), 40, 2);
    put32(row.data(), 80, 2);
    put32(row.data(), 96, arrayIndex);
    volumes[index] = row;
    // The count is the number of rows, not the highest index plus one. Adding only row 3 therefore
    // reports 1 volume, and adding an index again leaves the count unchanged.
    put32(config.data(), 4, static_cast<uint32_t>(volumes.size()));
    // The reference points into the map, so a test can edit the live row later. Adding other rows
    // does not invalidate it, but erasing this one does.
    return volumes[index];
  }

  void addArray(uint32_t index, uint32_t state) {
    std::vector<uint8_t> row(36, 0);
    put32(row.data(), 0, 36);
    put32(row.data(), 20, state);
    arrays[index] = row;
  }

  // Counts attempts, not successes, because handle() records a request before deciding whether to
  // refuse it.
  int count(uint32_t group, uint32_t field, bool writes) const {
    int n = 0;
    for (const Request& r : requests) n += (r.group == group && r.field == field && (r.isWrite != 0) == writes) ? 1 : 0;
    return n;
  }

 private:
  // Answers one request: header words are decoded from the input, the payload goes into the output
  // from offset 52, and br is set only on success. Returning false stands for a failed device
  // call.
  bool handle(uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* br) {
    if (inSize < 52 || outSize < inSize) return false;
    Request r{get32(in, 4), get32(in, 8), get32(in, 32), get32(in, 36), get32(in, 44), inSize >= 56 ? get32(in, 52) : 0};
    requests.push_back(r);
    uint8_t* data = out + 52;
    if (r.isWrite) {
      if (r.group == 2 && r.index0 == failWritesOfRow) return false;
      // The one write that changes driver state, so a later read of field 37 returns it. Other
      // accepted writes leave their trace only in requests.
      if (r.group == 1 && r.field == 37) put32(config.data(), 16, r.value);
      *br = inSize;
      return true;
    }
    const std::vector<uint8_t>* row = nullptr;
    // This field value asks for the whole row, as opposed to a single word of it.
    if (r.field == 0xFFFFFFFFu) {
      switch (r.group) {
        case 1: row = &config; break;
        case 2: row = find(volumes, r.index0); break;
        case 5: row = find(arrays, r.index0); break;
        case 10: row = find(deviceInfo, r.index0); break;
        case 13: row = find(cfgRows, r.index0); break;
        default: break;
      }
      if (row == nullptr) return false;
      // Copies the shorter of the stored row and the requested length, so a row shorter than the
      // request is not read past its end.
      std::memcpy(data, row->data(), row->size() < r.length ? row->size() : r.length);
    } else if (r.group == 13 && r.field == 425) {
      auto it = migrPercent.find(r.index0);
      if (it == migrPercent.end()) return false;
      put32(data, 0, it->second);
    } else if (r.group == 1 && r.field == 37) {
      put32(data, 0, get32(config.data(), 16));
    } else {
      return false;
    }
    *br = inSize;
    return true;
  }

  static const std::vector<uint8_t>* find(const std::map<uint32_t, std::vector<uint8_t>>& rows, uint32_t index) {
    auto it = rows.find(index);
    return it == rows.end() ? nullptr : &it->second;
  }
};

// Gives each test a fresh fake driver with no volumes. The attached handler points at the driver
// member, and TearDown runs before that member is destroyed.
class VolumeWire : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    put32(driver.config.data(), 0, 208);
    driver.attach();
  }
  void TearDown() override { osTest::resetAll(); }

  VolumeDriver driver;
  Volume volume;
};

TEST_F(VolumeWire, RowReadAsksForTheWholeRowAndCleansTheName) {
  std::vector<uint8_t>& row = driver.addVolume(3, "AB");
  // The name starts at offset 4, so "AB" takes 4 and 5, its terminator sits at 6, and the junk
  // fills 7 to 10. The record must come back with zeros there.
  std::memcpy(row.data() + 7, "junk", 4);  // bytes after the terminator
  uint8_t record[116];
  std::memset(record, 0xEE, sizeof(record));
  ASSERT_EQ(0u, volume.GetVolumeTable(record, 3));
  // This reference points into the requests vector, so it must not be used after the next driver
  // call, which may reallocate it.
  const Request& r = driver.requests.back();
  EXPECT_EQ(2u, r.group);
  EXPECT_EQ(3u, r.index0);
  EXPECT_EQ(0xFFFFFFFFu, r.field);
  EXPECT_EQ(116u, r.length);
  EXPECT_EQ(116u, r.value) << "the record carries its length to the driver";
  EXPECT_EQ(0, std::memcmp(record + 4, "AB\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
  EXPECT_EQ(2u, get32(record, 40));

  // A failed read leaves the caller's record alone.
  std::memset(record, 0xEE, sizeof(record));
  EXPECT_EQ(1u, volume.GetVolumeTable(record, 9));
  EXPECT_EQ(0xEE, record[0]);
  // Volume row 3 exists but configuration row 3 does not yet; the two tables are independent, so
  // this read fails.
  EXPECT_EQ(1u, volume.GetVolumeCfgTable(record, 3));
  EXPECT_EQ(0xEE, record[0]);

  std::vector<uint8_t> cfg(160, 0);
  put32(cfg.data(), 0, 160);
  put32(cfg.data(), 156, 1);
  driver.cfgRows[3] = cfg;
  uint8_t cfgRecord[160] = {};
  ASSERT_EQ(0u, volume.GetVolumeCfgTable(cfgRecord, 3));
  EXPECT_EQ(13u, driver.requests.back().group);
  EXPECT_EQ(160u, driver.requests.back().length);
  EXPECT_EQ(1u, get32(cfgRecord, 156));
}

TEST_F(VolumeWire, FindByNameComparesSixteenBytesAndStopsAtAFailedRow) {
  EXPECT_EQ(-1, volume.FindVolumeByName("Mirror"));
  EXPECT_EQ(0, driver.count(2, 0xFFFFFFFFu, false)) << "no volumes: no row is read";

  driver.addVolume(0, "Mirror");
  driver.addVolume(1, "ABCDEFGHIJKLMNOP");
  EXPECT_EQ(0, volume.FindVolumeByName("Mirror"));
  // The query has 20 characters, and its first 16 equal the stored name.
  EXPECT_EQ(1, volume.FindVolumeByName("ABCDEFGHIJKLMNOPQRST"));
  EXPECT_EQ(-1, volume.FindVolumeByName("mirror"));
  // A prefix is no match: the sixth byte is zero in the query and 'r' in the row.
  EXPECT_EQ(-1, volume.FindVolumeByName("Mirro"));

  // Row 1 stops answering: the search ends there, row 2 is never looked at.
  driver.addVolume(2, "Behind");
  driver.volumes.erase(1);
  // Erasing a row does not lower the count, and 3 keeps row 2 within the range a search could
  // reach.
  put32(driver.config.data(), 4, 3);
  EXPECT_EQ(-1, volume.FindVolumeByName("Behind"));
  EXPECT_EQ(0, volume.FindVolumeByName("Mirror"));
}

TEST_F(VolumeWire, NameRulesInTheirOrder) {
  driver.addVolume(0, "ABCDEFGHIJKLMNOP");
  driver.addVolume(1, "Data");
  // The first two names sit on either side of the limit, with 16 and 17 characters. The last one
  // breaks two rules at once, so its result shows which check runs first.
  struct Case {
    const char* name;
    uint32_t result;
  } cases[] = {
      {"PQRSTUVWXYZ01234", VolOk},
      {"PQRSTUVWXYZ012345", VolNameTooLong},
      {"", VolNameEmpty},
      {"Back\\slash", VolNameIllegalChar},
      {"Tab\there", VolNameIllegalChar},
      {"High\x80", VolNameIllegalChar},
      {"Del\x7F", VolNameIllegalChar},
      {"With space", VolOk},
      {"1234", VolOk},
      {"Data", VolNameNotUnique},
      // Uniqueness is checked first: the first 16 bytes name an existing volume.
      {"ABCDEFGHIJKLMNOPQRST", VolNameNotUnique},
  };
  for (const Case& c : cases) EXPECT_EQ(c.result, volume.CheckVolumeName(c.name)) << c.name;
  // A null name has its own result, distinct from the empty string's.
  EXPECT_EQ(static_cast<uint32_t>(VolNameMissing), volume.CheckVolumeName(nullptr));
}

TEST_F(VolumeWire, SizeAndAttributes) {
  std::vector<uint8_t>& row = driver.addVolume(0, "Big");
  put32(row.data(), 28, 2048);
  put32(row.data(), 32, 1000000);
  // 1000000 blocks of 2048 bytes are 1953.125 MB, and the fraction is dropped.
  EXPECT_EQ(1953u, volume.GetVolumeSizeMB(0));
  // A block size of zero must give 0 and not a division by zero. The next case, a 2 MB block, is
  // larger than the unit of the result and also gives 0.
  put32(row.data(), 28, 0);
  EXPECT_EQ(0u, volume.GetVolumeSizeMB(0));
  put32(row.data(), 28, 2 * 1048576);
  EXPECT_EQ(0u, volume.GetVolumeSizeMB(0));
  EXPECT_EQ(0u, volume.GetVolumeSizeMB(5));
  put32(row.data(), 28, 512);
  put32(row.data(), 32, 2048 * 100);

  uint32_t strip = 64, size = 0xFFFFFFFFu, domains = 0xFFFFFFFFu, level = 0xFFFFFFFFu, members = 99;
  ASSERT_EQ(0u, volume.GetVolumeAttributes("Big", &strip, &size, &domains, &level, &members));
  EXPECT_EQ(64u, strip);
  EXPECT_EQ(100u, size);
  EXPECT_EQ(2u, domains);
  EXPECT_EQ(1u, level);
  EXPECT_EQ(2u, members);

  // One variable serves four outputs, so a write through any of them on the failure path would
  // show.
  uint32_t untouched = 0xFFFFFFFFu;
  EXPECT_EQ(1u, volume.GetVolumeAttributes("Nope", &untouched, &untouched, &untouched, &untouched, &members));
  EXPECT_EQ(0xFFFFFFFFu, untouched);
}

// Level 0 gives bit 0 and level 5 gives bit 4. Level 1 is split by its layout: with two domains, 2
// members give 1, 4 members give 2 and 3 members give 3.
TEST_F(VolumeWire, RaidLevelBitFromLevelMembersAndDomains) {
  struct Case {
    uint32_t level, members, domains, bit;
  } cases[] = {{0, 2, 1, 0}, {1, 2, 2, 1}, {1, 4, 2, 2}, {1, 3, 2, 3}, {5, 3, 1, 4}};
  for (const Case& c : cases) {
    // Each pass replaces row 0, so no value from the previous case survives and the volume count
    // stays 1.
    std::vector<uint8_t>& row = driver.addVolume(0, "V");
    put32(row.data(), 24, c.level);
    put32(row.data(), 40, c.members);
    put32(row.data(), 80, c.domains);
    uint32_t bit = 99;
    ASSERT_EQ(0u, volume.GetVolumeRaidLevelBit(0, &bit, false)) << c.level << "/" << c.members;
    EXPECT_EQ(c.bit, bit);
  }
  uint32_t bit = 99;
  EXPECT_NE(0u, volume.GetVolumeRaidLevelBit(4, &bit, false));
}

TEST_F(VolumeWire, ModifiableNeedsANormalVolumeForLevelOrStripAndAStableArray) {
  std::vector<uint8_t>& row = driver.addVolume(0, "Vol");
  driver.addArray(0, 0);
  // The arguments are level, strip and name; 0xFFFFFFFF means that no change is asked for.
  EXPECT_EQ(0u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 0xFFFFFFFFu, "Vol"));
  EXPECT_EQ(0u, volume.CheckVolumeModifiable(0, 128, "Vol"));

  put32(row.data(), 100, 1);  // not normal
  EXPECT_EQ(1u, volume.CheckVolumeModifiable(0, 0xFFFFFFFFu, "Vol"));
  EXPECT_EQ(1u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 128, "Vol"));
  EXPECT_EQ(0u, volume.CheckVolumeModifiable(1, 64, "Vol")) << "the current level and strip are no change";
  EXPECT_EQ(0u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 0xFFFFFFFFu, "Vol"));

  // The state word was 0, so setting a single byte of it is enough to make it nonzero.
  driver.arrays[0][20] = 2;  // array not stable
  EXPECT_EQ(1u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 0xFFFFFFFFu, "Vol"));

  put32(row.data(), 96, 0xFFFFFFFFu);  // in no array
  // The added row reports state 0, so the refusal must come from the index value and not from a
  // failed array read.
  driver.addArray(0xFFFFFFFFu, 0);    // even a driver that answers for that index
  EXPECT_EQ(1u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 0xFFFFFFFFu, "Vol"));
  EXPECT_EQ(1u, volume.CheckVolumeModifiable(0xFFFFFFFFu, 0xFFFFFFFFu, "Other"));
}

TEST_F(VolumeWire, MigrationPercentAndDeviceInfoState) {
  driver.migrPercent[1] = 2500;
  // Against the scale of 10000 checked below, 2500 is a quarter done. Volume 0 has no entry, so
  // its read fails and yields 0xFFFFFFFF.
  EXPECT_EQ(2500u, volume.GetMigrationPercent(1));
  EXPECT_EQ(425u, driver.requests.back().field);
  EXPECT_EQ(13u, driver.requests.back().group);
  EXPECT_EQ(0xFFFFFFFFu, volume.GetMigrationPercent(0));
  EXPECT_EQ(10000u, volume.GetMigrationScale());

  std::vector<uint8_t> info(20, 0);
  put32(info.data(), 0, 20);
  put32(info.data(), 16, 3);
  driver.deviceInfo[1] = info;
  // State 3 at offset 16 is the true case; state 2 and a row that cannot be read both give false.
  EXPECT_TRUE(volume.GetDeviceInfoState(1));
  EXPECT_EQ(10u, driver.requests.back().group);
  EXPECT_EQ(20u, driver.requests.back().length);
  put32(driver.deviceInfo[1].data(), 16, 2);
  EXPECT_FALSE(volume.GetDeviceInfoState(1));
  EXPECT_FALSE(volume.GetDeviceInfoState(0));
}

TEST_F(VolumeWire, ActionIsWrittenToTheTargetRowAndZeroToTheOthers) {
  EXPECT_EQ(0u, volume.SetVolumeAction(VolumeAction::Delete, 0, true));
  EXPECT_EQ(0, driver.count(2, 77, true));
  EXPECT_EQ(0, driver.count(1, 42, true)) << "no volumes: no trigger";

  driver.addVolume(0, "A");
  driver.addVolume(1, "B");
  driver.addVolume(2, "C");
  driver.requests.clear();
  EXPECT_EQ(0u, volume.SetVolumeAction(VolumeAction::Delete, 1, false));
  std::vector<std::pair<uint32_t, uint32_t>> written;
  for (const Request& r : driver.requests)
    if (r.isWrite && r.group == 2 && r.field == 77) written.emplace_back(r.index0, r.value);
  // Compares order as well as content: rows are written in index order, the target gets 1 for
  // Delete and its neighbours get 0.
  EXPECT_EQ((std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {1, 1}, {2, 0}}), written);
  EXPECT_EQ(0, driver.count(1, 42, true));

  EXPECT_EQ(0u, volume.SetVolumeAction(VolumeAction::Delete, 1, true));
  // The request log was not cleared after the previous call, but that call sent no trigger, so the
  // one counted here belongs to this call.
  ASSERT_EQ(1, driver.count(1, 42, true));
  for (const Request& r : driver.requests) {
    if (r.isWrite && r.group == 1 && r.field == 42) {
      EXPECT_EQ(1u, r.value) << "the VolumeActions trigger";
    }
  }

  // A failed row write is reported and keeps the trigger from being sent; the other rows are still written.
  driver.requests.clear();
  // The refused row comes first, so the writes to rows 1 and 2 prove that the loop goes on. The
  // count of 3 includes the refused attempt.
  driver.failWritesOfRow = 0;
  EXPECT_EQ(1u, volume.SetVolumeAction(VolumeAction::Delete, 1, true));
  EXPECT_EQ(3, driver.count(2, 77, true));
  EXPECT_EQ(0, driver.count(1, 42, true));
}

TEST_F(VolumeWire, OptionGoesToField434OfTheConfigurationRow) {
  // No volume is added, because the fake driver accepts this write without looking up a row.
  volume.SetVolumeOption(2, 0x101);
  ASSERT_FALSE(driver.requests.empty());
  const Request& r = driver.requests.back();
  EXPECT_EQ(13u, r.group);
  EXPECT_EQ(434u, r.field);
  EXPECT_EQ(2u, r.index0);
  EXPECT_EQ(1u, r.isWrite);
  EXPECT_EQ(0x101u, r.value);
}

TEST(VolumeResultNames, EveryCodeHasItsName) {
  EXPECT_STREQ("VolOk", Volume::volumeResultName(VolOk));
  EXPECT_STREQ("VolNameIllegalChar", Volume::volumeResultName(VolNameIllegalChar));
  EXPECT_STREQ("VolNameNotUnique", Volume::volumeResultName(VolNameNotUnique));
  EXPECT_STREQ("VolDiskTooSmall", Volume::volumeResultName(VolDiskTooSmall));
  // 16 stands for a code with no name, which must still return a printable string.
  EXPECT_STREQ("Unknown", Volume::volumeResultName(16));
}

}  // namespace
