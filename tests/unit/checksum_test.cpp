// The two hashes of the library: textChecksum behind every exported change checksum, and the
// response cache's request key.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "Shared/textChecksum.h"
#include "src/devIo.h"
#include "support/testBytes.h"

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

namespace {

// The definition, byte by byte.
uint32_t plainHash(const uint8_t* p, uint32_t length) {
  if (length == 0) return 0;
  uint32_t h = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[0])));
  for (uint32_t i = 0; i < length; ++i) h = h * 16807u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
  return h % 0xFFFFFFFFu;
}

using testBytes::put32;

}  // namespace

// Runs of zeros are skipped by multiplying with a power of 16807; on random keys full of zero runs
// of every length, and on the cache's key records, the value must stay the plain one.
TEST(RequestHash, SkippingZerosKeepsThePlainValue) {
  std::mt19937 random(16807);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes(1 + random() % 2600, 0);
    for (size_t i = 0; i < bytes.size();) {
      const size_t run = random() % 300;
      if (random() % 2 == 0) {
        i += run;  // zeros
      } else {
        for (size_t j = 0; j < run && i < bytes.size(); ++j, ++i) bytes[i] = static_cast<uint8_t>(random());
      }
    }
    ASSERT_EQ(requestHash(bytes.data(), static_cast<uint32_t>(bytes.size())),
              plainHash(bytes.data(), static_cast<uint32_t>(bytes.size())))
        << "round " << round;

    // The same bytes as a request: the key record holds the code, at most 1224 input bytes, the
    // input size and at most 27 path characters, zeros everywhere else.
    const uint32_t code = static_cast<uint32_t>(random());
    const uint32_t inSize = static_cast<uint32_t>(bytes.size() > 1500 ? bytes.size() - 1500 : bytes.size());
    std::string path = round % 3 == 0 ? "" : "\\\\.\\PHYSICALDRIVE" + std::to_string(round);
    if (round % 7 == 0) path.assign(40, 'p');
    std::vector<uint8_t> key(2492, 0);
    put32(key, 0, code);
    std::copy(bytes.begin(), bytes.begin() + std::min<uint32_t>(inSize, 1224), key.begin() + 4);
    put32(key, 1228, inSize);
    std::copy(path.begin(), path.begin() + std::min<size_t>(path.size(), 27), key.begin() + 1232);
    ASSERT_EQ(requestKeyHash(code, bytes.data(), inSize, path.empty() ? nullptr : path.c_str()),
              plainHash(key.data(), 2492))
        << "round " << round;
  }
}
