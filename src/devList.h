// DevList: the handle registry. Gives each distinct device name one small integer (its handle) for
// the life of the process and remembers its kind and whether the latest rescan found it. Handles are
// never withdrawn or reused; entry 0 is reserved so that no device gets handle 0.
//
// Thread safety: every operation takes the registry-wide lock; a rescan holds it across its whole
// mark-and-register pass (RescanGuard), so no reader sees a half-done rescan or released storage.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Shared/growBuffer.h"

enum ObjectKind : uint32_t {
  KindRaidDisk = 2,
  KindDisk = 4,
  KindAtapi = 8,
  KindVolume = 16,
  KindArray = 32,
  KindPort = 64,
};

constexpr uint32_t kDeviceNameSize = 20;
constexpr const char* kReservedEntryName = "X__RESERVED__X";

class DevList {
 public:
  DevList();
  ~DevList();
  DevList(const DevList&) = delete;
  DevList& operator=(const DevList&) = delete;

  uint32_t count();
  // The entry whose name equals name over at most 20 characters: the first present one from 1 up,
  // else the first absent one; 0 when none. Objects of different kinds may share a name (a volume
  // named like a disk): each has an entry of its own.
  uint32_t find(const char* name);
  // The entry of that name for an object of one of the kinds (a mask of ObjectKind bits), present
  // or not; 0 when none.
  uint32_t find(const char* name, uint32_t kinds);
  // Registers the object of that name and kind. An entry of the name for the same sort of object
  // (the kinds of a disk count as one: a disk changes between them as the driver claims it) comes
  // back present with this kind, and the result is true; otherwise a new entry is made and the
  // result is false (also when the table could not grow).
  bool add(const char* name, uint32_t kind, bool present);
  void markAllAbsent();
  uint32_t kind(uint32_t handle);
  bool isPresent(uint32_t handle);
  // Copies the 20 name bytes; false for length < 20 or a handle not in the table.
  bool copyName(uint32_t handle, char* buffer, uint32_t length);
  // Moves on with every rescan pass and every new entry: what was built from the registry (a
  // record names other objects by their handles) holds only while it stays the same.
  uint32_t generation() const { return m_generation.load(); }

  // Held by a rescan across markAllAbsent and every add that follows.
  class RescanGuard {
   public:
    explicit RescanGuard(DevList& list) : m_lock(list.m_mutex) {}

   private:
    std::lock_guard<std::recursive_mutex> m_lock;
  };

 private:
  struct Entry {
    char name[kDeviceNameSize];
    uint32_t kind;
    uint32_t sort;  // the kinds the entry stands for; kept while the object is absent
    uint8_t present;
  };

  uint32_t findLocked(const char* name) const;
  uint32_t findSortLocked(const char* name, uint32_t kinds) const;
  // Grows the table by one entry; false when it cannot.
  bool appendLocked(const char* name, uint32_t kind, bool present);

  std::recursive_mutex m_mutex;
  GrowBuffer<Entry> m_entries;
  uint32_t m_count;
  std::atomic<uint32_t> m_generation{0};
  uint32_t m_addHint = 0;  // the entry add tries first
};
