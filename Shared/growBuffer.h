// A block of allocMemory that grows on request and keeps what it holds: the one mechanism behind
// the library's growing tables. The owner keeps its count and chooses each new capacity (one more
// entry, twice the room); new room is zero-filled. T is copied bytewise, so it must be a plain
// record.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "Shared/memoryFuncs.h"

template <typename T>
class GrowBuffer {
  static_assert(std::is_trivially_copyable<T>::value, "GrowBuffer holds plain records");

 public:
  GrowBuffer() = default;
  ~GrowBuffer() { release(); }
  GrowBuffer(const GrowBuffer&) = delete;
  GrowBuffer& operator=(const GrowBuffer&) = delete;

  // Room for capacity items, the first keep of them carried over; false, with nothing changed,
  // when the block cannot be had.
  bool grow(uint32_t capacity, uint32_t keep) {
    if (capacity > 0xFFFFFFFFu / sizeof(T)) return false;
    T* grown = static_cast<T*>(QALLOC(static_cast<uint32_t>(capacity * sizeof(T))));
    if (grown == nullptr) return false;
    if (keep != 0) std::memcpy(grown, m_items, keep * sizeof(T));
    QFREE(m_items);
    m_items = grown;
    m_capacity = capacity;
    return true;
  }
  void release() {
    QFREE(m_items);
    m_items = nullptr;
    m_capacity = 0;
  }

  uint32_t capacity() const { return m_capacity; }
  T& operator[](uint32_t i) { return m_items[i]; }
  const T& operator[](uint32_t i) const { return m_items[i]; }

 private:
  T* m_items = nullptr;
  uint32_t m_capacity = 0;
};
