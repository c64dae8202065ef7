// DevList: the handle registry. The table grows by exactly one entry per new name and never
// shrinks, so an index handed out once keeps naming the same device name until teardown.
#include "src/devList.h"

#include <cstring>

#include "Shared/memoryFuncs.h"
#include "src/quorLimits.h"

namespace {

// Names are kept as 20 zero-padded bytes. Callers hand in ordinary zero-terminated texts (often
// shorter than 20 bytes), so never read past the terminator of a short name.
void storeName(char* dest, const char* name) {
  std::memset(dest, 0, kDeviceNameSize);
  size_t length = 0;
  while (length < kDeviceNameSize && name[length] != '\0') ++length;
  std::memcpy(dest, name, length);
}

// The kinds one object may take over its life: a disk is a RAID disk while the driver has claimed
// it and a plain disk otherwise; every other kind stays what it is.
uint32_t sortOf(uint32_t kind) {
  constexpr uint32_t kDiskKinds = KindRaidDisk | KindDisk;
  return (kind & kDiskKinds) != 0 ? kDiskKinds : kind;
}

}  // namespace

DevList::DevList() : m_count(0) {
  // Entry 0 exists only so that no device ever gets the handle 0. When it cannot be allocated here,
  // the first add tries again before it registers anything.
  appendLocked(kReservedEntryName, 0, false);
}

DevList::~DevList() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_entries.release();
  m_count = 0;
}

uint32_t DevList::count() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_count;
}

uint32_t DevList::findLocked(const char* name) const {
  if (name == nullptr) return 0;
  uint32_t absent = 0;
  for (uint32_t i = 1; i < m_count; ++i) {
    if (std::strncmp(m_entries[i].name, name, kDeviceNameSize) != 0) continue;
    if (m_entries[i].present != 0) return i;
    if (absent == 0) absent = i;
  }
  return absent;
}

uint32_t DevList::findSortLocked(const char* name, uint32_t kinds) const {
  if (name == nullptr) return 0;
  for (uint32_t i = 1; i < m_count; ++i) {
    if ((m_entries[i].sort & kinds) != 0 && std::strncmp(m_entries[i].name, name, kDeviceNameSize) == 0) return i;
  }
  return 0;
}

uint32_t DevList::find(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return findLocked(name);
}

uint32_t DevList::find(const char* name, uint32_t kinds) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return findSortLocked(name, kinds);
}

bool DevList::add(const char* name, uint32_t kind, bool present) {
  if (name == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);

  // Only an entry of the same sort: a later kind must not take over another object's entry. No two
  // entries share sort and name, so the one after the entry the last add took (a rescan registers
  // the objects in the order it first found them) is tried before the walk.
  auto matches = [&](uint32_t i) {
    return m_entries[i].sort == sortOf(kind) && std::strncmp(m_entries[i].name, name, kDeviceNameSize) == 0;
  };
  uint32_t existing = m_addHint >= 1 && m_addHint < m_count && matches(m_addHint) ? m_addHint : 0;
  for (uint32_t i = 1; i < m_count && existing == 0; ++i) {
    if (matches(i)) existing = i;
  }
  if (existing != 0) {
    m_addHint = existing + 1;
    // A device seen before comes back under its old handle, whatever the caller passed as present.
    m_entries[existing].present = 1;
    m_entries[existing].kind = kind;
    return true;
  }
  // Without its reserved entry the registry would hand out index 0, which no caller can look up.
  if (m_count == 0 && !appendLocked(kReservedEntryName, 0, false)) return false;
  appendLocked(name, kind, present);
  m_addHint = m_count;
  return false;
}

bool DevList::appendLocked(const char* name, uint32_t kind, bool present) {
  if (m_count >= QuorLimit::kRegistryEntries) return false;

  if (!m_entries.grow(m_count + 1, m_count)) return false;

  Entry& slot = m_entries[m_count];
  storeName(slot.name, name);
  slot.kind = kind;
  slot.sort = sortOf(kind);
  slot.present = present ? 1 : 0;
  ++m_count;
  m_generation.fetch_add(1);
  return true;
}

void DevList::markAllAbsent() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_generation.fetch_add(1);
  for (uint32_t i = 1; i < m_count; ++i) {
    m_entries[i].present = 0;
    m_entries[i].kind = 0;
  }
}

uint32_t DevList::kind(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (handle == 0 || handle >= m_count) return 0;
  return m_entries[handle].kind;
}

bool DevList::isPresent(uint32_t handle) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (handle == 0 || handle >= m_count) return false;
  return m_entries[handle].present != 0;
}

bool DevList::copyName(uint32_t handle, char* buffer, uint32_t length) {
  if (buffer == nullptr || length < kDeviceNameSize) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (handle == 0 || handle >= m_count) return false;
  std::memcpy(buffer, m_entries[handle].name, kDeviceNameSize);
  return true;
}
