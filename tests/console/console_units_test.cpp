// The console's units and texts: the rounding of binary sizes and progress, and device texts made
// valid UTF-8 for JSON.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>

#include "src/quor.h"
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

// The SMART rows and the identify block stand beside a disk's fields: show prints a table and a
// dump after the fields, the JSON carries both ahead of the record's raw numbers.
TEST(ConsoleRecords, SmartRowsAndIdentifyDataFollowTheFields) {
  namespace D = QuorRecord::Device;
  std::vector<uint8_t> r(D::Size, 0);
  QuorRecord::writeU32(r.data(), D::objectKind, QuorKind::RaidDisk);
  QuorRecord::writeU32(r.data(), D::handle, 6);
  QuorRecord::writeU32(r.data(), D::deviceState, QuorRecord::DeviceState::SmartAlarm);
  // Entries after the revision word: id, two flag bytes, current, worst, six raw bytes, one reserved.
  const uint8_t entries[2][12] = {{5, 0, 0, 100, 99, 3, 0, 0, 0, 0, 1, 0}, {200, 0, 0, 80, 70, 0x10, 0x27, 0, 0, 0, 0, 0}};
  std::memcpy(r.data() + D::smartData + 2, entries, sizeof entries);
  const std::string smartText =
      "SMART attributes\n"
      "  ID   ATTRIBUTE            VALUE  WORST  RAW\n"
      "  5    Reallocated sectors  100    99     1099511627779\n"
      "  200  attribute 200        80     70     10000\n";
  const std::string smartJson = R"([{"id":5,"name":"Reallocated sectors","current":100,"worst":99,"raw":1099511627779},)"
                                R"({"id":200,"name":"attribute 200","current":80,"worst":70,"raw":10000}])";
  for (bool identify : {false, true}) {
    r[D::identifyData + 217 * 2] = identify ? 1 : 0;  // rotation rate 1: the only identify byte set
    out::Fields f;
    rec::describeDevice(r.data(), {}, {false, false, true}, f);
    const std::string text = f.render();
    const size_t smart = text.find(smartText);
    ASSERT_NE(smart, std::string::npos) << text;
    EXPECT_LT(text.find("\n  flags"), smart) << text;
    const std::string dump = identify ? "\nIdentify data\n  000: 00" : "\nIdentify data\n  identify data  none\n";
    EXPECT_EQ(dump, text.substr(smart + smartText.size(), dump.size())) << text;
    EXPECT_EQ(identify, text.find("  1b0: 00 00 01 00") != std::string::npos) << text;

    out::Json j = rec::deviceJson(r.data(), {}, true, true);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    ASSERT_GE(keys.size(), 4u);
    EXPECT_EQ((std::vector<std::string>{"smart_alarm", "smart_attributes", "identify_data", "raw"}),
              std::vector<std::string>(keys.end() - 4, keys.end()));
    EXPECT_TRUE(j["smart_alarm"].get<bool>());
    EXPECT_EQ(smartJson, j["smart_attributes"].dump());
    EXPECT_EQ(identify ? std::string(868, '0') + "01" + std::string(154, '0') : "null", identify ? j["identify_data"].get<std::string>()
                                                                                                    : j["identify_data"].dump());
  }
}

}  // namespace
