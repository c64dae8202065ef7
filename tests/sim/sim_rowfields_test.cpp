// Field access by id over the group tables: a slip in how the simulator names a field stops it at
// once instead of answering a row with a byte out of place.
#include <gtest/gtest.h>

#include <functional>

#include "sim/rowFields.h"
#include "support/testBytes.h"

namespace {

namespace F = sim::F;
namespace Group = sim::Group;
using sim::groupDef;

// testBytes reads the raw row at fixed offsets, so writer and reader cannot agree on a wrong place
// unnoticed. The differing bytes of the 64-bit value would reveal swapped halves.
TEST(SimRowFields, WritesLandWhereTheTableSaysAndReadBack) {
  uint8_t row[1172] = {};
  sim::RowWriter w(groupDef(Group::Disk), row, sizeof row);
  w.length();
  w.u64(F::DiskFreeBlocks, 0x0102030405060708ull);
  w.cutText(F::DiskRevision, "FIRMWARE");
  w.cutText(F::DiskProduct, "SHORT", 3);
  EXPECT_EQ(testBytes::get32(row, 0), 1172u);
  EXPECT_EQ(testBytes::get64(row, 28), 0x0102030405060708ull);
  // FIRM fills all 4 bytes of its field and has no terminator, so the string is built with a
  // length. SHO can be read up to a zero byte because row starts zeroed.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + 112), 4), "FIRM");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(row + 80)), "SHO");
  sim::RowReader r(groupDef(Group::Disk), row, sizeof row);
  EXPECT_EQ(r.u32(F::DiskLen), 1172u);
  EXPECT_EQ(r.text(F::DiskProduct), "SHO");
}

// EXPECT_DEATH runs each slip in a child process and matches its stderr against says, so a slip
// that ends the simulator does not end the test run.
TEST(SimRowFieldsDeathTest, SlipsStopTheSimulator) {
  // static lets the lambdas with an empty capture list use row.
  static uint8_t row[1172];
  const sim::GroupDef& volume = groupDef(Group::Volume);
  // Some entries miss by just one: 17 characters for the 16-byte serial, 115 bytes for the
  // 116-byte volume record.
  const struct {
    const char* what;
    std::function<void()> slip;
    const char* says;
  } slips[] = {
      {"a field of another group", [&] { sim::RowWriter(volume, row, 116).u32(F::DiskState, 1); }, "no such field"},
      {"a 64-bit value in a word", [&] { sim::RowWriter(volume, row, 116).u64(F::VolTotalBlocks, 1); }, "not as wide"},
      {"a word in a 64-bit field",
       [] { sim::RowWriter(groupDef(Group::DeviceInfo), row, 20).u32(F::DiCapacity, 1); }, "not as wide"},
      {"a made text too long", [&] { sim::RowWriter(volume, row, 116).text(F::VolSerial, std::string(17, 'x')); },
       "text is wider"},
      {"a cut beyond the field", [&] { sim::RowWriter(volume, row, 116).cutText(F::VolSerial, "x", 17); },
       "cut is wider"},
      {"bytes short of the field", [&] { sim::RowWriter(volume, row, 116).bytes(F::VolSerial, row, 8); },
       "not as wide"},
      {"a field outside the record",
       [] { sim::RowWriter(groupDef(Group::RdevCfg), row, 160).u32(F::RcOptionWord, 1); }, "outside the record"},
      {"a record shorter than the group", [&] { sim::RowWriter(volume, row, 115); }, "shorter than the group"},
      {"a reader on a short record", [&] { sim::RowReader(volume, row, 100); }, "shorter than the group"},
      {"a group the driver lacks", [] { groupDef(8); }, "no such group"},
  };
  for (const auto& s : slips) EXPECT_DEATH(s.slip(), s.says) << s.what;
}

}  // namespace
