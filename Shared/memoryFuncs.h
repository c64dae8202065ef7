// Zero-filling allocation from the process heap, with a logged failure.
#pragma once

#include <cstdint>
#include <new>

// size bytes, all zero, or null (size 0 gives null without a record; a failure logs
// ASSERT "Unable to allocate memory" under this unit's own name and line).
void* allocMemory(uint32_t size, const char* unit, int line);
// Releases a block of allocMemory; null is accepted. Returns 1.
int freeMemory(void* block, const char* unit, int line);

#define QALLOC(size) allocMemory((size), __FILE__, __LINE__)
#define QFREE(block) freeMemory((block), __FILE__, __LINE__)

// An object built in a block of allocMemory, and its end: destroyed, then the block released.
// Null when the block cannot be had; null is accepted by dropObject.
template <typename T>
T* makeObject(const char* unit, int line) {
  void* block = allocMemory(static_cast<uint32_t>(sizeof(T)), unit, line);
  return block != nullptr ? new (block) T : nullptr;
}
template <typename T>
void dropObject(T* object, const char* unit, int line) {
  if (object == nullptr) return;
  object->~T();
  freeMemory(object, unit, line);
}

#define QMAKE(T) makeObject<T>(__FILE__, __LINE__)
#define QDROP(object) dropObject((object), __FILE__, __LINE__)
