// Little-endian reads and writes at explicit offsets of byte buffers: every record that crosses a
// boundary (to the driver, to the console) is laid out with these, never by casting a struct.
#pragma once

#include <cstdint>
#include <cstring>

namespace le {

inline uint32_t get32(const void* buffer, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline uint16_t get16(const void* buffer, uint32_t offset) {
  const uint8_t* p = static_cast<const uint8_t*>(buffer) + offset;
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint64_t get64(const void* buffer, uint32_t offset) {
  return uint64_t(get32(buffer, offset)) | uint64_t(get32(buffer, offset + 4)) << 32;
}

inline uint8_t get8(const void* buffer, uint32_t offset) { return static_cast<const uint8_t*>(buffer)[offset]; }

inline void put32(void* buffer, uint32_t offset, uint32_t value) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline void put16(void* buffer, uint32_t offset, uint16_t value) {
  uint8_t* p = static_cast<uint8_t*>(buffer) + offset;
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void put8(void* buffer, uint32_t offset, uint8_t value) { static_cast<uint8_t*>(buffer)[offset] = value; }

}  // namespace le
