// IDENTIFY data of made-up drives, built word by word the way real drives fill them (the general
// configuration, the CHS words of old, the capacity words, the command sets, the SATA words), and
// the three forms people hand them over in: the words as text (what hdparm --Istdout prints,
// device heading included), the 512-byte binary block, and smartctl's -r ataioctl,2 hex dump.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

namespace identifyDrives {

using Block = std::array<uint8_t, 512>;

struct Drive {
  uint16_t general = 0x0040;  // word 0: 0x0040 a fixed disk, 0x848A CompactFlash, 0x85C0 ATAPI CD/DVD
  std::string model, serial, firmware;
  uint64_t sectors = 0;  // user-addressable sectors
  bool lba48 = true;     // words 83 and 86 bit 10, words 100-103
  uint32_t ncqDepth = 0;  // 0: no NCQ
  uint16_t rotation = 7200;  // word 217 (0: not reported, 1: solid state)
  uint16_t sectorSizes = 0x4000;  // word 106 (0x6003: 4 KiB physical sectors)
  uint32_t sataGenerations = 3;   // word 76 bits 1..n
  bool sealed = true;             // word 255: signature 0xA5 and the checksum
};

inline void put(Block& b, size_t word, uint32_t value) {
  b[2 * word] = static_cast<uint8_t>(value & 0xFF);
  b[2 * word + 1] = static_cast<uint8_t>(value >> 8 & 0xFF);
}
inline uint16_t get(const Block& b, size_t word) { return static_cast<uint16_t>(b[2 * word] | b[2 * word + 1] << 8); }

// Two characters a word, the first in the high byte; serials right-justified as drives pad them.
inline void putText(Block& b, size_t first, size_t words, const std::string& text, bool right) {
  std::string t = text.substr(0, words * 2);
  t = right ? std::string(words * 2 - t.size(), ' ') + t : t + std::string(words * 2 - t.size(), ' ');
  for (size_t i = 0; i < words; ++i)
    put(b, first + i, static_cast<uint32_t>(static_cast<uint8_t>(t[2 * i])) << 8 | static_cast<uint8_t>(t[2 * i + 1]));
}

inline void seal(Block& b) {
  b[510] = 0xA5;
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[511] = static_cast<uint8_t>(-sum);
}

inline Block block(const Drive& d) {
  Block b{};
  const bool atapi = (d.general & 0x8000) != 0 && d.general != 0x848A;
  put(b, 0, d.general);
  putText(b, 10, 10, d.serial, !atapi);
  putText(b, 23, 4, d.firmware, false);
  putText(b, 27, 20, d.model, false);
  put(b, 49, atapi ? 0x0F00 : 0x2F00);
  put(b, 53, 0x0007);
  uint32_t sata = 0;
  for (uint32_t gen = 1; gen <= d.sataGenerations; ++gen) sata |= 1u << gen;
  if (!atapi) {
    const uint64_t chs = std::min<uint64_t>(d.sectors, 16383ull * 16 * 63);
    put(b, 1, 16383);
    put(b, 3, 16);
    put(b, 6, 63);
    put(b, 47, 0x8010);
    put(b, 57, static_cast<uint32_t>(chs & 0xFFFF));
    put(b, 58, static_cast<uint32_t>(chs >> 16));
    const uint64_t lba28 = std::min<uint64_t>(d.sectors, 0x0FFFFFFF);
    put(b, 60, static_cast<uint32_t>(lba28 & 0xFFFF));
    put(b, 61, static_cast<uint32_t>(lba28 >> 16));
    if (d.ncqDepth != 0) put(b, 75, d.ncqDepth - 1);
    sata |= d.ncqDepth != 0 ? 0x0100 : 0;
    put(b, 80, 0x01F0);
    put(b, 82, 0x746B);
    put(b, 83, 0x5001 | (d.lba48 ? 0x2400 : 0) | (d.general == 0x848A ? 0x0004 : 0));
    put(b, 84, 0x4163);
    put(b, 85, 0x7469);
    put(b, 86, 0x9001 | (d.lba48 ? 0x2400 : 0) | (d.general == 0x848A ? 0x0004 : 0));
    put(b, 87, 0x4163);
    if (d.lba48)
      for (size_t i = 0; i < 4; ++i) put(b, 100 + i, static_cast<uint32_t>(d.sectors >> (16 * i) & 0xFFFF));
    put(b, 106, d.sectorSizes);
    put(b, 217, d.rotation);
  } else {
    put(b, 80, 0x007E);
    put(b, 82, 0x4210);
  }
  put(b, 76, sata);
  if (d.sealed) seal(b);
  return b;
}

inline std::string hex4(uint16_t w) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04x", static_cast<unsigned>(w));
  return text;
}

// hdparm's form: a heading, then eight words to a line.
inline std::string words(const Block& b, const std::string& heading = "/dev/sda") {
  std::string text = heading.empty() ? std::string() : "\n" + heading + ":\n";
  for (size_t i = 0; i < 256; ++i) text += hex4(get(b, i)) + (i % 8 == 7 ? "\n" : " ");
  return text;
}

// All 256 words on one line, as a scenario's identifyWords holds them.
inline std::string wordLine(const Block& b) {
  std::string text;
  for (size_t i = 0; i < 256; ++i) text += (i ? " " : "") + hex4(get(b, i));
  return text;
}

// smartctl's form: a report line, then the dump of sixteen bytes a line with their characters;
// `bytes` cuts the dump short.
inline std::string hexDump(const Block& b, size_t bytes = 512) {
  std::string text = "REPORT-IOCTL: DeviceName=/dev/sda Command=IDENTIFY DEVICE InputDataPointer=0x7ffd NumberOfRetries=0\n"
                     "===== [IDENTIFY DEVICE] DATA START (BASE-16) =====\n";
  for (size_t line = 0; line < bytes; line += 16) {
    char head[16];
    std::snprintf(head, sizeof(head), "%03u-%03u:", static_cast<unsigned>(line), static_cast<unsigned>(line + 15));
    text += head;
    std::string chars;
    for (size_t i = line; i < line + 16 && i < bytes; ++i) {
      char byte[4];
      std::snprintf(byte, sizeof(byte), " %02x", static_cast<unsigned>(b[i]));
      text += byte;
      chars += b[i] >= 0x20 && b[i] < 0x7F ? static_cast<char>(b[i]) : '.';
    }
    text += " |" + chars + "|\n";
  }
  if (bytes == 512) text += "===== [IDENTIFY DEVICE] DATA END (512 Bytes) =====\n";
  return text;
}

inline std::string binary(const Block& b) { return std::string(b.begin(), b.end()); }

}  // namespace identifyDrives
