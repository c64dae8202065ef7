// Little-endian access to request buffers. The simulator keeps its own helpers (and its own offset
// tables in simLayout.h) so that it decodes the requests independently of the library's code.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<uint8_t>;

inline uint8_t rd8(const uint8_t* p, size_t off) { return p[off]; }
inline uint16_t rd16(const uint8_t* p, size_t off) { return static_cast<uint16_t>(p[off] | p[off + 1] << 8); }
inline uint32_t rd32(const uint8_t* p, size_t off) {
  return uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 | uint32_t(p[off + 3]) << 24;
}

inline void wr8(uint8_t* p, size_t off, uint32_t v) { p[off] = static_cast<uint8_t>(v); }
inline void wr16(uint8_t* p, size_t off, uint32_t v) {
  p[off] = static_cast<uint8_t>(v);
  p[off + 1] = static_cast<uint8_t>(v >> 8);
}
inline void wr32(uint8_t* p, size_t off, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) p[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void wr64(uint8_t* p, size_t off, uint64_t v) {
  wr32(p, off, static_cast<uint32_t>(v));
  wr32(p, off + 4, static_cast<uint32_t>(v >> 32));
}

// A fixed-width character field: the text's bytes, zero-padded, cut at the width (no terminator
// when the text fills it).
inline void wrText(uint8_t* p, size_t off, size_t width, const std::string& text) {
  std::memset(p + off, 0, width);
  std::memcpy(p + off, text.data(), text.size() < width ? text.size() : width);
}

// The text of a fixed-width field up to its first zero byte.
inline std::string rdText(const uint8_t* p, size_t off, size_t width) {
  size_t n = 0;
  while (n < width && p[off + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p + off), n);
}

}  // namespace sim
