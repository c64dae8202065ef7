// QuorDevObjs: which device objects exist and under which names (rescan), and the enumeration of
// their handles through four filters. Enumeration never rescans: it reports the registry as the
// last rescan left it and builds every record afresh from the drivers to test the filters.
#include "src/quorDevObjs.h"

#include <cstdio>
#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/growBuffer.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quor.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"
#include "src/objectNames.h"

namespace Rec = QuorRecord::Device;

namespace {

constexpr uint32_t kHandleBytes = sizeof(void*);

bool passesFilters(const uint8_t* record, uint32_t parent, uint32_t stateMask, uint32_t usageMask) {
  // Each kind fills exactly one of the four state fields; the others read 0.
  uint32_t state = le::get32(record, Rec::deviceState) | le::get32(record, Rec::volumeStatus) |
                   le::get32(record, Rec::portStatus) | le::get32(record, Rec::arrayStatus);
  if ((stateMask & state) == 0) return false;
  if (parent != 0 && parent != le::get32(record, Rec::arrayHandle) &&
      parent != le::get32(record, Rec::volumeArrayHandle)) {
    return false;
  }
  if (usageMask != 0xFFFFFFFFu && (usageMask & le::get32(record, Rec::deviceUsage)) == 0) return false;
  return true;
}

}  // namespace

QuorDevObjs::QuorDevObjs(RaidIsm* ism, Mport* mp, QuorTables* tables, DevList* handles)
    : m_ism(ism), m_mp(mp), m_tables(tables), m_handles(handles) {
  if (ism == nullptr || mp == nullptr || tables == nullptr || handles == nullptr) {
    QLOG(ASSERT, "Failed to provide valid pointers");
  }
}

// The objects one rescan found, in the order found. Collected before the registry is touched, so
// that the registry lock is held only for the short mark-and-register pass and never across the
// driver requests of a rescan (which would keep every reader waiting for them).
class QuorDevObjs::FoundList {
 public:
  FoundList() = default;
  FoundList(const FoundList&) = delete;
  FoundList& operator=(const FoundList&) = delete;

  // name: a zero-terminated text; only its first 20 bytes count, as in the registry.
  void add(const char* name, uint32_t kind) {
    if (m_count == m_items.capacity() && !grow()) return;  // lost like a failed registration
    Item& item = m_items[m_count++];
    std::memset(item.name, 0, sizeof(item.name));
    size_t length = 0;
    while (length < kDeviceNameSize && name[length] != '\0') ++length;
    std::memcpy(item.name, name, length);
    item.kind = kind;
  }
  // A 16-byte driver field, not necessarily terminated.
  void addField16(const uint8_t* field, uint32_t kind) {
    char name[kSerialSize + 1] = {};
    std::memcpy(name, field, kSerialSize);
    add(name, kind);
  }

  void registerAll(DevList& list) const {
    for (uint32_t i = 0; i < m_count; ++i) list.add(m_items[i].name, m_items[i].kind, true);
  }

 private:
  struct Item {
    char name[kDeviceNameSize + 1];
    uint32_t kind;
  };

  bool grow() {
    uint32_t capacity = m_items.capacity() == 0 ? 32 : m_items.capacity() * 2;
    if (capacity > 0x00FFFFFFu / sizeof(Item)) return false;
    return m_items.grow(capacity, m_count);
  }

  GrowBuffer<Item> m_items;
  uint32_t m_count = 0;
};

void QuorDevObjs::rescan() {
  if (m_handles == nullptr || m_mp == nullptr || m_ism == nullptr) return;
  FoundList found;
  {
    // Every RAID disk asks the inventory for the device at its address: one snapshot keeps that
    // from rebuilding every device record once per disk.
    Mport::CallScope snapshot;
    collect(found);
  }
  // Readers on other threads see the registry either before or after this pass, never half-done.
  DevList::RescanGuard guard(*m_handles);
  m_handles->markAllAbsent();
  found.registerAll(*m_handles);
}

void QuorDevObjs::collect(FoundList& found) {
  PciInfo pci;
  std::memset(&pci, 0, sizeof(pci));
  m_mp->getPciInfo(&pci);
  bool raidMode = (pci.classWord & 0xFFu) == 4;
  if (raidMode) {
    collectRaidObjects(found);
  } else {
    collectMportDevices(found, false);
  }
  collectMportDevices(found, true);
  collectPorts(found);
}

// Arrays by their index, volumes by their serial, disks by the name of the device at their address
// (its serial, or its alternative serial when it has none; the row's serial when no device answers
// there).
void QuorDevObjs::collectRaidObjects(FoundList& found) {
  int32_t arrays = m_ism->array().arrayCount();
  for (int32_t a = 0; a < arrays; ++a) {
    char name[objectName::kSize];
    objectName::ofArray(name, static_cast<uint32_t>(a));
    found.add(name, KindArray);
  }

  Volume& volume = m_ism->volume();
  int32_t volumes = volume.volumeCount();
  for (int32_t v = 0; v < volumes; ++v) {
    uint8_t row[VolumeRow::Size] = {};
    if (volume.GetVolumeTable(row, static_cast<uint32_t>(v)) == 0) found.addField16(row + VolumeRow::serial, KindVolume);
  }

  Disks& disks = m_ism->disks();
  int32_t diskCount = disks.diskCount();
  for (int32_t k = 0; k < diskCount; ++k) {
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, static_cast<uint32_t>(k)) != 0) continue;
    uint32_t state = le::get32(row, DiskRow::state);
    // A disk that the driver passes through to the system is an ordinary disk; the others are
    // RAID disks, whose records are only complete together with their arrays.
    uint32_t kind = ((state & (1u << 4)) != 0 && (state & (1u << 5)) == 0) ? KindDisk : KindRaidDisk;
    // Port and target: behind a port multiplier several rows share the port.
    uint32_t address = le::get32(row, DiskRow::busId) << 24 | (le::get32(row, DiskRow::targetId) & 0xFFu) << 8;
    int32_t device = m_mp->findDeviceByAddress(address);
    if (device != -1) {
      MportDeviceRecord record;
      std::memset(&record, 0, sizeof(record));
      if (m_mp->getDeviceRecord(&record, device) == 0) {
        record.serialNumber[sizeof(record.serialNumber) - 1] = '\0';
        record.altSerialNumber[sizeof(record.altSerialNumber) - 1] = '\0';
        found.add(Mport::nameOf(record), kind);
      }
    } else {
      found.addField16(row + DiskRow::serial, kind);
    }
  }
}

// The miniport's devices of one sort after a fresh rescan: without RAID every ATA device is a disk
// of its own, named by its serial (its alternate serial when it has none); ATAPI devices, in either
// mode, by their alternate serial.
void QuorDevObjs::collectMportDevices(FoundList& found, bool atapi) {
  uint32_t devices = m_mp->rescan();
  for (uint32_t d = 0; d < devices; ++d) {
    MportDeviceRecord record;
    std::memset(&record, 0, sizeof(record));
    if (m_mp->getDeviceRecord(&record, static_cast<int32_t>(d)) != 0 || (record.isAtapi != 0) != atapi) continue;
    record.serialNumber[sizeof(record.serialNumber) - 1] = '\0';
    record.altSerialNumber[sizeof(record.altSerialNumber) - 1] = '\0';
    found.add(Mport::nameOf(record), atapi ? KindAtapi : KindDisk);
  }
}

// The implemented ports, as many as the controller says it has.
void QuorDevObjs::collectPorts(FoundList& found) {
  PortInfo ports;
  std::memset(&ports, 0, sizeof(ports));
  if (m_mp->getPortInfo(&ports) != 0) return;
  uint32_t registered = 0;
  for (uint32_t j = 0; j < 32 && registered < ports.portCount; ++j) {
    if ((ports.pi & (1u << j)) == 0) continue;
    char name[objectName::kSize];
    objectName::ofPort(name, j);
    found.add(name, KindPort);
    ++registered;
  }
}

// An object whose record cannot be built is left out, and only it: one device that stops
// answering halfway through must not hide every other object from the console.
uint32_t QuorDevObjs::getHandles(void** handles, unsigned long* size, uint32_t typeMask, void* parent,
                                 uint32_t stateMask, uint32_t usageMask) {
  if (size == nullptr) return Quor::Failure;
  if (m_handles == nullptr || m_tables == nullptr) {
    *size = 0;
    return Quor::Failure;
  }

  // One snapshot for the whole enumeration: each object's lookups walk the same inventory.
  Mport::CallScope snapshot;
  uint32_t n = m_handles->count();
  uint32_t* list = static_cast<uint32_t*>(QALLOC(n * 4));
  if (list == nullptr) {
    *size = 0;
    return Quor::OutOfMemory;
  }

  uint32_t parentHandle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parent));
  uint32_t listed = 0;
  uint8_t record[Rec::Size];
  for (uint32_t h = 1; h < n; ++h) {
    if (!m_handles->isPresent(h) || (m_handles->kind(h) & typeMask) == 0) continue;
    std::memset(record, 0, sizeof(record));
    le::put32(record, Rec::recordSize, Rec::Size);
    if (m_tables->fillDevice(record, h) != Quor::Success) continue;
    if (passesFilters(record, parentHandle, stateMask, usageMask)) list[listed++] = h;
  }

  uint32_t result = Quor::Success;
  unsigned long needed = static_cast<unsigned long>(listed) * kHandleBytes;
  if (handles == nullptr) {
    *size = needed;
  } else if (*size < needed) {
    result = Quor::BufferTooSmall;
  } else {
    // Slots the list does not fill read as no handle.
    std::memset(handles, 0, *size);
    for (uint32_t i = 0; i < listed; ++i) handles[i] = reinterpret_cast<void*>(static_cast<uintptr_t>(list[i]));
  }

  QFREE(list);
  if (result != Quor::Success) *size = 0;
  return result;
}

void* QuorDevObjs::getHandle(const char* name) {
  if (m_handles == nullptr) return nullptr;
  return reinterpret_cast<void*>(static_cast<uintptr_t>(m_handles->find(name)));
}
