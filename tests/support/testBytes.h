// Little-endian reads and writes for the tests' own byte buffers: raw bytes, or any container with
// data() (vectors, arrays). The tests keep these apart from the library's le:: helpers, so that a
// fault there cannot hide itself in the expected bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace testBytes {

inline uint16_t get16(const uint8_t* p, size_t at) { return static_cast<uint16_t>(p[at] | p[at + 1] << 8); }
inline uint32_t get32(const uint8_t* p, size_t at) {
  return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24;
}
inline uint64_t get64(const uint8_t* p, size_t at) { return uint64_t(get32(p, at)) | uint64_t(get32(p, at + 4)) << 32; }
inline void put16(uint8_t* p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v);
  p[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

template <typename Bytes>
auto get16(const Bytes& b, size_t at) -> decltype(b.data(), uint16_t()) { return get16(b.data(), at); }
template <typename Bytes>
auto get32(const Bytes& b, size_t at) -> decltype(b.data(), uint32_t()) { return get32(b.data(), at); }
template <typename Bytes>
auto get64(const Bytes& b, size_t at) -> decltype(b.data(), uint64_t()) { return get64(b.data(), at); }
template <typename Bytes>
auto put16(Bytes& b, size_t at, uint32_t v) -> decltype(b.data(), void()) { put16(b.data(), at, v); }
template <typename Bytes>
auto put32(Bytes& b, size_t at, uint32_t v) -> decltype(b.data(), void()) { put32(b.data(), at, v); }

}  // namespace testBytes
