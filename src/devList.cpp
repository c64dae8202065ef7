// DevList: the handle registry. The table grows by exactly one entry per new name and never
// shrinks, so an index handed out once keeps naming the same device name until teardown.
#include "src/devList.h"

#include <cstring>

#include "Shared/memoryFuncs.h"

namespace {

// Names are kept as 20 zero-padded bytes. Callers hand in ordinary zero-terminated texts (often
// shorter than 20 bytes), so never read past the terminator of a short name.
void storeName(char* dest, const char* name) {
  std::memset(dest, 0, kDeviceNameSize);
  size_t length = 0;
  while (length < kDeviceNameSize && name[length] != '\0') ++length;
  std::memcpy(dest, name, length);
}

}  // namespace

DevList::DevList() : m_entries(nullptr), m_count(0) {
  // Entry 0 exists only so that no device ever gets the handle 0. When it cannot be allocated here,
  // the first add tries again before it registers anything.
  appendLocked(kReservedEntryName, 0, false);
}

DevList::~DevList() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  QFREE(m_entries);
  m_entries = nullptr;
  m_count = 0;
}

uint32_t DevList::count() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_count;
}

uint32_t DevList::findLocked(const char* name) const {
  if (name == nullptr) return 0;
  for (uint32_t i = 1; i < m_count; ++i) {
    if (std::strncmp(m_entries[i].name, name, kDeviceNameSize) == 0) return i;
  }
  return 0;
}

uint32_t DevList::find(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return findLocked(name);
}

bool DevList::add(const char* name, uint32_t kind, bool present) {
  if (name == nullptr) return false;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);

  uint32_t existing = findLocked(name);
  if (existing != 0) {
    // A device seen before comes back under its old handle, whatever the caller passed as present.
    m_entries[existing].present = 1;
    m_entries[existing].kind = kind;
    return true;
  }
  // Without its reserved entry the registry would hand out index 0, which no caller can look up.
  if (m_count == 0 && !appendLocked(kReservedEntryName, 0, false)) return false;
  appendLocked(name, kind, present);
  return false;
}

bool DevList::appendLocked(const char* name, uint32_t kind, bool present) {
  if (m_count == 0xFFFFFFFFu || m_count + 1 > 0xFFFFFFFFu / sizeof(Entry)) return false;

  Entry* grown = static_cast<Entry*>(QALLOC(static_cast<uint32_t>((m_count + 1) * sizeof(Entry))));
  if (grown == nullptr) return false;
  if (m_count != 0) std::memcpy(grown, m_entries, m_count * sizeof(Entry));
  QFREE(m_entries);
  m_entries = grown;

  Entry& slot = m_entries[m_count];
  storeName(slot.name, name);
  slot.kind = kind;
  slot.present = present ? 1 : 0;
  ++m_count;
  return true;
}

void DevList::markAllAbsent() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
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
