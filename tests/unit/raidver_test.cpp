// Version records without a driver: presets, the combining rule, the limits comparison and the
// check's outcome on a machine where nothing answers.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/raidVer.h"
#include "support/testBytes.h"

namespace {

using testBytes::get16;
using testBytes::put16;

// The columns are the fields checked at offsets 16, 20, 22, 24 and 25, in that order except that
// the two 8-bit ones come last. Model5, for instance, expects 23, 6, 6, 2 and 4.
TEST(RaidVerPresets, EveryControllerModel) {
  struct {
    uint16_t id;
    uint16_t mask, members, second;
    uint8_t volumes, third;
  } presets[] = {
      {ControllerId::Model1a, 3, 2, 2, 1, 2},  {ControllerId::Model1b, 3, 2, 2, 1, 2},
      {ControllerId::Model2, 3, 2, 4, 2, 4},   {ControllerId::Model3, 23, 4, 4, 2, 4},
      {ControllerId::Model4, 3, 2, 2, 2, 2},   {ControllerId::Model5, 23, 6, 6, 2, 4},
      {ControllerId::Model6, 23, 4, 6, 2, 4},  {ControllerId::Model7, 35, 2, 2, 2, 2},
  };
  for (const auto& p : presets) {
    uint8_t r[26];
    // The fill makes sure that the zeros checked below were written by presetRecord and were not
    // there before.
    std::memset(r, 0xEE, sizeof(r));
    RaidVer::presetRecord(p.id, r);
    EXPECT_EQ(r[4], 2) << std::hex << p.id;
    EXPECT_EQ(r[5], 1);
    for (int i : {0, 1, 2, 3, 6, 7, 8, 9, 10, 11, 12, 13, 15}) EXPECT_EQ(r[i], 0) << i;
    EXPECT_EQ(r[14], 26);
    EXPECT_EQ(get16(r, 16), p.mask) << std::hex << p.id;
    EXPECT_EQ(get16(r, 18), 126);
    EXPECT_EQ(get16(r, 20), p.members);
    EXPECT_EQ(get16(r, 22), p.second);
    EXPECT_EQ(r[24], p.volumes);
    EXPECT_EQ(r[25], p.third);
  }
}

// Differs from a known model in byte 5, 0xFF instead of 1, and in the limits from byte 20 on,
// which are all zero.
TEST(RaidVerPresets, UnknownControllerIsGenericWithoutLimits) {
  for (uint16_t id : {0x0000, 0x5A00, 0x5A12, 0x5A80, 0xFFFF}) {
    uint8_t r[26];
    RaidVer::presetRecord(id, r);
    EXPECT_EQ(r[4], 1);
    EXPECT_EQ(r[5], 0xFF);
    EXPECT_EQ(r[14], 26);
    EXPECT_EQ(get16(r, 16), 1);
    EXPECT_EQ(get16(r, 18), 126);
    for (int i = 20; i < 26; ++i) EXPECT_EQ(r[i], 0) << i;
  }
}

// The fields at 16 and 18 are combined bit by bit: 0x3F & 0x17 is 0x17, and 126 & 0x0F is 0x0E.
// The limits from 20 on take the smaller value.
TEST(RaidVerCombine, MasksAndTheSmallerLimits) {
  uint8_t a[26] = {}, b[26] = {}, out[26];
  // Gives the first 16 bytes of one input a value, to show that combine clears them and does not
  // carry them over.
  std::memset(a, 0x11, 16);
  put16(a, 16, 0x3F);
  put16(b, 16, 0x17);
  put16(a, 18, 126);
  put16(b, 18, 0x0F);
  put16(a, 20, 300);
  put16(b, 20, 5);
  put16(a, 22, 300);
  put16(b, 22, 400);
  a[24] = 3;
  // 200 has its top bit set, so a signed comparison would wrongly choose it over 3.
  b[24] = 200;
  a[25] = 9;
  b[25] = 4;
  RaidVer::combine(a, b, out);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(out[i], 0) << i;
  EXPECT_EQ(get16(out, 16), 0x17);
  EXPECT_EQ(get16(out, 18), 0x0E);
  EXPECT_EQ(get16(out, 20), 5);
  EXPECT_EQ(get16(out, 22), 44) << "300 kept to its low 8 bits";
  EXPECT_EQ(out[24], 3);
  EXPECT_EQ(out[25], 4);

  // The output is also both inputs here, so each field has to be read before it is overwritten.
  RaidVer::combine(out, out, out);  // in place
  EXPECT_EQ(get16(out, 22), 44);
}

TEST(RaidVerCombine, LimitsAgreeComparesBytes20To25Only) {
  uint8_t a[26] = {}, b[26] = {};
  a[0] = 1;
  a[19] = 7;
  EXPECT_TRUE(RaidVer::limitsAgree(a, b));
  // Changes one byte at a time, so a comparison that skipped any of the six would be noticed.
  for (int i = 20; i < 26; ++i) {
    uint8_t c[26] = {};
    c[i] = 1;
    EXPECT_FALSE(RaidVer::limitsAgree(a, c)) << i;
  }
}

// record(2) holds fixed values that do not depend on a driver, while the other records show what
// remains when nothing answers.
TEST(RaidVerCheck, NothingAnswers) {
  RaidVer ver;
  const uint8_t* own = ver.record(2);
  EXPECT_EQ(own[4], 2);
  EXPECT_EQ(own[5], 1);
  const uint16_t numbers[4] = {7, 0, 0, 1012};
  // The four 16-bit numbers lie at offsets 6, 8, 10 and 12.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get16(own, 6 + 2 * i), numbers[i]);
  EXPECT_EQ(own[14], 26);
  EXPECT_EQ(get16(own, 16), 0x37);
  EXPECT_EQ(get16(own, 18), 126);
  EXPECT_EQ(get16(own, 20), 6);
  EXPECT_EQ(get16(own, 22), 6);
  EXPECT_EQ(own[24], 2);
  EXPECT_EQ(own[25], 4);

  // Both driver records are the generic one; the unknown controller allows nothing.
  EXPECT_EQ(ver.record(0)[5], 0xFF);
  EXPECT_EQ(0, std::memcmp(ver.record(0), ver.record(1), 26));
  EXPECT_EQ(get16(ver.record(0), 20), 2);
  EXPECT_EQ(get16(ver.record(3), 20), 0);
  EXPECT_EQ(get16(ver.record(4), 16), 1);
  // The smaller limit wins: record 0 would allow 2, but the 0 of record 3 decides.
  EXPECT_EQ(get16(ver.record(4), 20), 0);
  EXPECT_EQ(ver.record(4)[14], 26);
  EXPECT_EQ(ver.record(4)[15], 0xFF);
  EXPECT_EQ(RaidVer::driverMaxMembers(), 0u);

  uint8_t out[26] = {};
  EXPECT_EQ(ver.requestVersion(7, out), 5u);
  // For 7 the exact code is fixed, for 1 only that it is not zero.
  EXPECT_NE(ver.requestVersion(1, out), 0u);
}

}  // namespace
