#include "src/disks.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/array.h"
#include "src/mport.h"
#include "src/quorLimits.h"
#include "src/readContext.h"

uint32_t Disks::getDiskRecord(uint8_t* buffer, uint32_t index) {
  if (!readSerialRow<DiskRow::Size>(buffer, ReadContext::DiskRows, RISM_DISK_TABLE_GROUP_NO, index, 0,
                                    DiskRow::recordLength, DiskRow::serial)) {
    QLOG(WARNING, "Failed to get disk table for index %d", static_cast<int>(index));
    return 1;
  }
  return 0;
}

uint32_t Disks::diskAction(uint32_t code, uint32_t index) {
  refreshConfig();
  int32_t count = static_cast<int32_t>(configWord(CfgRecord::numberDisks));
  // Every disk gets a word: the chosen one the code, the others 0, so that no action left over from
  // an earlier call runs with this trigger. The trigger alone decides the result.
  for (int32_t i = 0; i < count; ++i) {
    uint8_t word[4];
    le::put32(word, 0, static_cast<uint32_t>(i) == index ? code : DiskAction::None);
    m_driverIo->SetField(word, RISM_DISK_TABLE_GROUP_NO, RISM_DISK_ACTION, static_cast<uint32_t>(i), 0, 0, 0,
                         sizeof(word));
  }
  return DoTrigger(IsmTrigger::DiskActions) ? 0 : 1;
}

uint32_t Disks::diskState(uint32_t index, uint32_t* rawState) {
  uint8_t row[DiskRow::Size] = {};
  if (getDiskRecord(row, index) != 0) return 0;
  uint32_t state = le::get32(row, DiskRow::state);
  if (rawState != nullptr) *rawState = state;
  if (state & (1u << 7)) return 1u << 7;
  if ((state & (1u << 4)) == 0) return 1u << 4;
  if (state & (1u << 11)) return 1u << 11;
  if (state & (1u << 2)) return 1u << 2;
  if (state & (1u << 9)) return 1u << 9;
  return state & 0x10000u;
}

bool Disks::findArrayOfDisk(uint32_t diskIndex, uint32_t* arrayIndex) {
  uint8_t disk[DiskRow::Size] = {};
  if (getDiskRecord(disk, diskIndex) != 0) return false;

  Array arrays;
  bool found = false;
  // The count is read again for every array, so arrays that come or go during the walk are followed.
  for (int32_t i = 0; i < arrays.arrayCount(); ++i) {
    uint8_t row[ArrayRow::Size] = {};
    if (arrays.getArrayRecord(row, static_cast<uint32_t>(i)) != 0) continue;
    if (le::get32(row, ArrayRow::field165) <= 2) continue;
    uint32_t state = le::get32(row, ArrayRow::state);
    if (state != 0 && state != 5) continue;
    uint32_t members = le::get32(row, ArrayRow::numMembers);
    for (uint32_t j = 0; j < members; ++j) {
      uint8_t member[ArrayMemberRow::Size] = {};
      if (arrays.getArrayDiskRecord(member, static_cast<uint32_t>(i), j) != 0) continue;
      // No early exit: a disk listed in more than one array belongs to the last of them.
      if (std::memcmp(member + ArrayMemberRow::serial, disk + DiskRow::serial, kSerialSize) == 0) {
        if (arrayIndex != nullptr) *arrayIndex = static_cast<uint32_t>(i);
        found = true;
      }
    }
  }
  return found;
}

namespace {
// The SCSI target of a device address: the device number on its port.
constexpr uint32_t kTargetBits = 0x0000FF00u;
}  // namespace

// The row on the address's port; where several rows share the port (disks behind a port
// multiplier), the one whose target id is the address's device number (bits 8 to 15).
int32_t Disks::findDiskByAddress(uint32_t deviceAddress) {
  refreshConfig();
  int32_t count = static_cast<int32_t>(configWord(CfgRecord::numberDisks));
  uint32_t number = (deviceAddress >> 8) & 0xFFu;
  int32_t first = -1, exact = -1;
  uint32_t onPort = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t row[DiskRow::Size] = {};
    if (getDiskRecord(row, static_cast<uint32_t>(i)) != 0) continue;
    if ((le::get32(row, DiskRow::busId) << 24) != (deviceAddress & ~kTargetBits)) continue;
    ++onPort;
    if (first == -1) first = i;
    if (exact == -1 && (le::get32(row, DiskRow::targetId) & 0xFFu) == number) exact = i;
  }
  return onPort > 1 ? exact : first;
}

namespace {

// A disk's name, as the handle registry keeps it: at most 20 characters.
constexpr size_t kNameChars = 20;

// Whether the disk of a row goes by name: the miniport's name of the device at the row's address
// (port, and target behind a port multiplier) when the miniport knows it, else the row's own serial,
// as a rescan names it.
bool rowGoesBy(Mport& inventory, const uint8_t* row, const char* name) {
  uint32_t address = le::get32(row, DiskRow::busId) << 24 | (le::get32(row, DiskRow::targetId) & 0xFFu) << 8;
  int32_t device = inventory.findDeviceByAddress(address);
  MportDeviceRecord record;
  std::memset(&record, 0, sizeof(record));
  if (device != -1 && inventory.getDeviceRecord(&record, device) == 0) {
    record.serialNumber[sizeof(record.serialNumber) - 1] = '\0';
    record.altSerialNumber[sizeof(record.altSerialNumber) - 1] = '\0';
    return std::strncmp(Mport::nameOf(record), name, kNameChars) == 0;
  }
  char serial[kSerialSize + 1] = {};
  std::memcpy(serial, row + DiskRow::serial, kSerialSize);
  return std::strncmp(serial, name, kNameChars) == 0;
}

}  // namespace

int32_t Disks::findDiskByName(const char* name) { return findDisk(name, false, nullptr); }

int32_t Disks::findDiskToChange(const char* name, bool* undecided) { return findDisk(name, true, undecided); }

namespace {

// The disk rows by serial, as a call keeps them: an entry count, then per readable row its 16-byte
// serial and its index, ordered by serial and then by index.
namespace SerialIndex {
constexpr uint32_t entries = 0;
constexpr uint32_t first = 4;
constexpr uint32_t EntrySize = kSerialSize + 4;
constexpr uint32_t SizeFor(uint32_t rows) { return first + rows * EntrySize; }
}  // namespace SerialIndex

bool entryBefore(const uint8_t* a, const uint8_t* b) {
  const int order = std::memcmp(a, b, kSerialSize);
  return order != 0 ? order < 0 : le::get32(a, kSerialSize) < le::get32(b, kSerialSize);
}

// Orders the entries in place (insertion into a sorted run keeps it allocation-free).
void sortEntries(uint8_t* index, uint32_t count) {
  uint8_t moving[SerialIndex::EntrySize];
  for (uint32_t i = 1; i < count; ++i) {
    uint8_t* at = index + SerialIndex::first + i * SerialIndex::EntrySize;
    if (!entryBefore(at, at - SerialIndex::EntrySize)) continue;
    // Binary search for the place in the sorted run before it.
    uint32_t low = 0, high = i;
    while (low < high) {
      const uint32_t mid = (low + high) / 2;
      if (entryBefore(at, index + SerialIndex::first + mid * SerialIndex::EntrySize)) high = mid;
      else low = mid + 1;
    }
    uint8_t* place = index + SerialIndex::first + low * SerialIndex::EntrySize;
    std::memcpy(moving, at, sizeof(moving));
    std::memmove(place + SerialIndex::EntrySize, place, static_cast<size_t>(at - place));
    std::memcpy(place, moving, sizeof(moving));
  }
}

}  // namespace

// Within a read context the rows are walked once per call into an index by serial: a lookup per
// disk over every row would make a cycle's work grow with the square of the disks.
const uint8_t* Disks::serialIndex(uint32_t count) {
  // While reads go past everything kept, nothing is kept to look up either.
  if (!ReadContext::active() || ReadContext::freshReads() || count > QuorLimit::kRaidDisks) return nullptr;
  const uint32_t size = SerialIndex::SizeFor(count);
  if (const uint8_t* kept = ReadContext::row(ReadContext::DiskSerials, count, 0, size)) return kept;
  uint8_t* index = static_cast<uint8_t*>(QALLOC(size));
  if (index == nullptr) return nullptr;
  uint32_t entries = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t row[DiskRow::Size] = {};
    if (getDiskRecord(row, i) != 0) continue;
    uint8_t* entry = index + SerialIndex::first + entries++ * SerialIndex::EntrySize;
    std::memcpy(entry, row + DiskRow::serial, kSerialSize);
    le::put32(entry, kSerialSize, i);
  }
  le::put32(index, SerialIndex::entries, entries);
  std::memset(index + SerialIndex::first + entries * SerialIndex::EntrySize, 0, (count - entries) * SerialIndex::EntrySize);
  sortEntries(index, entries);
  ReadContext::keepRow(ReadContext::DiskSerials, count, 0, index, size);
  QFREE(index);
  return ReadContext::row(ReadContext::DiskSerials, count, 0, size);
}

int32_t Disks::findDisk(const char* name, bool toChange, bool* undecided) {
  if (undecided != nullptr) *undecided = false;
  // A disk handle carries the miniport's serial when the miniport knows the disk, so the inventory
  // is needed whenever the RAID serials do not match.
  Mport inventory;
  refreshConfig();
  int32_t count = static_cast<int32_t>(configWord(CfgRecord::numberDisks));
  // The driver knows a disk by the first 16 characters of its serial, which two disks may share.
  // Only then is the address asked: the first match is kept aside until a second one turns up.
  int32_t found = -1, sharing = 0, chosen = -1, chosenCount = 0;
  uint8_t first[DiskRow::Size] = {};
  auto weigh = [&](const uint8_t* row, int32_t index) {
    if (!rowGoesBy(inventory, row, name)) return;
    chosen = index;
    ++chosenCount;
  };
  // Rows whose serial is the name's, in the order of their indexes.
  auto consider = [&](const uint8_t* row, int32_t i) {
    if (std::memcmp(row + DiskRow::serial, name, kSerialSize) != 0) return;
    ++sharing;
    if (sharing == 1) {
      found = i;
      std::memcpy(first, row, sizeof(first));
      return;
    }
    if (sharing == 2) weigh(first, found);
    weigh(row, i);
  };
  const uint8_t* index = count > 0 ? serialIndex(static_cast<uint32_t>(count)) : nullptr;
  if (index != nullptr) {
    const uint32_t entries = le::get32(index, SerialIndex::entries);
    uint32_t low = 0, high = entries;
    while (low < high) {
      const uint32_t mid = (low + high) / 2;
      if (std::memcmp(index + SerialIndex::first + mid * SerialIndex::EntrySize, name, kSerialSize) < 0) low = mid + 1;
      else high = mid;
    }
    // The rows first: the index lives in the context, which the reads below may rearrange.
    uint32_t matches[QuorLimit::kRaidDisks];
    uint32_t matchCount = 0;
    for (uint32_t e = low; e < entries && matchCount < QuorLimit::kRaidDisks; ++e) {
      const uint8_t* entry = index + SerialIndex::first + e * SerialIndex::EntrySize;
      if (std::memcmp(entry, name, kSerialSize) != 0) break;
      matches[matchCount++] = le::get32(entry, kSerialSize);
    }
    for (uint32_t m = 0; m < matchCount; ++m) {
      uint8_t row[DiskRow::Size] = {};
      if (getDiskRecord(row, matches[m]) == 0) consider(row, static_cast<int32_t>(matches[m]));
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      uint8_t row[DiskRow::Size] = {};
      if (getDiskRecord(row, static_cast<uint32_t>(i)) == 0) consider(row, i);
    }
  }
  if (sharing == 1) return found;
  if (sharing > 1) {
    // Only the address can tell such disks apart; where it cannot, no disk is taken for another.
    if (chosenCount == 1) return chosen;
    if (!toChange) return found;
    QLOG(WARNING, "%d RAID disks answer to %s; none is changed", static_cast<int>(sharing), name);
    if (undecided != nullptr) *undecided = true;
    return -1;
  }
  uint32_t address = inventory.getDeviceAddress(name);
  if (address == kNoDeviceAddress) return -1;
  return findDiskByAddress(address);
}

bool Disks::clearAllDiskCheckBoxes() {
  BaseIsm ism;
  int32_t count = ism.diskCount();
  bool allCleared = true;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t zero[4] = {};
    if (!ism.driverIo()->SetField(zero, RISM_DISK_TABLE_GROUP_NO, RISM_DISK_CHECKBOX, static_cast<uint32_t>(i), 0, 0,
                                  0, sizeof(zero))) {
      allCleared = false;
    }
  }
  return allCleared;
}
