// A drive's own IDENTIFY DEVICE (or IDENTIFY PACKET DEVICE) data: the 256 words as text (four
// hexadecimal digits each, white space between, as drive tools print them), the checksum of word
// 255, and what the words say about the device. The scenario loader and the console's import of a
// real drive's data read a block the same way, so that an imported device loads as it was shown.
// Header only: the console has no other part of the simulator.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim {
namespace identifyWords {

using Block = std::array<uint8_t, 512>;
constexpr size_t kWords = 256;
constexpr uint16_t kCfaSignature = 0x848A;  // word 0 of a CompactFlash device: an ATA disk
constexpr uint32_t kLba28Limit = 0x0FFFFFFF;

inline uint16_t word(const Block& b, size_t index) {
  return static_cast<uint16_t>(b[2 * index] | b[2 * index + 1] << 8);
}

inline bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words of `text` into `out`; on failure `error` says what is wrong (and which word).
inline bool parse(const std::string& text, Block& out, std::string& error) {
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    while (pos < text.size() && isSpace(text[pos])) ++pos;
    if (pos >= text.size()) break;
    size_t end = pos;
    while (end < text.size() && !isSpace(text[end])) ++end;
    const std::string token = text.substr(pos, end - pos);
    int value = token.size() == 4 ? 0 : -1;
    for (size_t i = 0; value >= 0 && i < 4; ++i) {
      int digit = hexDigit(token[i]);
      value = digit < 0 ? -1 : value * 16 + digit;
    }
    if (value < 0) {
      error = "word " + std::to_string(count) + " ('" + token.substr(0, 12) + (token.size() > 12 ? "...'" : "'") +
              ") is not four hexadecimal digits";
      return false;
    }
    if (count == kWords) {
      error = "holds more than 256 words";
      return false;
    }
    out[2 * count] = static_cast<uint8_t>(value & 0xFF);
    out[2 * count + 1] = static_cast<uint8_t>(value >> 8);
    ++count;
    pos = end;
  }
  if (count != kWords) {
    error = "holds " + std::to_string(count) + " words, not 256";
    return false;
  }
  return true;
}

// The words as text, `perLine` to a line (0: all on one line).
inline std::string format(const Block& b, size_t perLine = 0) {
  static const char* const digits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < kWords; ++i) {
    if (i != 0) text += perLine != 0 && i % perLine == 0 ? '\n' : ' ';
    const uint16_t w = word(b, i);
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(w >> shift) & 0xF];
  }
  return text;
}

// Word 255: a drive that puts the signature 0xA5 in its low byte makes the 512 bytes sum to zero
// with the high byte; without the signature the block carries no checksum.
enum class Checksum { Valid, Absent, Wrong };
inline Checksum checksumOf(const Block& b) {
  if (b[510] != 0xA5) return Checksum::Absent;
  uint8_t sum = 0;
  for (uint8_t byte : b) sum = static_cast<uint8_t>(sum + byte);
  return sum == 0 ? Checksum::Valid : Checksum::Wrong;
}

// An identify text: two characters per word, the first in the high byte, up to the first zero,
// without the padding around it.
inline std::string text(const Block& b, size_t firstWord, size_t chars) {
  std::string t;
  for (size_t i = 0; i < chars; ++i) {
    const uint16_t w = word(b, firstWord + i / 2);
    const char c = static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF);
    if (c == 0) break;
    t += c;
  }
  size_t start = 0, end = t.size();
  while (start < end && isSpace(t[start])) ++start;
  while (end > start && isSpace(t[end - 1])) --end;
  return t.substr(start, end - start);
}

// What the words say, in the terms of a scenario's device keys.
struct Facts {
  std::string model, serial, firmware;
  bool atapi = false;
  bool cfa = false;
  bool lba48 = false;     // 48-bit addressing supported and enabled (words 83 and 86, bit 10)
  uint64_t sectors = 0;   // words 100-103 with 48-bit addressing, else words 60-61; 0 for ATAPI
  bool ncq = false;
  uint32_t queueDepth = 0;  // with NCQ: word 75 bits 0-4 + 1
  uint32_t rotation = 0;    // word 217: 0 not reported, 1 solid state, else revolutions a minute
  bool physical4k = false;  // word 106: 8 logical sectors to a physical one
  uint32_t linkSpeed = 0;   // the fastest generation of word 76 bits 1-3; 0 when it names none
};

inline Facts factsOf(const Block& b) {
  Facts f;
  f.model = text(b, 27, 40);
  f.serial = text(b, 10, 20);
  f.firmware = text(b, 23, 8);
  const uint16_t general = word(b, 0);
  f.cfa = general == kCfaSignature;
  f.atapi = (general & 0x8000) != 0 && !f.cfa;
  const uint16_t sata = word(b, 76);
  const bool sataValid = sata != 0 && sata != 0xFFFF;
  for (uint32_t gen = 1; sataValid && gen <= 3; ++gen)
    if ((sata >> gen & 1) != 0) f.linkSpeed = gen;
  if (f.atapi) return f;
  f.lba48 = (word(b, 83) & 0x0400) != 0 && (word(b, 86) & 0x0400) != 0;
  if (f.lba48) {
    for (int i = 3; i >= 0; --i) f.sectors = f.sectors << 16 | word(b, 100 + static_cast<size_t>(i));
  } else {
    f.sectors = uint64_t(word(b, 60)) | uint64_t(word(b, 61)) << 16;
  }
  f.ncq = sataValid && (sata & 0x0100) != 0;
  if (f.ncq) f.queueDepth = (word(b, 75) & 0x1F) + 1u;
  f.rotation = word(b, 217);
  const uint16_t sectorSizes = word(b, 106);
  f.physical4k = (sectorSizes & 0xC000) == 0x4000 && (sectorSizes & 0x2000) != 0 && (sectorSizes & 0x000F) == 3;
  return f;
}

}  // namespace identifyWords
}  // namespace sim
