#include "src/readContext.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "Shared/memoryFuncs.h"
#include "src/devIo.h"
#include "src/quorLimits.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kPathBytes = 28;
constexpr uint32_t kNoEntry = 0xFFFFFFFFu;
// Larger answers (none the library asks for) are not kept.
constexpr uint32_t kMaxKeptBytes = 0x00FFFFFFu;

struct Answer {
  uint32_t key;
  uint32_t code;
  uint32_t inSize;
  uint32_t outSize;
  uint32_t bytesReturned;
  char path[kPathBytes];
  uint32_t offset;  // in the arena: inSize bytes of input as sent, then outSize bytes of answer
};

// One thread's context. Its owner reads and writes the contents without the lock while a call is
// under way (inUse); everyone else touches a block only under g_blocksLock and only while it is
// not in use.
struct Block {
  Block* next;
  const void* owner;  // the owning thread's token
  bool inUse;
  uint32_t generation;
  uint32_t mapGeneration;
  bool stamped;
  uint32_t oldest;  // clock (ms) of the oldest answer the contents rest on

  Answer* answers;
  uint32_t* chain;    // per answer: the next answer of its bucket
  uint32_t* buckets;  // bucketCount first answers
  uint32_t answerCount;
  uint32_t answerRoom;
  uint32_t bucketCount;
  uint8_t* arena;  // the bytes of every answer, one after another
  uint32_t arenaUsed;
  uint32_t arenaRoom;

  bool probed;
  bool scanned;
  uint32_t deviceCount;

  uint8_t* records;  // recordRoom slots: a built flag word, then kRecordBytes
  uint32_t recordRoom;

  uint32_t* members;  // kArrays counts, by array index: the members of the rows handed out
  uint32_t memberTotal;

  bool sawFailure;  // a row failed in this call: nothing is left for the next one
};

constexpr uint32_t kSlotBytes = 4 + ReadContext::kRecordBytes;

std::mutex g_blocksLock;
Block* g_blocks = nullptr;
std::atomic<uint32_t> g_generation{0};
std::atomic<uint32_t> g_mapGeneration{0};
std::atomic<uint32_t> g_rowsHandedOut{0};

bool isDriverRow(ReadContext::RowTable table) { return table <= ReadContext::VolumeCfgRows; }

// One thread-local object, so that a lookup pays for the thread's storage once.
struct ThreadState {
  int depth;
  int fresh;
  Block* block;              // set while this thread is inside a scope
  uint32_t scopeGeneration;  // the write generation when the outermost scope opened
  bool readsAfresh;          // a readAfresh was made: answers from before freshSince are not used
  uint32_t freshSince;       // clock (ms) of the latest readAfresh
  char token;                // its address names the thread
};
thread_local ThreadState t_state = {0, 0, nullptr, 0, false, 0, 0};

// Records and the scan name devices by their index in the port map.
void dropInventory(Block* b) {
  QFREE(b->records);
  b->records = nullptr;
  b->recordRoom = 0;
  b->scanned = false;
  b->deviceCount = 0;
  b->mapGeneration = g_mapGeneration.load();
}

void dropContents(Block* b) {
  QFREE(b->arena);
  b->arena = nullptr;
  b->arenaUsed = b->arenaRoom = 0;
  QFREE(b->answers);
  QFREE(b->chain);
  QFREE(b->buckets);
  QFREE(b->records);
  QFREE(b->members);
  b->members = nullptr;
  b->memberTotal = 0;
  b->sawFailure = false;
  b->answers = nullptr;
  b->chain = nullptr;
  b->buckets = nullptr;
  b->records = nullptr;
  b->answerCount = b->answerRoom = b->bucketCount = b->recordRoom = 0;
  b->probed = b->scanned = false;
  b->deviceCount = 0;
  b->stamped = false;
  b->generation = g_generation.load();
  b->mapGeneration = g_mapGeneration.load();
}

bool holdsAnything(const Block* b) { return b->answerCount != 0 || b->recordRoom != 0 || b->probed || b->scanned; }

// Whether what a block holds may still be shown: the cache's rule, applied to the oldest answer.
bool stillFresh(const Block* b) {
  if (!DevIO::hasCache() || b->generation != g_generation.load()) return false;
  return !b->stamped || os::GetTickCount() - b->oldest < kResponseLifetimeMs;
}

// This thread's block inside a scope, its contents dropped first when a write generation passed.
Block* current() {
  Block* b = t_state.block;
  if (b == nullptr) return nullptr;
  if (b->generation != g_generation.load()) dropContents(b);
  if (b->mapGeneration != g_mapGeneration.load()) dropInventory(b);
  return b;
}

// This thread's block for keeping something read: none once a write generation passed since the
// scope opened, since the read may then have been answered before the change.
Block* keepable() {
  if (t_state.scopeGeneration != g_generation.load()) return nullptr;
  return current();
}

// The requests of the library differ in their headers (control code, address, group, field and
// indexes all sit in the first bytes), so the key mixes only those: a hit compares the whole input
// anyway.
constexpr uint32_t kKeyedBytes = 64;

uint32_t answerKey(uint32_t code, const void* input, uint32_t inSize, uint32_t outSize) {
  uint32_t h = code * 0x9E3779B1u ^ inSize * 0x85EBCA77u ^ outSize;
  const uint8_t* p = static_cast<const uint8_t*>(input);
  if (inSize > kKeyedBytes) inSize = kKeyedBytes;
  uint32_t i = 0;
  for (uint32_t word; i + 4 <= inSize; i += 4) {
    std::memcpy(&word, p + i, 4);
    if (word != 0) h = (h ^ word ^ i) * 0x01000193u;
  }
  for (; i < inSize; ++i) h = (h ^ p[i]) * 0x01000193u;
  return h ^ (h >> 16);
}

bool pathField(const char* devicePath, char (&path)[kPathBytes]) {
  std::memset(path, 0, sizeof(path));
  if (devicePath == nullptr) return true;
  const size_t length = std::strlen(devicePath);
  if (length >= sizeof(path)) return false;
  std::memcpy(path, devicePath, length);
  return true;
}

Answer* findAnswer(Block* b, uint32_t key, uint32_t code, const void* input, uint32_t inSize, uint32_t outSize,
                   const char (&path)[kPathBytes]) {
  if (b->bucketCount == 0) return nullptr;
  for (uint32_t i = b->buckets[key & (b->bucketCount - 1)]; i != kNoEntry; i = b->chain[i]) {
    Answer& a = b->answers[i];
    if (a.key != key || a.code != code || a.inSize != inSize || a.outSize != outSize) continue;
    if (std::memcmp(a.path, path, sizeof(path)) != 0) continue;
    if (inSize != 0 && std::memcmp(b->arena + a.offset, input, inSize) != 0) continue;
    return &a;
  }
  return nullptr;
}

// The index grows with the answers: a bucket per answer at most, so a walk stays short whatever a
// driver makes the call read.
bool growIndex(Block* b) {
  const uint32_t count = b->bucketCount == 0 ? 64 : b->bucketCount * 2;
  if (count > kMaxKeptBytes / sizeof(uint32_t)) return false;
  uint32_t* buckets = static_cast<uint32_t*>(QALLOC(count * static_cast<uint32_t>(sizeof(uint32_t))));
  if (buckets == nullptr) return false;
  for (uint32_t i = 0; i < count; ++i) buckets[i] = kNoEntry;
  for (uint32_t i = 0; i < b->answerCount; ++i) {
    const uint32_t bucket = b->answers[i].key & (count - 1);
    b->chain[i] = buckets[bucket];
    buckets[bucket] = i;
  }
  QFREE(b->buckets);
  b->buckets = buckets;
  b->bucketCount = count;
  return true;
}

// Room for size more bytes in the arena, which doubles as it fills.
bool arenaRoomFor(Block* b, uint32_t size) {
  if (uint64_t(b->arenaUsed) + size <= b->arenaRoom) return true;
  uint64_t room = b->arenaRoom == 0 ? 16384 : b->arenaRoom;
  while (room < uint64_t(b->arenaUsed) + size) room *= 2;
  if (room > kMaxKeptBytes) return false;
  uint8_t* arena = static_cast<uint8_t*>(QALLOC(static_cast<uint32_t>(room)));
  if (arena == nullptr) return false;
  if (b->arenaUsed != 0) std::memcpy(arena, b->arena, b->arenaUsed);
  QFREE(b->arena);
  b->arena = arena;
  b->arenaRoom = static_cast<uint32_t>(room);
  return true;
}

bool growAnswers(Block* b) {
  const uint32_t room = b->answerRoom == 0 ? 64 : b->answerRoom * 2;
  if (room > kMaxKeptBytes / sizeof(Answer)) return false;
  Answer* answers = static_cast<Answer*>(QALLOC(room * static_cast<uint32_t>(sizeof(Answer))));
  uint32_t* chain = static_cast<uint32_t*>(QALLOC(room * static_cast<uint32_t>(sizeof(uint32_t))));
  if (answers == nullptr || chain == nullptr) {
    QFREE(answers);
    QFREE(chain);
    return false;
  }
  if (b->answerCount != 0) {
    std::memcpy(answers, b->answers, b->answerCount * sizeof(Answer));
    std::memcpy(chain, b->chain, b->answerCount * sizeof(uint32_t));
  }
  QFREE(b->answers);
  QFREE(b->chain);
  b->answers = answers;
  b->chain = chain;
  b->answerRoom = room;
  return true;
}

void noteStamp(Block* b, uint32_t stamp) {
  if (!b->stamped || static_cast<int32_t>(stamp - b->oldest) < 0) b->oldest = stamp;
  b->stamped = true;
}

void freeBlock(Block* b) {
  dropContents(b);
  QFREE(b);
}

}  // namespace

ReadContext::Scope::Scope() {
  if (t_state.depth++ != 0) return;
  t_state.scopeGeneration = g_generation.load();
  std::lock_guard<std::mutex> lock(g_blocksLock);
  Block* own = nullptr;
  for (Block* b = g_blocks; b != nullptr; b = b->next) {
    if (b->owner == &t_state.token) {
      own = b;
    } else if (!b->inUse && holdsAnything(b) && !stillFresh(b)) {
      // A thread that made no call for a while (or no longer runs) holds nothing it could show.
      dropContents(b);
    }
  }
  if (own == nullptr) {
    own = static_cast<Block*>(QALLOC(sizeof(Block)));
    if (own == nullptr) return;  // no context: every read goes its ordinary way
    own->owner = &t_state.token;
    own->generation = g_generation.load();
    own->mapGeneration = g_mapGeneration.load();
    own->next = g_blocks;
    g_blocks = own;
  }
  if (!stillFresh(own)) dropContents(own);
  own->inUse = true;
  t_state.block = own;
}

ReadContext::Scope::~Scope() {
  if (--t_state.depth != 0) return;
  Block* b = t_state.block;
  t_state.block = nullptr;
  if (b == nullptr) return;
  std::lock_guard<std::mutex> lock(g_blocksLock);
  // Without the cache nothing outlives the call, and a failure is asked for again by the next.
  if (!DevIO::hasCache() || b->sawFailure) dropContents(b);
  b->inUse = false;
}

ReadContext::FreshReads::FreshReads() { ++t_state.fresh; }

ReadContext::FreshReads::~FreshReads() { --t_state.fresh; }

void ReadContext::readAfresh() {
  t_state.readsAfresh = true;
  t_state.freshSince = os::GetTickCount();
  if (t_state.block != nullptr) dropContents(t_state.block);
}

bool ReadContext::acceptsAnswerOf(uint32_t stamp) {
  // Strictly later: an answer of the same millisecond may have come just before the change.
  return !t_state.readsAfresh || static_cast<int32_t>(stamp - t_state.freshSince) > 0;
}

bool ReadContext::active() { return t_state.block != nullptr; }

bool ReadContext::freshReads() { return t_state.fresh > 0; }

void ReadContext::noteWrite() { g_generation.fetch_add(1); }

uint32_t ReadContext::writeGeneration() { return g_generation.load(); }

void ReadContext::noteMapChange() { g_mapGeneration.fetch_add(1); }

uint32_t ReadContext::mapGeneration() { return g_mapGeneration.load(); }

bool ReadContext::answer(uint32_t code, void* inBuf, uint32_t inSize, void* outBuf, uint32_t outSize,
                         uint32_t* bytesReturned, const char* devicePath) {
  if (t_state.fresh > 0) return false;
  Block* b = current();
  if (b == nullptr) return false;
  char path[kPathBytes];
  if (!pathField(devicePath, path)) return false;
  const Answer* a = findAnswer(b, answerKey(code, inBuf, inSize, outSize), code, inBuf, inSize, outSize, path);
  if (a == nullptr) return false;
  if (inSize != 0) std::memcpy(inBuf, b->arena + a->offset, inSize);
  if (outSize != 0) std::memcpy(outBuf, b->arena + a->offset + inSize, outSize);
  *bytesReturned = a->bytesReturned;
  return true;
}

void ReadContext::keep(uint32_t code, const void* sentInput, uint32_t inSize, const void* outBuf, uint32_t outSize,
                       uint32_t bytesReturned, const char* devicePath, uint32_t stamp) {
  Block* b = keepable();
  if (b == nullptr) return;
  // Even an answer that cannot be kept may end up in a record built from it.
  noteStamp(b, stamp);
  if (bytesReturned > outSize || (inSize != 0 && sentInput == nullptr)) return;
  if (uint64_t(inSize) + outSize > kMaxKeptBytes) return;
  char path[kPathBytes];
  if (!pathField(devicePath, path)) return;
  const uint32_t key = answerKey(code, sentInput, inSize, outSize);
  const uint32_t size = inSize + outSize;
  Answer* a = findAnswer(b, key, code, sentInput, inSize, outSize, path);
  if (a != nullptr) {
    // A fresh read of the same request: its answer replaces the one kept.
    if (outSize != 0) std::memcpy(b->arena + a->offset + inSize, outBuf, outSize);
    a->bytesReturned = bytesReturned;
    return;
  }
  if (b->answerCount == b->answerRoom && !growAnswers(b)) return;
  if (b->answerCount >= b->bucketCount && !growIndex(b)) return;
  if (!arenaRoomFor(b, size)) return;
  const uint32_t offset = b->arenaUsed;
  if (inSize != 0) std::memcpy(b->arena + offset, sentInput, inSize);
  if (outSize != 0) std::memcpy(b->arena + offset + inSize, outBuf, outSize);
  b->arenaUsed += size;
  const uint32_t index = b->answerCount++;
  const uint32_t bucket = key & (b->bucketCount - 1);
  b->chain[index] = b->buckets[bucket];
  b->buckets[bucket] = index;
  Answer& added = b->answers[index];
  added.key = key;
  added.code = code;
  added.inSize = inSize;
  added.outSize = outSize;
  added.bytesReturned = bytesReturned;
  std::memcpy(added.path, path, sizeof(path));
  added.offset = offset;
}

// Rows are kept among the answers under codes no driver request uses.
constexpr uint32_t kRowCodeBase = 0xFFFF0000u;

const uint8_t* ReadContext::row(RowTable table, uint32_t index0, uint32_t index1, uint32_t size) {
  ThreadState& state = t_state;
  if (state.block == nullptr || state.fresh > 0) return nullptr;
  Block* b = current();
  const uint32_t indexes[2] = {index0, index1};
  const uint32_t code = kRowCodeBase | table;
  const char path[kPathBytes] = {};
  const Answer* a = findAnswer(b, answerKey(code, indexes, sizeof(indexes), size), code, indexes, sizeof(indexes),
                               size, path);
  if (a == nullptr) return nullptr;
  if (isDriverRow(table)) g_rowsHandedOut.fetch_add(1, std::memory_order_relaxed);
  return b->arena + a->offset + sizeof(indexes);
}

void ReadContext::keepRow(RowTable table, uint32_t index0, uint32_t index1, const void* bytes, uint32_t size) {
  if (t_state.block == nullptr) return;
  if (isDriverRow(table)) g_rowsHandedOut.fetch_add(1, std::memory_order_relaxed);
  const uint32_t indexes[2] = {index0, index1};
  // The row is no older than the answers it came from, which set the context's age already.
  keep(kRowCodeBase | table, indexes, sizeof(indexes), bytes, size, size, nullptr, os::GetTickCount());
}

// A failed row is kept as an empty answer under a code of its own.
constexpr uint32_t kRowFailedBase = 0xFFFE0000u;

bool ReadContext::rowFailed(RowTable table, uint32_t index0, uint32_t index1) {
  if (t_state.block == nullptr) return false;
  uint32_t indexes[2] = {index0, index1};
  uint32_t bytesReturned = 0;
  return answer(kRowFailedBase | table, indexes, sizeof(indexes), nullptr, 0, &bytesReturned, nullptr);
}

void ReadContext::keepRowFailure(RowTable table, uint32_t index0, uint32_t index1) {
  Block* b = keepable();
  if (b == nullptr) return;
  b->sawFailure = true;
  const uint32_t indexes[2] = {index0, index1};
  keep(kRowFailedBase | table, indexes, sizeof(indexes), nullptr, 0, 0, nullptr, os::GetTickCount());
}

uint32_t ReadContext::rowsHandedOut() { return g_rowsHandedOut.load(std::memory_order_relaxed); }

bool ReadContext::admitMembers(uint32_t arrayIndex, uint32_t members) {
  Block* b = current();
  if (b == nullptr || arrayIndex >= QuorLimit::kArrays) return true;
  if (b->members == nullptr) {
    b->members = static_cast<uint32_t*>(QALLOC(QuorLimit::kArrays * static_cast<uint32_t>(sizeof(uint32_t))));
    if (b->members == nullptr) return true;  // unchecked, as outside a context
  }
  const uint64_t total = uint64_t(b->memberTotal) - b->members[arrayIndex] + members;
  if (total > QuorLimit::kArrayMembers) return false;
  b->members[arrayIndex] = members;
  b->memberTotal = static_cast<uint32_t>(total);
  return true;
}

bool ReadContext::probed() {
  if (t_state.fresh > 0) return false;
  Block* b = current();
  return b != nullptr && b->probed;
}

void ReadContext::keepProbe() {
  if (Block* b = keepable()) b->probed = true;
}

bool ReadContext::scanned(uint32_t* deviceCount) {
  if (t_state.fresh > 0) return false;
  Block* b = current();
  if (b == nullptr || !b->scanned) return false;
  *deviceCount = b->deviceCount;
  return true;
}

void ReadContext::keepScan(uint32_t deviceCount) {
  Block* b = keepable();
  if (b == nullptr) return;
  b->scanned = true;
  b->deviceCount = deviceCount;
}

const uint8_t* ReadContext::record(int32_t deviceIndex) {
  if (t_state.fresh > 0 || deviceIndex < 0) return nullptr;
  Block* b = current();
  if (b == nullptr || static_cast<uint32_t>(deviceIndex) >= b->recordRoom) return nullptr;
  const uint8_t* slot = b->records + static_cast<uint32_t>(deviceIndex) * kSlotBytes;
  uint32_t built = 0;
  std::memcpy(&built, slot, 4);
  return built != 0 ? slot + 4 : nullptr;
}

void ReadContext::keepRecord(int32_t deviceIndex, const void* block, uint32_t size) {
  Block* b = keepable();
  if (b == nullptr || deviceIndex < 0 || size > kRecordBytes) return;
  const uint32_t index = static_cast<uint32_t>(deviceIndex);
  if (index >= b->recordRoom) {
    uint32_t room = b->recordRoom == 0 ? 16 : b->recordRoom;
    while (room <= index) room *= 2;
    if (room > kMaxKeptBytes / kSlotBytes) return;
    uint8_t* grown = static_cast<uint8_t*>(QALLOC(room * kSlotBytes));
    if (grown == nullptr) return;  // the record is simply built again next time
    if (b->recordRoom != 0) std::memcpy(grown, b->records, b->recordRoom * kSlotBytes);
    QFREE(b->records);
    b->records = grown;
    b->recordRoom = room;
  }
  uint8_t* slot = b->records + index * kSlotBytes;
  const uint32_t built = 1;
  std::memcpy(slot, &built, 4);
  std::memcpy(slot + 4, block, size);
}

void ReadContext::releaseThread() {
  if (t_state.depth != 0) return;
  std::lock_guard<std::mutex> lock(g_blocksLock);
  for (Block** link = &g_blocks; *link != nullptr; link = &(*link)->next) {
    Block* b = *link;
    if (b->owner != &t_state.token) continue;
    *link = b->next;
    freeBlock(b);
    return;
  }
}

void ReadContext::releaseAll() {
  noteWrite();
  std::lock_guard<std::mutex> lock(g_blocksLock);
  for (Block** link = &g_blocks; *link != nullptr;) {
    Block* b = *link;
    if (b->inUse) {
      link = &b->next;
      continue;
    }
    *link = b->next;
    freeBlock(b);
  }
}
