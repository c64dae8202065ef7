// The console's units and texts: the rounding of binary sizes and progress, and device texts made
// valid UTF-8 for JSON.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "tools/output.h"
#include "tools/records.h"

namespace {

// The console keeps its own names of the library's errors: read from the public header, every
// value of Quor::_Error has its name there, and a value the library does not have none.
TEST(ConsoleUnits, ErrorNamesAreTheLibrarysOwn) {
  std::ifstream header(QUOR_SOURCE_DIR "/src/quor.h");
  ASSERT_TRUE(header.good());
  const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
  const size_t begin = text.find("enum _Error");
  ASSERT_NE(begin, std::string::npos);
  const size_t end = text.find("};", begin);
  std::map<uint32_t, std::string> errors;
  const std::regex entry(R"((\w+) = (\d+),)");
  for (auto it = std::sregex_iterator(text.begin() + static_cast<std::ptrdiff_t>(begin),
                                      text.begin() + static_cast<std::ptrdiff_t>(end), entry);
       it != std::sregex_iterator(); ++it) {
    errors[static_cast<uint32_t>(std::stoul((*it)[2].str()))] = (*it)[1].str();
  }
  ASSERT_GT(errors.size(), 1u);
  const uint32_t last = errors.rbegin()->first;
  for (uint32_t code = 0; code <= last + 1; ++code) {
    auto known = errors.find(code);
    EXPECT_STREQ(rec::errorName(code), known != errors.end() ? known->second.c_str() : "Unknown") << code;
  }
}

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
