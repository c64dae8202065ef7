#include "Shared/datedList.h"

#include <cstring>

#include "Shared/memoryFuncs.h"
#include "platform/os.h"

namespace {
constexpr uint32_t kIndexFrom = 32;
uint32_t bucketOf(uint32_t key, uint32_t count) { return (key ^ (key >> 16)) & (count - 1); }
}  // namespace

DatedList::DatedList() : m_count(0), m_head(nullptr), m_tail(nullptr), m_buckets(nullptr), m_bucketCount(0) {}

DatedList::~DatedList() {
  clear();
  QFREE(m_buckets);
}

uint32_t DatedList::count() const { return m_count; }

DatedList::Entry* DatedList::find(uint32_t key) const {
  if (m_buckets != nullptr) {
    for (Entry* entry = m_buckets[bucketOf(key, m_bucketCount)]; entry != nullptr; entry = entry->sameBucket) {
      if (entry->key == key) return entry;
    }
    return nullptr;
  }
  for (Entry* entry = m_head; entry != nullptr; entry = entry->next) {
    if (entry->key == key) return entry;
  }
  return nullptr;
}

// A new entry goes in as the newest, counted and found by its key from now on.
void DatedList::append(Entry* entry) {
  entry->prev = m_tail;
  entry->next = nullptr;
  if (m_tail != nullptr) m_tail->next = entry;
  else m_head = entry;
  m_tail = entry;
  ++m_count;
  indexEntry(entry);
  growIndex();
}

void DatedList::indexEntry(Entry* entry) {
  entry->sameBucket = nullptr;
  if (m_buckets == nullptr) return;
  Entry*& first = m_buckets[bucketOf(entry->key, m_bucketCount)];
  entry->sameBucket = first;
  first = entry;
}

void DatedList::unindexEntry(Entry* entry) {
  if (m_buckets == nullptr) return;
  for (Entry** link = &m_buckets[bucketOf(entry->key, m_bucketCount)]; *link != nullptr; link = &(*link)->sameBucket) {
    if (*link == entry) {
      *link = entry->sameBucket;
      return;
    }
  }
}

// Called once an entry was added: a grown index takes every entry, a failed growth keeps the old
// index (longer chains) or none (the list is walked).
void DatedList::growIndex() {
  if (m_count < kIndexFrom || m_count <= m_bucketCount) return;
  uint32_t count = m_bucketCount == 0 ? 64 : m_bucketCount * 2;
  while (count < m_count) count *= 2;
  if (count > 0x00FFFFFFu / sizeof(Entry*)) return;
  Entry** buckets = static_cast<Entry**>(QALLOC(count * static_cast<uint32_t>(sizeof(Entry*))));
  if (buckets == nullptr) return;
  QFREE(m_buckets);
  m_buckets = buckets;
  m_bucketCount = count;
  for (Entry* entry = m_head; entry != nullptr; entry = entry->next) indexEntry(entry);
}

// A block that storeNewest allocated together with its entry sits right behind it.
void DatedList::releaseData(Entry* entry) {
  if (entry->data != static_cast<void*>(entry + 1)) QFREE(entry->data);
  entry->data = nullptr;
}

void DatedList::unlink(Entry* entry) {
  if (entry->prev != nullptr) entry->prev->next = entry->next;
  else m_head = entry->next;
  if (entry->next != nullptr) entry->next->prev = entry->prev;
  else m_tail = entry->prev;
}

uint32_t DatedList::storeNewest(uint32_t key, uint32_t size, void** data) {
  *data = nullptr;
  Entry* entry = find(key);
  if (entry != nullptr && entry->data != nullptr && entry->size == size) {
    std::memset(entry->data, 0, size);
    if (entry != m_tail) {
      unlink(entry);
      entry->prev = m_tail;
      entry->next = nullptr;
      m_tail->next = entry;
      m_tail = entry;
    }
  } else {
    if (entry != nullptr) remove(key);
    if (size > 0xFFFFFFFFu - sizeof(Entry)) return 1;
    entry = static_cast<Entry*>(QALLOC(static_cast<uint32_t>(sizeof(Entry) + size)));
    if (entry == nullptr) return 1;
    entry->key = key;
    entry->size = size;
    entry->data = entry + 1;
    append(entry);
  }
  entry->stamp = os::GetTickCount();
  *data = entry->data;
  return 0;
}

const DatedList::Entry* DatedList::oldest() const { return m_head; }

uint32_t DatedList::add(uint32_t key, const void* block, uint32_t size) {
  Entry* entry = find(key);
  if (entry != nullptr) {
    releaseData(entry);
  } else {
    entry = static_cast<Entry*>(QALLOC(sizeof(Entry)));
    if (entry == nullptr) return 1;
    entry->key = key;
    append(entry);
  }

  void* data = QALLOC(size);
  if (data == nullptr) {
    // The old block is gone already: an entry without data must not stay behind to be read, and
    // the count must keep matching the entries.
    remove(key);
    return 1;
  }
  if (block != nullptr) std::memcpy(data, block, size);
  entry->data = data;
  entry->size = size;
  entry->stamp = os::GetTickCount();
  return 0;
}

uint32_t DatedList::remove(uint32_t key) {
  Entry* entry = find(key);
  if (entry == nullptr) return 1;
  unlink(entry);
  unindexEntry(entry);
  releaseData(entry);
  QFREE(entry);
  --m_count;
  return 0;
}

uint32_t DatedList::get(uint32_t key, void* buffer, uint32_t* size, uint32_t maxAge) const {
  const Entry* entry = find(key);
  if (entry == nullptr) return 1;
  return copyOut(entry, buffer, size, maxAge);
}

uint32_t DatedList::getAt(uint32_t position, void* buffer, uint32_t* size, uint32_t maxAge) const {
  const Entry* entry = m_head;
  for (uint32_t i = 0; entry != nullptr && i < position; ++i) entry = entry->next;
  if (entry == nullptr) return 1;
  return copyOut(entry, buffer, size, maxAge);
}

void DatedList::clear() {
  Entry* entry = m_head;
  while (entry != nullptr) {
    Entry* next = entry->next;
    releaseData(entry);
    QFREE(entry);
    entry = next;
  }
  m_head = nullptr;
  m_tail = nullptr;
  m_count = 0;
  if (m_buckets != nullptr) std::memset(m_buckets, 0, m_bucketCount * sizeof(Entry*));
}

uint32_t DatedList::copyOut(const Entry* entry, void* buffer, uint32_t* size, uint32_t maxAge) const {
  if (entry->data == nullptr || size == nullptr) return 1;
  if (maxAge != kNoAgeLimit) {
    // Unsigned difference: correct across the tick clock's wrap after 49.7 days, and an answer
    // 24.9 days old or more is old too (a signed difference would make it negative, so fresh).
    const uint32_t age = os::GetTickCount() - entry->stamp;
    if (age >= maxAge) return 1;
  }
  if (buffer != nullptr && *size >= entry->size) {
    std::memcpy(buffer, entry->data, entry->size);
    return 0;
  }
  *size = entry->size;
  return 0;
}
