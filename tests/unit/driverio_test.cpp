// The names the log shows for group and field numbers.
#include <gtest/gtest.h>

#include <string>

#include "src/driverIo.h"

namespace {

// The length test has to come first: for a text shorter than the tail the subtraction would wrap,
// and compare throws for a start position past the end.
bool endsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(DriverIoNames, EveryGroupStartsWithItsBaseAndLengthFields) {
  // Catches a shifted row anywhere in the field table: each group's first two numbers are fixed.
  for (uint32_t g = 0; g <= 16; ++g) {
    // A field number is 32 times its group plus a position, so group 2 has its base at 64 and its
    // length field at 65.
    std::string base = DriverIO::fieldName(32 * g);
    std::string length = DriverIO::fieldName(32 * g + 1);
    EXPECT_TRUE(endsWith(base, "_BASE")) << g << " " << base;
    EXPECT_TRUE(endsWith(length, "_GROUP_LEN")) << g << " " << length;
    EXPECT_STRNE(DriverIO::groupName(g), "Unknown Group") << g;
  }
}

TEST(DriverIoNames, NamedAndUnnamedFields) {
  // The ids follow the same numbering: 78 is group 2, position 14, and 518 is group 16, position
  // 6. The unnamed ids lie in gaps, such as 40 between 39 and 41, or just past a group's last
  // name, such as 519, so a lookup that falls through to a neighbour shows up here.
  struct {
    uint32_t id;
    const char* name;
  } cases[] = {
      {0, "RISM_VERSION_BASE"},
      {5, "RISM_REV_LEVEL"},
      {6, "Unknown Field"},
      {37, "RISM_CFG_ERR_NUM"},
      {39, "RISM_CFG_DISK_SERIAL"},
      {40, "Unknown Field"},
      {41, "RISM_CFG_ISM_FEATURES"},
      {42, "RISM_CFG_TRIGGER"},
      {48, "RISM_READ_OFFLINE_CONFIGS"},
      {49, "Unknown Field"},
      {78, "RISM_VOLUME_CFG_STATUS"},
      {107, "RISM_DISK_ACTION"},
      {115, "RISM_DISK_NUM_PARTITIONS"},
      {135, "RISM_NEW_VOLUME_NUM_DOMAINS"},
      {164, "RISM_ARRAY_NUM_VOLUMES"},
      {165, "Unknown Field"},
      {166, "RISM_ARRAY_STATE"},
      {167, "Unknown Field"},
      {168, "RISM_ARRAY_CHECKBOX"},
      {169, "Unknown Field"},
      {194, "RISM_ARRAY_DISK_SERIAL"},
      {230, "RISM_ARRAY_RDEV_COUNT_HI"},
      {260, "DISK_PART_OWNER_SERIAL"},
      {294, "RDEV_SERIAL_NUMBER"},
      {324, "RDEV_DI_DEV_STATE"},
      {359, "RDEV_OC_ATOMIC_WRITE_SIZE"},
      {391, "RDEV_EL_RESERVED1"},
      {418, "RDEV_CFG_SERIAL"},
      {427, "RDEV_CFG_TOT_DATA_BLOCKS"},
      {428, "Unknown Field"},
      {434, "Unknown Field"},
      {452, "RDEV_RVOL_MIGR_PERCENT"},
      {489, "RDEV_RMAP_NUM_DOMAINS"},
      {518, "RDEV_MEM_DISK_LUN_ID"},
      {519, "Unknown Field"},
      {0xFFFFFFFEu, "Unknown Field"},
      {0xFFFFFFFFu, "All Fields"},
  };
  for (const auto& c : cases) EXPECT_STREQ(DriverIO::fieldName(c.id), c.name) << c.id;
}

// Group 16 is the last one with a name and 17 the first without. The all-ones number, which means
// all fields in fieldName, has no such meaning for a group.
TEST(DriverIoNames, Groups) {
  EXPECT_STREQ(DriverIO::groupName(0), "RISM_VERSION_GROUP_NO");
  EXPECT_STREQ(DriverIO::groupName(6), "RISM_ARRAY_DISK_TABLE_GROUP_NO");
  EXPECT_STREQ(DriverIO::groupName(13), "RDEV_CFG_GROUP_NO");
  EXPECT_STREQ(DriverIO::groupName(16), "RDEV_MEM_DISK_TABLE_GROUP_NO");
  EXPECT_STREQ(DriverIO::groupName(17), "Unknown Group");
  EXPECT_STREQ(DriverIO::groupName(0xFFFFFFFFu), "Unknown Group");
}

}  // namespace
