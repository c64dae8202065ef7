#include "Shared/memoryFuncs.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "platform/os.h"

// unit and line belong to the caller; the failure record names this unit on purpose, so that every
// allocation failure of the library can be found under one name.
void* allocMemory(uint32_t size, const char* unit, int line) {
  (void)unit;
  (void)line;
  if (size == 0) return nullptr;
  void* block = os::HeapAlloc(os::GetProcessHeap(), os::kHeapZeroMemory, size);
  if (block == nullptr) {
    QLOG(ASSERT, "Unable to allocate memory");
    return nullptr;
  }
  // The heap zeroes the block (kHeapZeroMemory): zeroing it again would only double the cost.
  return block;
}

int freeMemory(void* block, const char* unit, int line) {
  (void)unit;
  (void)line;
  if (block != nullptr) os::HeapFree(os::GetProcessHeap(), 0, block);
  return 1;
}
