// The two hashes of the library: textChecksum behind every exported change checksum, and the
// response cache's request key.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Shared/textChecksum.h"
#include "src/devIo.h"

TEST(TextChecksum, KnownValues) {
  EXPECT_EQ(textChecksum("abc", 0), 0xFB4670CFu);
  EXPECT_EQ(textChecksum("A", 0), 0x023D1D69u);
  EXPECT_EQ(textChecksum("", 0), 0u);
}

TEST(TextChecksum, LengthLimitsTheBytesFed) {
  EXPECT_EQ(textChecksum("abcdef", 3), textChecksum("abc", 0));
  // Zero bytes inside the length are fed like any other byte.
  const char withZero[] = {'a', 'b', 'c', '\0', 'x'};
  EXPECT_NE(textChecksum(withZero, 5), textChecksum("abc", 0));
}

TEST(TextChecksum, OneChangedCharacterChangesTheValue) {
  const std::string serial = "WD-WCC4N1234567";
  std::string changed = serial;
  changed[7] = '2';
  EXPECT_NE(textChecksum(serial.c_str(), 0), textChecksum(changed.c_str(), 0));
}

TEST(RequestHash, KnownValuesAndEmptyInput) {
  EXPECT_EQ(requestHash("abc", 3), 0x06DAB079u);
  EXPECT_EQ(requestHash("abc", 0), 0u);
  EXPECT_EQ(requestHash(nullptr, 0), 0u);
}

TEST(RequestHash, BytesAreTakenSigned) {
  // 0xE9 is -23: h = -23, then h * 16807 - 23 = -23 * 16808, wrapped to 32 bits. Taken unsigned it
  // would be 233 * 16808 = 0x003BC1E8.
  const unsigned char high[] = {0xE9};
  EXPECT_EQ(requestHash(high, 1), 0xFFFA19E8u);
}
