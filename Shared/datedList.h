// A keyed list of private copies of byte blocks, each stamped with the time it was stored, read back
// only while younger than a given age. No lock of its own: each user serialises its list.
#pragma once

#include <cstdint>

class DatedList {
 public:
  static constexpr uint32_t kNoAgeLimit = 0xFFFFFFFFu;

  struct Entry {
    Entry* prev;
    Entry* next;
    uint32_t key;
    uint32_t stamp;  // process clock (ms) of the last store
    uint32_t size;
    void* data;      // allocMemory block, or null
    Entry* sameBucket;  // the next entry of its bucket in the key index
  };

  DatedList();
  ~DatedList();
  DatedList(const DatedList&) = delete;
  DatedList& operator=(const DatedList&) = delete;

  uint32_t count() const;
  Entry* find(uint32_t key) const;
  // Stores a copy of size bytes under key: 0, or 1 when the block could not be stored.
  uint32_t add(uint32_t key, const void* block, uint32_t size);
  // Stores a zeroed block of size bytes under key as the newest entry (moved behind all others when
  // the key was there) and hands it out through *data to be written in place: a replaced block of
  // the same size is reused, a new entry takes one allocation. 0, or 1 when nothing could be stored
  // (the key's old block is gone then too).
  uint32_t storeNewest(uint32_t key, uint32_t size, void** data);
  // The entry stored longest ago among those storeNewest keeps in order (the first one), or null.
  const Entry* oldest() const;
  uint32_t remove(uint32_t key);
  // Copies a fresh block into buffer when it fits; with no buffer or too small a buffer, sets *size
  // to the stored size and copies nothing. 0, or 1 when missing or stale.
  uint32_t get(uint32_t key, void* buffer, uint32_t* size, uint32_t maxAge) const;
  uint32_t getAt(uint32_t position, void* buffer, uint32_t* size, uint32_t maxAge) const;
  void clear();

 private:
  uint32_t copyOut(const Entry* entry, void* buffer, uint32_t* size, uint32_t maxAge) const;
  void append(Entry* entry);
  void unlink(Entry* entry);
  static void releaseData(Entry* entry);
  void indexEntry(Entry* entry);
  void unindexEntry(Entry* entry);
  void growIndex();

  uint32_t m_count;
  Entry* m_head;
  Entry* m_tail;
  // A key index, built once the list is long enough to make walking it costly (a bucket per entry
  // at most); without one (or when it cannot be allocated) lookups walk the list.
  Entry** m_buckets;
  uint32_t m_bucketCount;
};
