// The level and migration tables and the member-count rules on the tables' own limits. No driver
// answers here, so the driver's maximum (from the combined version record) is 0.
#include <gtest/gtest.h>

#include <string>

#include "src/caps.h"
#include "src/raidVer.h"

namespace {

// Pins the level rows, the migration table and the member-count rules built on them. The
// enumerators number the 11 rows from 0 to 10, and the expected tables below use that same order,
// so a reordered row has to be moved in all of them. Where a member call takes a final flag, false
// applies the tables' own limits and true brings in the driver's maximum, which is 0 here.
enum Bit : uint32_t { B0, B1, B10, B1E, B5, BCnG, B3, B6, B30, B50, B60 };

TEST(CapsTables, LevelRows) {
  Caps caps;
  ASSERT_EQ(caps.levelRowCount(), 11u);
  struct {
    const char* text;
    uint32_t level, strip, mask, domains;
    bool minimum;
    uint32_t minMembers, code;
  } rows[] = {
      {"0", 0, 64, 126, 1, false, 2, 255},  {"1", 1, 32, 32, 2, false, 2, 2},
      {"10", 1, 32, 62, 2, false, 4, 254},  {"1E", 1, 64, 126, 2, false, 3, 253},
      {"5", 5, 32, 120, 1, false, 3, 255},  {"CnG", 1, 32, 32, 2, false, 2, 2},
      {"3", 3, 64, 6, 1, false, 3, 255},    {"6", 6, 64, 126, 1, false, 4, 255},
      {"30", 3, 64, 6, 2, true, 6, 255},    {"50", 5, 32, 120, 2, true, 6, 255},
      {"60", 6, 64, 126, 2, true, 8, 255},
  };
  for (uint32_t b = 0; b < 11; ++b) {
    const LevelRow* row = caps.levelRow(b);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->text, rows[b].text);
    EXPECT_EQ(row->raidLevel, rows[b].level) << b;
    EXPECT_EQ(row->defaultStripKb, rows[b].strip) << b;
    EXPECT_EQ(row->stripMask, rows[b].mask) << b;
    EXPECT_EQ(row->domains, rows[b].domains) << b;
    EXPECT_EQ(row->domainsIsMinimum, rows[b].minimum) << b;
    EXPECT_EQ(row->minMembers, rows[b].minMembers) << b;
    EXPECT_EQ(row->maxMemberCode, rows[b].code) << b;
  }
  EXPECT_EQ(caps.levelRow(11), nullptr);
}

TEST(CapsTables, MigrationEntries) {
  Caps caps;
  // Allowed targets of each level, in bit order.
  const std::string allowed[11] = {
      "0,5", "0,1,5,CnG", "10,5", "1E", "5", "1,CnG", "3", "6", "30", "50", "60",
  };
  const char* texts[11] = {"0", "1", "10", "1E", "5", "CnG", "3", "6", "30", "50", "60"};
  for (uint32_t from = 0; from < 11; ++from) {
    std::string list;
    for (uint32_t to = 0; to < 11; ++to) {
      const MigrationEntry* e = caps.migrationEntry(from, to);
      ASSERT_NE(e, nullptr);
      // The list follows the row order: from level 1 the allowed targets are rows 0, 1, 4 and 5,
      // which gives "0,1,5,CnG".
      if (e->allowed) list += (list.empty() ? "" : ",") + std::string(texts[to]);
      // 10 to 5 is allowed as well, but without added disks, so the source level matters here and
      // not just the target.
      bool needs = (from == B0 || from == B1) && to == B5;
      EXPECT_EQ(e->needsAddedDisks, needs ? 1u : 0u) << from << "->" << to;
      if (!e->allowed) {
        EXPECT_EQ(e->needsAddedDisks, 0u);
      }
    }
    EXPECT_EQ(list, allowed[from]) << texts[from];
  }
  EXPECT_FALSE(caps.migrationEntry(B5, B0)->allowed);
  EXPECT_TRUE(caps.migrationEntry(B1, B0)->allowed);
  EXPECT_EQ(caps.migrationEntry(B1, B0)->needsAddedDisks, 0u);
  EXPECT_EQ(caps.migrationEntry(11, 0), nullptr);
  EXPECT_EQ(caps.migrationEntry(0, 11), nullptr);
}

TEST(CapsMembers, TableLimits) {
  Caps caps;
  struct {
    uint32_t bit, min, max;
  } cases[] = {{B0, 2, 255}, {B1, 2, 2}, {B10, 4, 254}, {B1E, 3, 253}, {BCnG, 2, 2}, {B60, 8, 255}};
  for (const auto& c : cases) {
    uint32_t n = 99;
    EXPECT_EQ(caps.minMembers(c.bit, &n), 0u);
    EXPECT_EQ(n, c.min) << c.bit;
    EXPECT_EQ(caps.maxMembers(c.bit, &n, false), 0u);
    EXPECT_EQ(n, c.max) << c.bit;
  }
  // The 99 put in beforehand shows that a failing call still writes its output: an unknown row
  // returns 1 and sets the count to 0.
  uint32_t n = 99;
  EXPECT_EQ(caps.minMembers(11, &n), 1u);
  EXPECT_EQ(n, 0u);
  n = 99;
  EXPECT_EQ(caps.maxMembers(11, &n, false), 1u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(caps.checkMemberCount(11, 2, false), 1u);
}

TEST(CapsMembers, CheckMemberCountParity) {
  Caps caps;
  // Level 10 takes even counts from 4 to 254 and 1E odd ones from 3 to 253: 5 fails for 10 by
  // parity, 2 and 256 by range. The count is signed, so -1 has to be refused too.
  struct {
    uint32_t bit;
    int32_t n;
    uint32_t result;
  } cases[] = {
      {B10, 4, 0}, {B10, 6, 0}, {B10, 254, 0}, {B10, 5, 1}, {B10, 2, 1}, {B10, 256, 1},
      {B1E, 3, 0}, {B1E, 4, 1}, {B1E, 253, 0}, {B1E, 2, 1},
      {B1, 2, 0},  {B1, 3, 1},  {B0, -1, 1},   {B0, 255, 0}, {B0, 256, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(caps.checkMemberCount(c.bit, c.n, false), c.result) << c.bit << "/" << c.n;
}

TEST(CapsMembers, FindLevelBitFollowsTheRowOrder) {
  Caps caps;
  // Two members at level 1 fit both 1 and CnG, and the earlier row wins. For 50, whose domain
  // count is a minimum, 3 domains match as well as 2, while 4 members in 1 domain leave 5.
  struct {
    uint32_t level;
    int32_t n;
    uint32_t domains;
    uint32_t bit;
  } found[] = {
      {1, 2, 2, B1},  {1, 3, 2, B1E}, {1, 5, 2, B1E}, {1, 7, 2, B1E}, {1, 4, 2, B10}, {1, 8, 2, B10},
      {5, 6, 2, B50}, {5, 6, 3, B50}, {5, 4, 1, B5},  {0, 2, 1, B0},  {3, 6, 4, B30}, {6, 8, 2, B60},
  };
  for (const auto& c : found) {
    uint32_t bit = 99;
    EXPECT_EQ(caps.findLevelBit(c.level, c.n, c.domains, &bit, false), 0u) << c.level << "/" << c.n;
    EXPECT_EQ(bit, c.bit) << c.level << "/" << c.n << "/" << c.domains;
  }
  uint32_t bit = 99;
  EXPECT_NE(caps.findLevelBit(1, 1, 2, &bit, false), 0u);  // too few for every level-1 row
  EXPECT_NE(caps.findLevelBit(4, 3, 1, &bit, false), 0u);  // no such level
  EXPECT_NE(caps.findLevelBit(5, 6, 0, &bit, false), 0u);  // no row with 0 domains
  // A failed search leaves the output untouched, unlike minMembers and maxMembers, which zero it.
  EXPECT_EQ(bit, 99u);
  for (int32_t n = 2; n < 40; ++n) {
    caps.findLevelBit(1, n, 2, &bit, false);
    EXPECT_NE(bit, static_cast<uint32_t>(BCnG)) << n;
  }
}

TEST(CapsMembers, WithoutADriverNoCountFitsTheDriversMaximum) {
  Caps caps;
  ASSERT_EQ(RaidVer::driverMaxMembers(), 0u);
  uint32_t n = 99;
  // With a limit of 0 the call still succeeds; taking 1 off to make an even limit odd would give
  // 0xFFFFFFFF.
  EXPECT_EQ(caps.maxMembers(B1E, &n, true), 0u);
  EXPECT_EQ(n, 0u) << "an even limit of 0 must not wrap below zero";
  EXPECT_EQ(caps.maxMembers(B10, &n, true), 0u);
  EXPECT_EQ(n, 0u);
  // Two members satisfy the table limits of level 0, so the refusal comes from the driver's
  // maximum of 0.
  EXPECT_EQ(caps.checkMemberCount(B0, 2, true), 1u);
  EXPECT_EQ(caps.checkArrayMemberCount(B0, 2, 0), 1u);
  EXPECT_EQ(caps.checkArrayMemberCount(B0, 0, 0xFFFFFFFFu), 1u);
}

}  // namespace
