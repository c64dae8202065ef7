// A driver that lies: given a seed, rewrites some of the answers a sound driver gave, in every way
// the library must survive. Byte counts too large or too small, counts no controller has, offsets
// outside the buffer, random rows, failed requests, for every family of request (RAID group/field,
// RAID version, miniport, disk class). It writes only inside the answer's buffer, as a driver
// can, while the count it reports is whatever it likes. The same seed gives the same lies for the
// same requests.
#pragma once

#include <cstdint>

namespace hostile {

constexpr uint32_t kIsmData = 0xC3512010u;
constexpr uint32_t kIsmVersion = 0xC3512018u;
constexpr uint32_t kScsiMiniport = 0x4D008u;

class Liar {
 public:
  // One answer in `rate` (on average) is rewritten.
  explicit Liar(uint64_t seed = 1, uint32_t rate = 6) : m_state(seed * 0x9E3779B97F4A7C15ull + 1), m_rate(rate) {}

  // Rewrites the answer in place; returns the verdict the driver now gives.
  bool lie(uint32_t code, uint8_t* out, uint32_t outSize, uint32_t* bytesReturned, bool ok) {
    if (below(m_rate) != 0) return ok;
    ++m_lies;
    switch (below(8)) {
      case 0: return false;  // the request fails
      case 1: *bytesReturned = oddCount(outSize); return ok;
      case 2: oddWord(out, outSize, randomOffset(outSize)); return ok;
      case 3: scramble(out, outSize, 1 + below(8)); return ok;
      case 4:
        for (uint32_t i = 0; i < outSize; ++i) out[i] = static_cast<uint8_t>(next());
        return true;
      default: return familyLie(code, out, outSize, bytesReturned, ok);
    }
  }

  uint32_t lies() const { return m_lies; }

 private:
  // The fields of each family that steer the library: counts, lengths and offsets.
  bool familyLie(uint32_t code, uint8_t* out, uint32_t outSize, uint32_t* bytesReturned, bool ok) {
    if (code == kIsmData) {
      // Configuration counts (volumes 4, disks 8, arrays 176 of the record), an array row's member
      // count (8), or any word of a row: all after the 52-byte header.
      static const uint32_t kOffsets[] = {52 + 4, 52 + 8, 52 + 176, 52 + 8, 52 + 12, 44};
      oddWord(out, outSize, kOffsets[below(6)]);
    } else if (code == kIsmVersion) {
      // The record follows the 8-byte request header: its length byte, signature and limits.
      static const uint32_t kOffsets[] = {8 + 14, 8 + 0, 8 + 20, 8 + 24, 8 + 15};
      uint32_t at = kOffsets[below(5)];
      if (at < outSize) out[at] = static_cast<uint8_t>(below(3) == 0 ? 0xFF : next());
    } else if (code == kScsiMiniport) {
      // The envelope's length (24) and return code (20), the block's data offset (40) and length
      // (44), and the first data words (bitmaps, CAP and PI).
      static const uint32_t kOffsets[] = {24, 20, 40, 44, 52, 56, 60, 64};
      oddWord(out, outSize, kOffsets[below(8)]);
    } else {
      *bytesReturned = oddCount(outSize);
    }
    return ok;
  }

  uint32_t oddCount(uint32_t outSize) {
    switch (below(6)) {
      case 0: return 0;
      case 1: return 1 + below(51);
      case 2: return outSize + 1 + below(4096);
      case 3: return 0xFFFFFFFFu;
      case 4: return outSize == 0 ? 0 : below(outSize);
      default: return static_cast<uint32_t>(next());
    }
  }

  uint32_t oddValue() {
    static const uint32_t kValues[] = {0,  1,  2,   0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu,
                                       31, 32, 33,  63,   64,    65,     128,     129,        480,         481};
    return below(4) == 0 ? static_cast<uint32_t>(next()) : kValues[below(sizeof(kValues) / sizeof(kValues[0]))];
  }

  void oddWord(uint8_t* out, uint32_t outSize, uint32_t offset) {
    if (outSize < 4 || offset > outSize - 4) return;
    uint32_t v = oddValue();
    for (int i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }

  void scramble(uint8_t* out, uint32_t outSize, uint32_t bytes) {
    for (uint32_t i = 0; i < bytes && outSize != 0; ++i) out[below(outSize)] = static_cast<uint8_t>(next());
  }

  uint32_t randomOffset(uint32_t outSize) { return outSize < 4 ? 0 : below(outSize - 3) & ~3u; }

  uint64_t next() {  // splitmix64
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }

  uint64_t m_state;
  uint32_t m_rate;
  uint32_t m_lies = 0;
};

}  // namespace hostile
