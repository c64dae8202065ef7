// Zero-filling allocation from the process heap, with a logged failure.
#pragma once

#include <cstdint>

// size bytes, all zero, or null (size 0 gives null without a record; a failure logs
// ASSERT "Unable to allocate memory" under this unit's own name and line).
void* allocMemory(uint32_t size, const char* unit, int line);
// Releases a block of allocMemory; null is accepted. Returns 1.
int freeMemory(void* block, const char* unit, int line);

#define QALLOC(size) allocMemory((size), __FILE__, __LINE__)
#define QFREE(block) freeMemory((block), __FILE__, __LINE__)
