// The debug log: registry settings (read once per process, so each test sets them before its first
// record), filtering by level and unit, and the exact record bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Shared/debugLog.h"
#include "Shared/memoryFuncs.h"
#include "platform/host/hostControl.h"

namespace {

// Checks which log records come out and their exact bytes. useSettings loads registry text under
// this key and turns capture on, write or QLOG produces records, and records() hands over what was
// captured and empties the capture. A record has to pass the level mask, and an excluded unit is
// hidden unless an include entry readmits it. The last tests cover the allocation helpers, whose
// failures are reported through the same log.
const char* const kKey = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n";

// Loads the settings key with these value lines and starts capturing.
void useSettings(const std::string& valueLines) {
  osTest::resetAll();
  // A failed ASSERT returns from this helper but not from the calling test, which runs on without
  // its settings.
  ASSERT_TRUE(osTest::loadRegistryText(std::string("Windows Registry Editor Version 5.00\n\n") + kKey + valueLines));
  osTest::captureDebugOutput(true);
}

std::vector<std::string> records() { return osTest::takeDebugOutput(); }

void write(uint32_t level, const char* unit, const char* message = "m", int line = 1) {
  DebugLog().write(level, unit, line, message);
}

// True when a record from unit was written (one write, one record, or none).
bool shown(const char* unit) {
  // Drops records left from earlier calls, so that the count below belongs to this write.
  records();
  write(DebugLog::INFO, unit);
  return records().size() == 1;
}

// Adds quotes but no escapes: a backslash or quote in the text would have to be escaped by the
// caller, as registry text requires.
std::string asRegString(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

TEST(DebugLog, NothingWithoutSettings) {
  osTest::resetAll();
  osTest::captureDebugOutput(true);
  for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 3u, 0xFFFFFFFFu}) write(level, ".\\src\\devIo.cpp");
  QLOG(ASSERT, "through the macro too %d", 1);
  EXPECT_TRUE(records().empty());
}

TEST(DebugLog, RecordBytesAndPrefixes) {
  useSettings("\"UiDebugMask\"=dword:ffffffff\n");
  const struct {
    uint32_t level;
    const char* prefix;
  } levels[] = {{1, "INFO -"}, {2, "OK -"}, {4, "WARNING -"}, {8, "ASSERT -"}, {16, "FUNC -"}, {3, "??? -"},
                {0x40, "??? -"}};
  for (const auto& l : levels) {
    write(l.level, ".\\src\\devIo.cpp", "Failed to get port info", 42);
    const auto got = records();
    ASSERT_EQ(got.size(), 1u) << l.level;
    EXPECT_EQ(got[0], std::string("\xB6\xB6\xB6 VELM:   ") + l.prefix + " Failed to get port info - (.\\src\\devio.cpp, 42)\n");
  }
}

TEST(DebugLog, MacroNamesTheCallingUnitWithBackslashes) {
  useSettings("\"UiDebugMask\"=dword:00000004\n");
  // The statement below works out this call's line as __LINE__ - 1, so the two have to stay next
  // to each other; even a comment between them would fail the test. The expected unit is this
  // file's path with backslashes and in lower case.
  QLOG(WARNING, "Failed to get port info %d", 7);
  const int line = __LINE__ - 1;
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], "\xB6\xB6\xB6 VELM:   WARNING - Failed to get port info 7 - (.\\tests\\unit\\debuglog_host_test.cpp, " +
                        std::to_string(line) + ")\n");
}

TEST(DebugLog, LongMessagesStayWholeRecords) {
  useSettings("\"UiDebugMask\"=dword:00000001\n");
  const std::string message(3000, 'x');
  write(DebugLog::INFO, "u", message.c_str());
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].find(message + " - (u, 1)\n"), std::string::npos);
}

TEST(DebugLog, MaskTwelveShowsWarningAndAssertOnly) {
  useSettings("\"UiDebugMask\"=dword:0000000c\n");
  // The mask 12 is 4 + 8. Level 3 shares no bit with it and is dropped, though an unknown level
  // can pass another mask.
  for (uint32_t level : {1u, 2u, 4u, 8u, 16u, 3u}) write(level, "u", std::to_string(level).c_str());
  const auto got = records();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0].find("WARNING - 4 -"), std::string::npos);
  EXPECT_NE(got[1].find("ASSERT - 8 -"), std::string::npos);
}

TEST(DebugLog, UnknownLevelPassesOnAnyBitOfTheMask) {
  useSettings("\"UiDebugMask\"=dword:00000001\n");
  write(3, "u");
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].find("\xB6\xB6\xB6 VELM:   ??? - m -"), 0u);
}

TEST(DebugLog, MaskOfOneByteFillsTheLowByte) {
  useSettings("\"UiDebugMask\"=hex:04\n");
  write(DebugLog::WARNING, "u");
  write(DebugLog::INFO, "u");
  EXPECT_EQ(records().size(), 1u);
}

TEST(DebugLog, MaskLongerThanFourBytesIsUnreadable) {
  // Cut to four bytes this would be a mask with all bits set, so silence shows that the value was
  // dropped whole.
  useSettings("\"UiDebugMask\"=hex:ff,ff,ff,ff,00,00,00,00\n");
  write(DebugLog::ASSERT, "u");
  EXPECT_TRUE(records().empty());
}

TEST(DebugLog, UnitTextIsCutToItsLastThreeFolders) {
  useSettings("\"UiDebugMask\"=dword:00000001\n");
  // Slashes count as backslashes, and the text is cut at the fourth backslash from the end. In the
  // first case, with five, that is the one before "app", which stays at the front.
  const struct {
    const char* unit;
    const char* text;
  } cases[] = {
      {"C:\\build\\app\\src\\io\\Port", "\\app\\src\\io\\port"},
      {"./src/devIo.cpp", ".\\src\\devio.cpp"},
      {"a\\b\\c\\D.cpp", "a\\b\\c\\d.cpp"},      // three backslashes: whole
      {"\\a\\b\\c\\D.cpp", "\\a\\b\\c\\d.cpp"},  // four: cut at the first, which keeps everything
      {"NoFolder.CPP", "nofolder.cpp"},
      {"x/y\\z/w/v/File", "\\z\\w\\v\\file"},
  };
  for (const auto& c : cases) {
    write(DebugLog::INFO, c.unit);
    const auto got = records();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], std::string("\xB6\xB6\xB6 VELM:   INFO - m - (") + c.text + ", 1)\n") << c.unit;
  }
}

TEST(DebugLog, ExcludeHidesAndIncludeReadmits) {
  // "mport" occurs in both mport.cpp and mportInterface.cpp; the include entry occurs in the
  // second alone and overrides the exclusion there.
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=\"mport\"\n\"UiDebugInclude\"=\"MportInterface\"\n");
  EXPECT_FALSE(shown(".\\src\\mport.cpp"));
  EXPECT_TRUE(shown(".\\src\\mportInterface.cpp"));
  EXPECT_TRUE(shown(".\\src\\devIo.cpp"));
}

// quorLog tests the filter before it formats: a rejected record's arguments are never read (the
// bad pointer would crash the formatting), and it passes exactly the records that write passes.
TEST(DebugLog, RejectedRecordsAreNotFormatted) {
  useSettings("\"UiDebugMask\"=dword:0000000c\n\"UiDebugExclude\"=\"mport\"\n\"UiDebugInclude\"=\"MportInterface\"\n");
  const char* const unreadable = reinterpret_cast<const char*>(uintptr_t{1});
  const struct {
    uint32_t level;
    const char* unit;
    bool shown;
  } cases[] = {
      {DebugLog::INFO, ".\\src\\devIo.cpp", false},    {DebugLog::WARNING, ".\\src\\devIo.cpp", true},
      {DebugLog::ASSERT, ".\\src\\mport.cpp", false},  {DebugLog::ASSERT, ".\\src\\mportInterface.cpp", true},
      {3, ".\\src\\devIo.cpp", false},                  {0x44, ".\\src\\devIo.cpp", true},
  };
  // Level 0x44 has no name but shares bit 4 with the mask of 12, while 3 shares none. shows,
  // quorLog and write have to agree on each row.
  for (const auto& c : cases) {
    records();
    EXPECT_EQ(DebugLog().shows(c.level, c.unit), c.shown) << c.level << " " << c.unit;
    quorLog(c.level, c.unit, 1, "%s", c.shown ? "readable" : unreadable);
    EXPECT_EQ(records().size(), c.shown ? 1u : 0u) << c.level << " " << c.unit;
    write(c.level, c.unit);
    EXPECT_EQ(records().size(), c.shown ? 1u : 0u) << "write agrees: " << c.level << " " << c.unit;
  }
}

TEST(DebugLog, ExcludeAloneHidesEveryUnitContainingTheEntry) {
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=\"mport\"\n");
  EXPECT_FALSE(shown(".\\src\\mport.cpp"));
  EXPECT_FALSE(shown(".\\src\\mportInterface.cpp"));
  EXPECT_TRUE(shown(".\\Shared\\debugLog.cpp"));
}

TEST(DebugLog, IncludeAloneChangesNothing) {
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugInclude\"=\"devio\"\n");
  EXPECT_TRUE(shown(".\\src\\devIo.cpp"));
  EXPECT_TRUE(shown(".\\src\\mport.cpp"));
}

TEST(DebugLog, EntriesAreComparedInLowerCase) {
  // Four backslashes in the source are two in the registry text and one in the value, src\DevIo.
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=\"src\\\\DevIo\"\n");
  EXPECT_FALSE(shown(".\\src\\devIo.cpp"));
  EXPECT_TRUE(shown(".\\src\\mport.cpp"));
}

TEST(DebugLog, TextAfterADoubleSeparatorIsOneEntry) {
  // "raidism;;devio": the second entry is ";devio", which matches no unit.
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=\"raidism;;devio;volume\"\n");
  EXPECT_FALSE(shown(".\\src\\raidIsm.cpp"));
  EXPECT_TRUE(shown(".\\src\\devIo.cpp"));
  // The separator after "devio" starts no new entry either, so "volume" hides nothing.
  EXPECT_TRUE(shown(".\\src\\volume.cpp"));
}

TEST(DebugLog, TrailingSeparatorAddsNoEmptyEntry) {
  // An empty entry would occur in every unit and so hide everything.
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=\"raidism;devio;\"\n");
  EXPECT_FALSE(shown(".\\src\\raidIsm.cpp"));
  EXPECT_FALSE(shown(".\\src\\devIo.cpp"));
  EXPECT_TRUE(shown(".\\src\\volume.cpp"));
}

TEST(DebugLog, AtMostFiftyEntries) {
  std::string list;
  // q0 to q48 are 49 fillers that occur in neither unit tested, which puts "volume" at the last
  // place that counts and "devio" just past it.
  for (int i = 0; i < 49; ++i) list += "q" + std::to_string(i) + ";";
  list += "volume;devio";  // the fiftieth and the fifty-first
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=" + asRegString(list) + "\n");
  EXPECT_FALSE(shown(".\\src\\volume.cpp"));
  EXPECT_TRUE(shown(".\\src\\devIo.cpp"));
}

TEST(DebugLog, ListOf259CharactersIsRead) {
  // 259 characters and the terminator make 260 bytes, the largest text that is read. "devio"
  // stands at the very end, so a list cut short would not hide the unit.
  const std::string list = std::string(259 - 6, 'z') + ";devio";
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=" + asRegString(list) + "\n");
  EXPECT_FALSE(shown(".\\src\\devIo.cpp"));
}

TEST(DebugLog, ListOf260CharactersIsUnreadable) {
  // One character more needs 261 bytes with its terminator. The whole list is then ignored, so the
  // unit is shown.
  const std::string list = std::string(260 - 6, 'z') + ";devio";
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=" + asRegString(list) + "\n");
  EXPECT_TRUE(shown(".\\src\\devIo.cpp"));
}

TEST(DebugLog, ListDataWithoutTerminatorIsReadWhole) {
  // 260 bytes of binary data fill the buffer exactly and carry no terminating zero:
  // "devio;devio;...;de".
  std::string hex;
  // 260 is 43 times 6 plus 2, so the data ends with the first two letters of another "devio".
  for (int i = 0; i < 260; ++i) {
    char byte[8];
    std::snprintf(byte, sizeof(byte), "%s%02x", i ? "," : "", "devio;"[i % 6]);
    hex += byte;
  }
  useSettings("\"UiDebugMask\"=dword:ffffffff\n\"UiDebugExclude\"=hex:" + hex + "\n");
  EXPECT_FALSE(shown(".\\src\\devIo.cpp"));
  EXPECT_FALSE(shown(".\\src\\decoder.cpp")) << "the last entry, \"de\", ends at the buffer's end";
  EXPECT_TRUE(shown(".\\src\\mport.cpp"));
}

TEST(DebugLog, SettingsAreReadOnce) {
  useSettings("\"UiDebugMask\"=dword:00000001\n");
  write(DebugLog::INFO, "u");
  ASSERT_EQ(records().size(), 1u);
  osTest::clearRegistry();
  write(DebugLog::INFO, "u");
  EXPECT_EQ(records().size(), 1u);
}

TEST(MemoryFuncs, ZeroSizeGivesNullWithoutRecord) {
  useSettings("\"UiDebugMask\"=dword:ffffffff\n");
  // With the whole mask on, an allocation failure would be logged; an empty log shows that size 0
  // is not treated as one.
  EXPECT_EQ(QALLOC(0), nullptr);
  EXPECT_TRUE(records().empty());
}

TEST(MemoryFuncs, BlocksAreZeroedAndReleased) {
  osTest::resetAll();
  const int before = osTest::heapBlocksInUse();
  unsigned char* block = static_cast<unsigned char*>(QALLOC(64));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(QFREE(block), 1);
  EXPECT_EQ(QFREE(nullptr), 1);
  EXPECT_EQ(osTest::heapBlocksInUse(), before);
}

TEST(MemoryFuncs, FailureIsLoggedUnderItsOwnUnit) {
  useSettings("\"UiDebugMask\"=dword:00000008\n");
  DebugLog();  // settings loaded before the fault is armed
  osTest::failAllocation(1);
  EXPECT_EQ(allocMemory(16, ".\\src\\caller.cpp", 999), nullptr);
  const auto got = records();
  ASSERT_EQ(got.size(), 1u);
  // rfind from position 0 tests for a prefix. The line number is left open because it belongs to
  // the allocating code, not to the caller's 999.
  EXPECT_EQ(got[0].rfind("\xB6\xB6\xB6 VELM:   ASSERT - Unable to allocate memory - (.\\shared\\memoryfuncs.cpp, ", 0), 0u)
      << got[0];
  EXPECT_EQ(got[0].find("999"), std::string::npos);
}

TEST(MemoryFuncs, FailureWhileTheSettingsLoadDoesNotHang) {
  // The first record of the process loads the settings, and that load allocates: a failure there
  // logs from inside the load.
  useSettings("\"UiDebugMask\"=dword:00000008\n\"UiDebugExclude\"=\"x\"\n");
  osTest::failAllocation(2);
  write(DebugLog::ASSERT, "u");
  // The failed load may log its own record first, so the check takes the last one, after making
  // sure that there is one.
  const auto got = records();
  ASSERT_FALSE(got.empty());
  EXPECT_NE(got.back().find("ASSERT - m - (u, 1)"), std::string::npos);
}
