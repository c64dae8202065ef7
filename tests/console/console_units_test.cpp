// The console's units and texts: the rounding of binary sizes and progress, and device texts made
// valid UTF-8 for JSON.
#include <gtest/gtest.h>

#include "tools/output.h"

namespace {

TEST(ConsoleUnits, SizesInBinaryUnitsWithOneDecimal) {
  const uint64_t MiB = out::kMiB, GiB = MiB * 1024;
  struct Case {
    uint64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.0 KiB"},
      {488386 * MiB, "476.9 GiB"},
      {2861588 * MiB, "2.7 TiB"},
      {1024 * GiB - MiB, "1.0 TiB"},  // rounds up into the next unit, never "1024.0 GiB"
      {uint64_t(0xFFFFFFFF) * MiB, "4.0 PiB"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, out::size(c.bytes, false)) << c.bytes;
  EXPECT_EQ("512109838336 B", out::size(488386 * MiB, true));
}

TEST(ConsoleUnits, ProgressIsRoundedDown) {
  EXPECT_EQ("0.0 %", out::percent(0));
  EXPECT_EQ("40.4 %", out::percent(4049));
  EXPECT_EQ("99.9 %", out::percent(9999));
  EXPECT_EQ("100.0 %", out::percent(10000));
}

TEST(ConsoleUnits, DeviceTextsBecomeValidUtf8) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {
      {"HDD 500G", "HDD 500G"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},        // valid UTF-8 stays
      {"\xff\xfe", "\xc3\xbf\xc3\xbe"},       // other bytes are Latin-1
      {"AB\xc3", "AB\xc3\x83"},               // a sequence cut at the field's end
      {"\xc3\xa9\xe9", "\xc3\x83\xc2\xa9\xc3\xa9"},  // one bad byte: the whole text is Latin-1
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, out::utf8(c.bytes)) << c.bytes;
}

}  // namespace
