// Registry reads: exact-case names, the walk over the whole key, the error codes and the buffer
// left zeroed on failure.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Shared/registryFuncs.h"
#include "platform/host/hostControl.h"
#include "support/debugRecords.h"

namespace {

class RegistryRead : public ::testing::Test {
 protected:
  void SetUp() override { osTest::resetAll(); }
  void TearDown() override { osTest::resetAll(); }

  static void load(const std::string& values) {
    ASSERT_TRUE(osTest::loadRegistryText(
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n" + values));
  }

  // Reads name into a 4-byte buffer filled with 0xAA beforehand.
  long read(const char* name, uint32_t* size) {
    std::memset(buffer, 0xAA, sizeof(buffer));
    *size = 4;
    uint32_t type = 0;
    return readRegistryValue(os::kHkeyLocalMachine, kSettingsKeyPath, name, &type, buffer, size);
  }

  bool bufferZeroed() const { return buffer[0] == 0 && buffer[1] == 0 && buffer[2] == 0 && buffer[3] == 0; }

  unsigned char buffer[4];
};

}  // namespace

TEST_F(RegistryRead, FindsTheValueWhereverItSits) {
  load("\"UiDebugMask\"=dword:0000000c\n\"Other\"=\"text\"\n\"More\"=hex:01,02,03,04,05,06\n");
  uint32_t size = 0;
  EXPECT_EQ(read("UiDebugMask", &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(buffer[0], 0x0C);
  EXPECT_EQ(buffer[1], 0);

  load("\"Other\"=\"text\"\n\"UiDebugMask\"=hex:07,01\n");
  EXPECT_EQ(read("UiDebugMask", &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(buffer[1], 1);
  EXPECT_EQ(buffer[2], 0);  // the rest of the buffer is zero, not what it held before
}

TEST_F(RegistryRead, NamesAreComparedExactlyIncludingCase) {
  load("\"uidebugmask\"=dword:0000000c\n");
  uint32_t size = 0;
  EXPECT_EQ(read("UiDebugMask", &size), 259);
  EXPECT_TRUE(bufferZeroed());
}

TEST_F(RegistryRead, DataLargerThanTheBufferIsMoreData) {
  load("\"UiDebugMask\"=hex:01,02,03,04,05,06,07,08\n\"After\"=dword:00000001\n");
  uint32_t size = 0;
  EXPECT_EQ(read("UiDebugMask", &size), 234);
  EXPECT_TRUE(bufferZeroed());
}

// A name of 260 characters does not fit the walk's 260-byte buffer with its terminator; that one
// value is skipped and logged, and the values after it are still read.
TEST_F(RegistryRead, AValueWithATooLongNameIsSkipped) {
  const std::string longName(260, 'N');
  load("\"UiDebugMask\"=dword:ffffffff\n\"" + longName + "\"=dword:00000001\n\"" + std::string(259, 'F') +
       "\"=dword:00000002\n\"Version\"=hex:07,00\n");
  osTest::captureDebugOutput(true);
  uint32_t size = 0;
  EXPECT_EQ(read("Version", &size), 0);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(buffer[0], 7);
  EXPECT_EQ(read(std::string(259, 'F').c_str(), &size), 0);  // the longest name that fits
  EXPECT_EQ(buffer[0], 2);
  EXPECT_EQ(read("Missing", &size), 259);
  EXPECT_GE(debugRecords::countOf(debugRecords::takeMessages(), "WARNING - Registry value #1 of "), 1);
}

TEST_F(RegistryRead, MissingKeyOrValueLeavesTheBufferZeroed) {
  uint32_t size = 0;
  EXPECT_EQ(read("UiDebugMask", &size), 2);  // no key at all
  EXPECT_TRUE(bufferZeroed());

  load("");
  EXPECT_EQ(read("UiDebugMask", &size), 259);
  EXPECT_TRUE(bufferZeroed());
}

TEST(RegistryViewFlag, SixtyFourBitViewExceptOnVersionFiveZero) {
  const struct {
    uint32_t major, minor;
    bool fail;
    uint32_t flag;
  } cases[] = {{6, 1, false, 0x100}, {5, 1, false, 0x100}, {10, 0, false, 0x100}, {5, 0, false, 0}, {6, 1, true, 0}};
  for (const auto& c : cases) {
    osTest::setSystemVersion(c.major, c.minor, c.fail);
    EXPECT_EQ(registryViewFlag(), c.flag) << c.major << "." << c.minor << (c.fail ? " failing" : "");
  }
  osTest::resetAll();
}

// A value without data is found even by a caller that passes neither a buffer nor a size (it only
// asks whether the value exists); with a buffer its size becomes 0.
TEST_F(RegistryRead, AValueWithoutDataNeedsNoBufferOrSize) {
  load("\"Empty\"=hex:\n\"After\"=dword:00000001\n");
  uint32_t type = 0;
  EXPECT_EQ(readRegistryValue(os::kHkeyLocalMachine, kSettingsKeyPath, "Empty", &type, nullptr, nullptr), 0);
  uint32_t size = 0;
  EXPECT_EQ(read("Empty", &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_TRUE(bufferZeroed());
}
