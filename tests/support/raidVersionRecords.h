// Version records for the RAID-side tests, built from the documented 26-byte layout, and their
// registry form.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
#include "support/testBytes.h"

namespace verrec {

// The defaults give a record whose checksum holds. make() writes the values unchecked, so changing
// one field is enough to build a malformed record.
struct Fields {
  bool signature = true;
  uint8_t version0 = 2, version1 = 1;
  uint16_t numbers[4] = {1, 2, 3, 4};
  uint8_t length = 26;
  uint16_t levelMask = 0x3F, stripMask = 126, maxMembers = 8, secondLimit = 8;
  uint8_t volumesPerArray = 4, thirdLimit = 4;
  bool fixChecksum = true;  // choose byte 15 so that the first length bytes sum to 0
};

inline std::vector<uint8_t> make(const Fields& f) {
  std::vector<uint8_t> r(26, 0);
  if (f.signature) {
    r[0] = '$';
    r[1] = 'V';
    r[2] = 'E';
    r[3] = 'R';
  }
  r[4] = f.version0;
  r[5] = f.version1;
  for (int i = 0; i < 4; ++i) {
    // Low byte first: 0x1234 in numbers[0] puts 0x34 at 6 and 0x12 at 7.
    r[6 + 2 * i] = static_cast<uint8_t>(f.numbers[i]);
    r[7 + 2 * i] = static_cast<uint8_t>(f.numbers[i] >> 8);
  }
  r[14] = f.length;
  auto put16 = [&](int off, uint16_t v) {
    r[off] = static_cast<uint8_t>(v);
    r[off + 1] = static_cast<uint8_t>(v >> 8);
  };
  put16(16, f.levelMask);
  put16(18, f.stripMask);
  put16(20, f.maxMembers);
  put16(22, f.secondLimit);
  r[24] = f.volumesPerArray;
  r[25] = f.thirdLimit;
  if (f.fixChecksum) {
    unsigned sum = 0;
    // Byte 15 is still 0 here and adds nothing; the bound of 26 keeps a larger length inside the
    // buffer.
    for (int i = 0; i < f.length && i < 26; ++i) sum += r[i];
    // The defaults sum to 525, low byte 13, so byte 15 becomes 243. A low byte of 0 gives 0x100,
    // which the cast turns into 0.
    r[15] = static_cast<uint8_t>(0x100 - (sum & 0xFF));
  }
  return r;
}

// Gives 0 for a make() record with fixChecksum set when n is its length, 16 to 26.
inline unsigned byteSum(const uint8_t* r, unsigned n) {
  unsigned sum = 0;
  for (unsigned i = 0; i < n; ++i) sum += r[i];
  return sum & 0xFF;
}

using testBytes::get16;

// One line of a .reg file: "NAME"=hex:..,..
inline std::string regBinary(const std::string& name, const std::vector<uint8_t>& bytes) {
  // The name goes in unescaped; bytes 1 and 0xAB give hex:01,ab.
  std::string line = "\"" + name + "\"=hex:";
  for (size_t i = 0; i < bytes.size(); ++i) {
    char hex[4];
    std::snprintf(hex, sizeof(hex), "%02x", bytes[i]);
    line += (i ? "," : "") + std::string(hex);
  }
  return line + "\n";
}

}  // namespace verrec
