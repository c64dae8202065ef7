// DevList: the handle registry. Gives each distinct device name one small integer (its handle) for
// the life of the process and remembers its kind and whether the latest rescan found it. Handles are
// never withdrawn or reused; entry 0 is reserved so that no device gets handle 0.
//
// Thread safety: every operation takes the registry-wide lock; a rescan holds it across its whole
// mark-and-register pass (RescanGuard), so no reader sees a half-done rescan or released storage.
#pragma once

#include <cstdint>
#include <mutex>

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
  // First entry from 1 up whose name equals name over at most 20 characters; 0 when none.
  uint32_t find(const char* name);
  // True when the name was registered already (now present, with this kind); false for a new entry
  // or when the table could not grow.
  bool add(const char* name, uint32_t kind, bool present);
  void markAllAbsent();
  uint32_t kind(uint32_t handle);
  bool isPresent(uint32_t handle);
  // Copies the 20 name bytes; false for length < 20 or a handle not in the table.
  bool copyName(uint32_t handle, char* buffer, uint32_t length);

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
    uint8_t present;
  };

  uint32_t findLocked(const char* name) const;
  // Grows the table by one entry; false when it cannot.
  bool appendLocked(const char* name, uint32_t kind, bool present);

  std::recursive_mutex m_mutex;
  Entry* m_entries;
  uint32_t m_count;
};
