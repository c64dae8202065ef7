// QuorTables: fills the public records. For a handle it takes the object's kind and name from the
// registry, finds the object again in the RAID driver's tables and in the miniport inventory by that
// name, and translates what the drivers report into the public fields and value sets. Every fill
// asks the drivers afresh; only the system record taken at construction is kept (for its RAID-mode
// bit).
#include "src/quorTables.h"

#include <cstdio>
#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/wmiCacheAccess.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quor.h"
#include "src/raidIsm.h"
#include "src/readContext.h"
#include "src/quorLimits.h"
#include "src/objectNames.h"

namespace Rec = QuorRecord::Device;
namespace Sys = QuorRecord::System;
namespace Lvl = QuorRecord::RaidLevel;

namespace {

// The disk row word whose bit 21 becomes device flag bit 2.
constexpr uint32_t kDiskRowFlagWord120 = 120;
constexpr uint32_t kStateBit4 = 1u << 4;

bool isPowerOfTwo(uint32_t n) { return n != 0 && (n & (n - 1)) == 0; }

// Copies a text of at most maxChars characters into a zero-filled field of a record.
void putText(uint8_t* record, uint32_t offset, const char* text, uint32_t maxChars) {
  uint32_t length = 0;
  while (length < maxChars && text[length] != '\0') ++length;
  std::memcpy(record + offset, text, length);
}

// A 16-byte serial field of a driver row as a terminated text.
void serialText(const uint8_t* row, uint32_t offset, char (&out)[kSerialSize + 1]) {
  std::memcpy(out, row + offset, kSerialSize);
  out[kSerialSize] = '\0';
}

// Equal texts, or b's first 14 characters somewhere in a: the driver cuts and shifts serials of
// long names, so a serial known to one table may be a part of the other's.
bool serialMatches(const char* a, const char* b) {
  if (std::strcmp(a, b) == 0) return true;
  if (std::strlen(b) < 14) return false;
  char head[15];
  std::memcpy(head, b, 14);
  head[14] = '\0';
  return std::strstr(a, head) != nullptr;
}

// Public volume status of a driver status number; false for a number without one.
bool volumeStatusOf(uint32_t n, uint32_t* status) {
  if (n <= 9) {
    *status = 1u << n;
    return true;
  }
  switch (n) {
    case 10: *status = 4096; return true;
    case 11: *status = 1024; return true;
    case 12: *status = 2048; return true;
    default: return false;
  }
}

// The RAID mode bit of a system record.
bool raidModeOf(const uint8_t* system) {
  return (le::get32(system, Sys::systemFlags) & QuorRecord::SystemFlag::RaidModeToo) != 0;
}

}  // namespace

namespace {

// What a call works out once from the driver's rows and then uses for every object: the one its
// read context keeps (valid until the context keeps something else, so used at once), else built
// into scratch (size bytes) and kept.
template <typename Build>
const uint8_t* callSummary(ReadContext::RowTable table, uint32_t count, uint32_t size, uint8_t* scratch, Build build) {
  if (const uint8_t* kept = ReadContext::row(table, count, 0, size)) return kept;
  std::memset(scratch, 0, size);
  build(scratch);
  ReadContext::keepRow(table, count, 0, scratch, size);
  return scratch;
}

// The volumes as the disk records need them: whether a synchronisation is at its second step
// anywhere, and the arrays of the volumes with a synchronisation option.
namespace Summary {
constexpr uint32_t syncAtStep2 = 0;
constexpr uint32_t syncArrayCount = 4;
constexpr uint32_t syncArrays = 8;
constexpr uint32_t Size = syncArrays + 4 * QuorLimit::kVolumes;
}  // namespace Summary

// The member rows at their volume's member position: whether the walk's last read succeeded,
// then the 16-byte serials.
namespace Positions {
constexpr uint32_t lastReadOk = 0;
constexpr uint32_t serialCount = 4;
constexpr uint32_t serials = 8;
constexpr uint32_t Size = serials + kSerialSize * QuorLimit::kVolumes;
}  // namespace Positions

// The volume rows' names in row order, up to the first row that could not be read.
namespace VolumeNames {
constexpr uint32_t readable = 0;
constexpr uint32_t names = 4;
constexpr uint32_t Size = names + kSerialSize * QuorLimit::kVolumes;
}  // namespace VolumeNames

// Per disk row its array index, kNoIndex for a row that could not be read.
namespace DiskArrays {
constexpr uint32_t Size = 4 * QuorLimit::kRaidDisks;
}  // namespace DiskArrays

// Room for a summary built outside a read context, or before it is kept. The tables are shared by
// the callers' threads and the event workers, so it is per thread; each summary is used up before
// the next one is asked for.
static_assert(VolumeNames::Size <= Positions::Size, "the scratch holds the volume names");
constexpr uint32_t kScratchSize = Positions::Size > Summary::Size
                                      ? (Positions::Size > DiskArrays::Size ? Positions::Size : DiskArrays::Size)
                                      : (Summary::Size > DiskArrays::Size ? Summary::Size : DiskArrays::Size);
thread_local uint8_t t_scratch[kScratchSize];

// The index below count whose array name is name in any letter case, else count: the digits after
// the name's fixed part give the one candidate, which is then named to compare (an index per array
// compared would make every array record of a call walk them all).
uint32_t arrayIndexOf(const char* name, uint32_t count) {
  char text[objectName::kSize];
  objectName::ofArray(text, 0);
  const size_t prefix = std::strlen(text) - 1;  // "Array_000" before the number
  if (std::strlen(name) <= prefix) return count;
  uint32_t index = 0;
  for (const char* digit = name + prefix; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9' || index >= count) return count;
    index = index * 10 + static_cast<uint32_t>(*digit - '0');
  }
  if (index >= count) return count;
  objectName::ofArray(text, index);
  return objectName::equalIgnoringCase(text, name) ? index : count;
}

uint32_t boundedCount(int32_t count, uint32_t limit) {
  if (count <= 0) return 0;
  return static_cast<uint32_t>(count) < limit ? static_cast<uint32_t>(count) : limit;
}

}  // namespace

// The process's Global Interface Table cookie of the WMI connection: the holder registers the
// connection there for whoever in the process wants to use it; the library itself never reads it.
volatile uint32_t QuorTables::s_wmiCookie = 0;

// ---- strip sizes ------------------------------------------------------------------------------

uint32_t QuorTables::stripKbToBlocks(uint32_t kb) {
  if (!isPowerOfTwo(kb) || kb > 32768) return 0;
  return kb * 2;
}

uint32_t QuorTables::stripBlocksToKb(uint32_t blocks) {
  if (!isPowerOfTwo(blocks) || blocks < 2 || blocks > 65536) return 0;
  return blocks / 2;
}

// ---- construction -----------------------------------------------------------------------------

QuorTables::QuorTables(RaidIsm* ism, Mport* mp, DevList* handles)
    : m_ism(ism), m_mp(mp), m_handles(handles), m_wmi(nullptr), m_system() {
  if (ism == nullptr || mp == nullptr || handles == nullptr) QLOG(ASSERT, "Failed to provide valid pointers");
  m_wmi = new WmiCacheAccess(&s_wmiCookie);
  le::put32(m_system, Sys::recordSize, Sys::Size);
  fillSystem(m_system);
}

QuorTables::~QuorTables() {
  delete m_wmi;
  m_wmi = nullptr;
}

// ---- device record: dispatch ------------------------------------------------------------------

uint32_t QuorTables::fillDevice(uint8_t* record, uint32_t handle) {
  if (m_handles == nullptr || record == nullptr) return Quor::InvalidHandle;
  // The registry's state first: a rescan that changes it while the record is built makes a record
  // that is kept under a generation no later lookup asks for.
  const uint32_t generation = m_handles->generation();
  if (!m_handles->isPresent(handle)) return Quor::InvalidHandle;

  // An enumeration builds every record to test its filters, and the caller then asks for each of
  // them: within one read context a record is built once, with its result.
  constexpr uint32_t kKeptSize = 4 + Rec::Size;
  if (const uint8_t* kept = ReadContext::row(ReadContext::DeviceRecords, handle, generation, kKeptSize)) {
    std::memcpy(record, kept + 4, Rec::Size);
    return le::get32(kept, 0);
  }
  uint8_t kept[kKeptSize];
  const uint32_t result = fillObject(record, handle);
  le::put32(kept, 0, result);
  std::memcpy(kept + 4, record, Rec::Size);
  ReadContext::keepRow(ReadContext::DeviceRecords, handle, generation, kept, kKeptSize);
  return result;
}

uint32_t QuorTables::fillObject(uint8_t* record, uint32_t handle) {
  uint32_t kind = m_handles->kind(handle);
  le::put32(record, Rec::handle, handle);
  le::put32(record, Rec::objectKind, kind);
  switch (kind) {
    case 1: case KindRaidDisk: case KindDisk: case KindAtapi: case KindVolume: case KindArray: case KindPort: break;
    default:
      QLOG(ASSERT, "Unknown device type: %d", static_cast<int32_t>(kind));
      return Quor::UnknownDeviceType;
  }
  le::put32(record, Rec::standalone, (kind == KindRaidDisk || kind == KindArray) ? 0 : 1);

  char name[kDeviceNameSize + 1] = {};
  m_handles->copyName(handle, name, kDeviceNameSize);

  if (m_ism == nullptr || m_mp == nullptr) return Quor::TableReadFailed;
  // A disk is looked up in the inventory by serial and by alternative serial, and its RAID row by
  // name: all of them walk the same device records, which the snapshot builds once.
  Mport::CallScope snapshot;
  switch (kind) {
    case KindRaidDisk:
    case KindDisk:
    case KindAtapi: return fillDisk(record, name);
    case KindVolume: return fillVolume(record, name);
    case KindArray: return fillArray(record, name);
    case KindPort: return fillPort(record, name);
    default:
      QLOG(ASSERT, "Unknown device type %d", static_cast<int32_t>(kind));
      return Quor::UnknownDeviceType;
  }
}

// ---- device record: disks ---------------------------------------------------------------------

// What the disk fill learned about one disk, handed to the member-position scan and the
// synchronisation adjustment.
struct QuorTables::DiskFill {
  bool raidOnly = false;
  bool isAtapi = false;
  char serial[QuorRecord::TextWidth::serialNumber] = {};
  uint32_t state = 0;
  uint32_t usage = 0;
  uint32_t flags = 0;
  int32_t volumeCount = 0;
};

// Where one disk's fields come from: its RAID row, its inventory record, or both.
struct QuorTables::DiskSources {
  int32_t disk = -1, dev = -1, atapi = -1;
  bool both = false;
  bool atapiOnly = false;
  // A disk that only the miniport knows: what a controller outside RAID mode shows, where the RAID
  // driver keeps no disk rows. Without this class no disk of such a controller could be read. In
  // RAID mode every disk has a row, so a disk without one is a row that could not be read: shown
  // as a plain disk it would drop out of its array.
  bool miniportOnly = false;
  bool haveRow = false;  // fields taken from the RAID disk row; without one they are the miniport's
  bool raidMode = false;
  uint8_t row[DiskRow::Size] = {};
  MportDeviceRecord device;
};

namespace {

// The public device state of each class that Disks::diskState gives (the RAID disk state bit that
// decided it, or 0 for none).
const struct {
  uint32_t driver, state;
} kDiskStates[] = {
    {0, QuorRecord::DeviceState::NoCondition}, {1u << 2, QuorRecord::DeviceState::Bit2},
    {1u << 4, QuorRecord::DeviceState::Bit4Clear}, {1u << 7, QuorRecord::DeviceState::Bit7},
    {1u << 9, QuorRecord::DeviceState::SmartAlarm}, {1u << 11, QuorRecord::DeviceState::Bit11},
    {1u << 16, QuorRecord::DeviceState::Bit16},
};

// The public usage of each driver usage value (the index).
const uint32_t kDiskUsages[] = {
    QuorRecord::DeviceUsage::Usage0, QuorRecord::DeviceUsage::Usage1, QuorRecord::DeviceUsage::Usage2,
    QuorRecord::DeviceUsage::Usage3, QuorRecord::DeviceUsage::Usage4, QuorRecord::DeviceUsage::NoRaid,
};

}  // namespace

uint32_t QuorTables::fillDisk(uint8_t* record, const char* name) {
  DiskFill fill;
  fill.volumeCount = m_ism->volume().volumeCount();
  DiskSources src;
  uint32_t result = findDiskSources(name, fill, src);
  if (result != Quor::Success) return result;
  result = readDiskSources(name, fill, src);
  if (result != Quor::Success) return result;

  uint32_t rowArray = putDiskTexts(record, fill, src);
  uint32_t remembered = diskStateOf(fill, src, rowArray);
  if (remembered == 0) remembered = diskUsageOf(record, fill, src);
  putDiskPlacement(record, fill, src);
  synchronisationAdjustment(fill);

  le::put32(record, Rec::deviceState, fill.state);
  le::put32(record, Rec::deviceUsage, fill.usage);
  le::put32(record, Rec::deviceFlags, fill.flags);
  return remembered;
}

// The disk by name in the RAID rows, by serial and by alternative serial in the inventory, and the
// classes of disk those finds allow.
uint32_t QuorTables::findDiskSources(const char* name, DiskFill& fill, DiskSources& src) {
  src.disk = m_ism->disks().findDiskByName(name);
  src.dev = m_mp->findDeviceBySerial(name);
  src.atapi = m_mp->findDeviceByAltSerial(name);
  // A disk without a serial goes by its alternative serial, so both finds give it; it is a disk.
  if (src.atapi != -1 && src.atapi == src.dev) src.atapi = -1;

  src.both = src.disk != -1 && src.dev != -1 && src.atapi == -1;
  fill.raidOnly = src.disk != -1 && src.dev == -1 && src.atapi == -1;
  src.atapiOnly = src.disk == -1 && src.dev == -1 && src.atapi != -1;
  src.raidMode = raidModeOf(m_system);
  src.miniportOnly = !src.raidMode && src.disk == -1 && src.dev != -1 && src.atapi == -1;
  if (!src.both && !fill.raidOnly && !src.atapiOnly && !src.miniportOnly) {
    if (src.disk == -1) QLOG(WARNING, "Unable to get index for %s into the ISM", name);
    if (src.dev == -1) QLOG(WARNING, "Unable to get index for %s into the MP", name);
    if (src.atapi == -1) QLOG(WARNING, "Unable to get atapi index for %s into the MP", name);
    return Quor::TableReadFailed;
  }
  fill.isAtapi = src.atapi != -1;
  src.haveRow = src.both || fill.raidOnly;
  return Quor::Success;
}

// The RAID row and the inventory record the disk's class has.
uint32_t QuorTables::readDiskSources(const char* name, const DiskFill& fill, DiskSources& src) {
  MportDeviceRecord& device = src.device;
  std::memset(&device, 0, sizeof(device));
  if (src.atapiOnly || src.miniportOnly) {
    int32_t index = src.atapiOnly ? src.atapi : src.dev;
    if (m_mp->getDeviceRecord(&device, index) != 0) {
      QLOG(WARNING, "Unable to get the MP table for device %d, %s", index, name);
      return Quor::TableReadFailed;
    }
  } else {
    uint32_t remembered = 0;
    if (m_ism->disks().getDiskRecord(src.row, static_cast<uint32_t>(src.disk)) != 0) {
      QLOG(WARNING, "Unable to get ISM table for device %d, %s", src.disk, name);
      remembered = Quor::TableReadFailed;
    }
    if (m_mp->getDeviceRecord(&device, src.dev) != 0) {
      std::memset(&device, 0, sizeof(device));
      QLOG(WARNING, "Unable to get the MP table for device %d, %s", src.dev, name);
      if (!fill.raidOnly) return Quor::TableReadFailed;
    }
    if (remembered != 0) return remembered;
  }
  // The inventory's texts are terminated by the miniport side; bound them anyway, they are copied
  // into fixed fields of a public record.
  device.model[sizeof(device.model) - 1] = '\0';
  device.serialNumber[sizeof(device.serialNumber) - 1] = '\0';
  device.altSerialNumber[sizeof(device.altSerialNumber) - 1] = '\0';
  device.firmware[sizeof(device.firmware) - 1] = '\0';
  device.physicalDrivePath[sizeof(device.physicalDrivePath) - 1] = '\0';
  return Quor::Success;
}

// The texts and the array handle; returns the row's array index (kNoIndex without a row).
uint32_t QuorTables::putDiskTexts(uint8_t* record, DiskFill& fill, const DiskSources& src) {
  const MportDeviceRecord& device = src.device;
  if (fill.raidOnly) {
    char rowSerial[kSerialSize + 1];
    serialText(src.row, DiskRow::serial, rowSerial);
    putText(reinterpret_cast<uint8_t*>(fill.serial), 0, rowSerial, kSerialSize);
    putText(record, Rec::serialNumber, fill.serial, 20);
  } else {
    // fill.serial stays the serial the drivers' rows compare with; a disk without one shows its
    // name, the alternative serial, in both fields, so that its serial is still its registry name.
    putText(reinterpret_cast<uint8_t*>(fill.serial), 0, device.serialNumber, 20);
    putText(record, Rec::serialNumber, fill.isAtapi ? device.serialNumber : Mport::nameOf(device), 20);
  }
  if (Mport::namedByAltSerial(device) && !fill.raidOnly) {
    putText(record, Rec::altSerialNumber, device.altSerialNumber, 20);
  }
  putText(record, Rec::modelName, device.model, 40);
  putText(record, Rec::firmwareRevision, device.firmware, 8);

  uint32_t rowArray = src.haveRow ? le::get32(src.row, DiskRow::arrayIndex) : kNoIndex;
  uint32_t arrayHandle = 0;
  if (src.raidMode && !fill.isAtapi && rowArray != kNoIndex) {
    char arrayText[32];
    objectName::ofArray(arrayText, rowArray);
    arrayHandle = m_handles->find(arrayText, KindArray);
  }
  le::put32(record, Rec::arrayHandle, arrayHandle);
  return rowArray;
}

// fill.state; UnknownDiskState for a driver value without a public one, else 0.
uint32_t QuorTables::diskStateOf(DiskFill& fill, const DiskSources& src, uint32_t rowArray) {
  if (fill.isAtapi || src.miniportOnly) {
    // Without a RAID disk row the miniport's SMART poll is the only condition a device reports.
    switch (src.device.smartThresholdExceeded) {
      case 0: fill.state = QuorRecord::DeviceState::NoCondition; return 0;
      case 1: fill.state = QuorRecord::DeviceState::SmartAlarm; return 0;
      default:
        QLOG(ASSERT, "Unknown MP state %d", static_cast<int32_t>(src.device.smartThresholdExceeded));
        fill.state = QuorRecord::DeviceState::Unknown;
        return Quor::UnknownDiskState;
    }
  }
  uint32_t remembered = 0;
  uint32_t raw = 0;
  uint32_t v = m_ism->disks().diskState(static_cast<uint32_t>(src.disk), &raw);
  fill.state = QuorRecord::DeviceState::Unknown;
  for (const auto& known : kDiskStates) {
    if (known.driver == v) fill.state = known.state;
  }
  if (fill.state == QuorRecord::DeviceState::Unknown) {
    QLOG(ASSERT, "Unknown disk state: %d", static_cast<int32_t>(v));
    remembered = Quor::UnknownDiskState;
  }
  // A disk of an array whose volume is being synchronised counts as a working member.
  const uint8_t* summary = volumeSummary(fill.volumeCount);
  const uint32_t syncArrays = le::get32(summary, Summary::syncArrayCount);
  for (uint32_t i = 0; i < syncArrays; ++i) {
    if (le::get32(summary, Summary::syncArrays + 4 * i) == rowArray && (raw & kStateBit4) == 0) {
      fill.state = QuorRecord::DeviceState::Normal;
    }
  }
  return remembered;
}

const uint8_t* QuorTables::volumeSummary(int32_t volumeCount) {
  const uint32_t count = boundedCount(volumeCount, QuorLimit::kVolumes);
  return callSummary(ReadContext::VolumeSummary, count, Summary::Size, t_scratch, [&](uint8_t* out) {
    Volume& volume = m_ism->volume();
    uint32_t syncArrays = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t vrow[VolumeRow::Size] = {};
      if (volume.GetVolumeTable(vrow, i) != 0) continue;
      if ((le::get32(vrow, VolumeRow::optionBits) & VolumeRow::SyncOptionMask) == 0) continue;
      if (le::get32(vrow, VolumeRow::word112) == 2) le::put32(out, Summary::syncAtStep2, 1);
      le::put32(out, Summary::syncArrays + 4 * syncArrays++, le::get32(vrow, VolumeRow::arrayIndex));
    }
    le::put32(out, Summary::syncArrayCount, syncArrays);
  });
}

// SMART data for a device in the SMART alarm state, and fill.usage; UnknownDiskUsage for a driver
// usage without a public one, else 0. Called only when the state was known.
uint32_t QuorTables::diskUsageOf(uint8_t* record, DiskFill& fill, const DiskSources& src) {
  if (fill.state == QuorRecord::DeviceState::SmartAlarm) {
    std::memcpy(record + Rec::smartData, src.device.smartData, sizeof(src.device.smartData));
  }
  fill.usage = QuorRecord::DeviceUsage::NoRaid;
  if (!src.raidMode || fill.isAtapi || !src.haveRow) return 0;
  uint32_t u = le::get32(src.row, DiskRow::usage);
  if (u < sizeof(kDiskUsages) / sizeof(kDiskUsages[0])) {
    fill.usage = kDiskUsages[u];
    return 0;
  }
  QLOG(ASSERT, "Unknown disk usage: %d", static_cast<int32_t>(u));
  return Quor::UnknownDiskUsage;
}

// Identify data, capacity, address, flags, member position, link, queue, path and port handle.
void QuorTables::putDiskPlacement(uint8_t* record, DiskFill& fill, const DiskSources& src) {
  const MportDeviceRecord& device = src.device;
  if (src.both || src.miniportOnly) {
    uint8_t identify[512] = {};
    if (m_mp->getDeviceIdentifyData(src.dev, identify) == 0) std::memcpy(record + Rec::identifyData, identify, 512);
  }
  le::put32(record, Rec::capacityMb, device.capacityMB);

  uint32_t address;
  if (src.raidMode && !fill.isAtapi && src.haveRow) {
    address = (le::get32(src.row, DiskRow::targetId) & 0xFFu) << 16 | (le::get32(src.row, DiskRow::busId) & 0xFFu) << 8;
  } else {
    address = (device.hbaPort & 0xFFu) << 8;
  }
  le::put32(record, Rec::deviceAddress, address);

  if (!fill.isAtapi) {
    if (device.ncqSupported != 0) fill.flags |= QuorRecord::DeviceFlag::Ncq;
    if (le::get32(src.row, DiskRow::flagWord) != 0) fill.flags |= QuorRecord::DeviceFlag::RowFlagWord;
    if ((le::get32(src.row, kDiskRowFlagWord120) & (1u << 21)) != 0) fill.flags |= QuorRecord::DeviceFlag::StateBit21;
  } else {
    fill.flags |= QuorRecord::DeviceFlag::Atapi;
  }
  applyMemberPosition(fill, true);

  le::put32(record, Rec::linkSpeed, device.linkSpeed);
  le::put32(record, Rec::queueDepth, fill.isAtapi ? 0 : device.queueDepth);
  putText(record, Rec::drivePath, device.physicalDrivePath, 20);

  char portText[32];
  objectName::ofPort(portText, (address >> 8) & 0xFFu);
  le::put32(record, Rec::portHandle, m_handles->find(portText, KindPort));
}

// Whether the disk sits in some volume's array at the position that the volume's configuration row
// names. The disk's class was decided by the fill already, so its lookups are not repeated here.
bool QuorTables::memberPositionScan(const DiskFill& fill, bool exact, bool* answer) {
  *answer = false;
  const uint8_t* positions = memberPositions(fill.volumeCount);
  const uint32_t serials = le::get32(positions, Positions::serialCount);
  // Serials compare over the whole 16-byte field, as the driver's rows hold them.
  char own[kSerialSize] = {};
  putText(reinterpret_cast<uint8_t*>(own), 0, fill.serial, kSerialSize);
  for (uint32_t k = 0; k < serials && !*answer; ++k) {
    const uint8_t* serial = positions + Positions::serials + kSerialSize * k;
    if (exact && !fill.raidOnly) {
      *answer = std::memcmp(own, serial, kSerialSize) == 0;
    } else {
      char memberSerial[kSerialSize + 1];
      serialText(serial, 0, memberSerial);
      *answer = serialMatches(fill.serial, memberSerial);
    }
  }
  return le::get32(positions, Positions::lastReadOk) != 0;
}

// Every volume's array walked member by member; what counts of a walk is the member at the position
// the volume's configuration row names, and whether the walk's last read succeeded (a scan that
// ended on a failed read is not applied).
const uint8_t* QuorTables::memberPositions(int32_t volumeCount) {
  const uint32_t count = boundedCount(volumeCount, QuorLimit::kVolumes);
  return callSummary(ReadContext::MemberPositions, count, Positions::Size, t_scratch, [&](uint8_t* out) {
    Volume& volume = m_ism->volume();
    Array& array = m_ism->array();
    bool lastReadOk = true;
    uint32_t serials = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t vrow[VolumeRow::Size] = {};
      uint8_t crow[VolumeCfgRow::Size] = {};
      uint8_t arow[ArrayRow::Size] = {};
      lastReadOk = volume.GetVolumeTable(vrow, i) == 0;
      if (!lastReadOk) continue;
      lastReadOk = volume.GetVolumeCfgTable(crow, i) == 0;
      if (!lastReadOk) continue;
      uint32_t arrayIndex = le::get32(vrow, VolumeRow::arrayIndex);
      lastReadOk = array.getArrayRecord(arow, arrayIndex) == 0;
      if (!lastReadOk) continue;

      uint32_t position = le::get32(crow, VolumeCfgRow::memberPosition);
      uint32_t members = le::get32(arow, ArrayRow::numMembers);
      for (uint32_t j = 0; j < members; ++j) {
        uint8_t mrow[ArrayMemberRow::Size] = {};
        lastReadOk = array.getArrayDiskRecord(mrow, arrayIndex, j) == 0;
        if (!lastReadOk || j != position) continue;
        std::memcpy(out + Positions::serials + kSerialSize * serials++, mrow + ArrayMemberRow::serial, kSerialSize);
      }
    }
    le::put32(out, Positions::lastReadOk, lastReadOk ? 1 : 0);
    le::put32(out, Positions::serialCount, serials);
  });
}

void QuorTables::applyMemberPosition(DiskFill& fill, bool exact) {
  bool answer = false;
  if (!memberPositionScan(fill, exact, &answer)) return;
  if (answer) {
    fill.flags |= QuorRecord::DeviceFlag::MemberAtPosition;
  } else {
    fill.flags &= ~QuorRecord::DeviceFlag::MemberAtPosition;
  }
}

// While a volume with a synchronisation option is being synchronised, its source and target disks
// appear in the driver's disk rows twice; the adjustment tells the console which one this is.
void QuorTables::synchronisationAdjustment(DiskFill& fill) {
  bool candidate = fill.usage == QuorRecord::DeviceUsage::Usage2 ||
                   (fill.state == QuorRecord::DeviceState::Normal && fill.usage == QuorRecord::DeviceUsage::Usage0);
  if (!candidate) return;

  if (le::get32(volumeSummary(fill.volumeCount), Summary::syncAtStep2) == 0) return;

  Disks& disks = m_ism->disks();
  int32_t diskCount = disks.diskCount();
  for (int32_t k = 0; k < diskCount; ++k) {
    uint8_t rowK[DiskRow::Size] = {};
    if (disks.getDiskRecord(rowK, static_cast<uint32_t>(k)) != 0) continue;
    char serialK[kSerialSize + 1];
    serialText(rowK, DiskRow::serial, serialK);
    uint32_t usageK = le::get32(rowK, DiskRow::usage);

    if (fill.state == QuorRecord::DeviceState::Normal && fill.usage == QuorRecord::DeviceUsage::Usage0 && usageK == 2 &&
        serialMatches(serialK, fill.serial)) {
      fill.usage = QuorRecord::DeviceUsage::SyncSource;
      applyMemberPosition(fill, true);
      return;
    }
    if (fill.usage == QuorRecord::DeviceUsage::Usage2) {
      uint32_t rawK = 0;
      disks.diskState(static_cast<uint32_t>(k), &rawK);
      if (usageK == 0 && (rawK & kStateBit4) == 0 && serialMatches(fill.serial, serialK)) {
        fill.usage = QuorRecord::DeviceUsage::SyncTarget;
        applyMemberPosition(fill, false);
        return;
      }
    }
  }
}

// ---- device record: volumes, arrays, ports ----------------------------------------------------

namespace {

namespace LevelCode = QuorRecord::RaidLevelCode;

// The public level code and sync option of a volume's level bit and option bits: a RAID 1 volume
// with a synchronisation option is a CnG volume. False for a level bit without a public code.
bool volumeLevelOf(uint32_t levelBit, uint32_t options, uint32_t* levelCode, uint32_t* syncOption) {
  *syncOption = QuorRecord::SyncOption::None;
  switch (levelBit) {
    case LevelCode::Raid0: case LevelCode::Raid10: case LevelCode::Raid1E: case LevelCode::Raid5:
      *levelCode = levelBit;
      return true;
    case LevelCode::Raid1:
      *levelCode = LevelCode::Raid1;
      if ((options & (1u << 11)) != 0) {
        *levelCode = LevelCode::CnG;
        *syncOption = QuorRecord::SyncOption::OptionBit11;
      } else if ((options & (1u << 10)) != 0) {
        *levelCode = LevelCode::CnG;
        *syncOption = QuorRecord::SyncOption::OptionBit10;
      }
      return true;
    default:
      return false;
  }
}

// The migration state of a CnG volume from the low and high bytes of its migration word; false for
// a low byte without a public state.
bool cngMigrationOf(uint32_t low, uint32_t high, uint32_t* migration) {
  namespace M = QuorRecord::MigrationState;
  static const uint32_t kStates[] = {M::State0, M::State1, M::State2, M::State3, M::State4, M::State5};
  if (low >= sizeof(kStates) / sizeof(kStates[0])) return false;
  *migration = low == 1 && high == 2 ? M::State1Second2 : kStates[low];
  return true;
}

// The configuration row's migration and map states.
void putCfgStates(uint8_t* section, const uint8_t* cfg) {
  uint32_t migrState = le::get32(cfg, VolumeCfgRow::summaryMigrState);
  int32_t cfgMigr = migrState == 0            ? QuorRecord::CfgState::Migr0
                    : migrState == 1          ? QuorRecord::CfgState::Migr1
                    : migrState == 0xFFFFFFFFu ? QuorRecord::CfgState::NotReported
                                              : QuorRecord::CfgState::Other;
  uint32_t mapState = le::get32(cfg, VolumeCfgRow::summaryMapState);
  uint32_t mapHigh = (mapState >> 8) & 0xFFu, mapLow = mapState & 0xFFu;
  le::put32(section, Rec::cfgMigrState, static_cast<uint32_t>(cfgMigr));
  le::put32(section, Rec::cfgMapStateHigh, mapHigh <= 1 ? mapHigh : 0xFFFFFFFFu);
  le::put32(section, Rec::cfgMapStateLow, mapLow <= 3 ? mapLow : 0xFFFFFFFFu);
}

}  // namespace

// Volume::FindVolumeByName, which walks the rows from the first, answered from the names the read
// context keeps: every volume record of a call would otherwise walk them again.
int32_t QuorTables::volumeIndexOf(const char* name) {
  Volume& volume = m_ism->volume();
  if (!ReadContext::active()) return volume.FindVolumeByName(name);
  const uint32_t count = boundedCount(volume.volumeCount(), QuorLimit::kVolumes);
  const uint8_t* names = callSummary(ReadContext::VolumeNames, count, VolumeNames::Size, t_scratch, [&](uint8_t* out) {
    uint32_t readable = 0;
    for (uint8_t row[VolumeRow::Size]; readable < count && volume.GetVolumeTable(row, readable) == 0; ++readable) {
      std::memcpy(out + VolumeNames::names + kSerialSize * readable, row + VolumeRow::serial, kSerialSize);
    }
    le::put32(out, VolumeNames::readable, readable);
  });
  const uint32_t readable = le::get32(names, VolumeNames::readable);
  for (uint32_t i = 0; i < readable; ++i) {
    const char* serial = reinterpret_cast<const char*>(names + VolumeNames::names + kSerialSize * i);
    if (std::strncmp(serial, name, kMaxVolumeName) == 0) return static_cast<int32_t>(i);
  }
  return -1;
}

uint32_t QuorTables::fillVolume(uint8_t* record, const char* name) {
  Volume& volume = m_ism->volume();
  int32_t index = volumeIndexOf(name);
  uint8_t row[VolumeRow::Size] = {};
  uint8_t cfg[VolumeCfgRow::Size] = {};
  // A name that is not found still goes to the driver as index -1; only a found one is worth a
  // record when its rows cannot be read.
  uint32_t i = static_cast<uint32_t>(index);
  bool rowRead = volume.GetVolumeTable(row, i) == 0;
  bool cfgRead = volume.GetVolumeCfgTable(cfg, i) == 0;
  if (!rowRead || !cfgRead) {
    if (index != -1) QLOG(WARNING, "Unable to get ISM table for device %d, %s", index, name);
    return Quor::TableReadFailed;
  }

  uint8_t section[Rec::Size] = {};
  std::memcpy(section + Rec::volumeName, row + VolumeRow::serial, kSerialSize);

  uint32_t status = 0, status2 = 0;
  uint32_t state = le::get32(row, VolumeRow::volumeState);
  if (!volumeStatusOf(state, &status)) {
    QLOG(ASSERT, "Unknown volume state %d", static_cast<int32_t>(state));
    return Quor::UnknownVolumeState;
  }
  uint32_t second = le::get32(row, VolumeRow::secondState);
  if (!volumeStatusOf(second, &status2)) {
    QLOG(ASSERT, "Unknown volume state %d", static_cast<int32_t>(second));
    return Quor::UnknownVolumeState;
  }

  uint32_t levelBit = 0;
  if (volume.GetVolumeRaidLevelBit(i, &levelBit, false) != 0) return Quor::TableReadFailed;
  uint32_t levelCode = 0, syncOption = 0;
  if (!volumeLevelOf(levelBit, le::get32(row, VolumeRow::optionBits), &levelCode, &syncOption)) {
    QLOG(ASSERT, "Unknown RAID level bit %d", static_cast<int32_t>(levelBit));
    return Quor::UnknownRaidLevel;
  }
  le::put32(section, Rec::raidLevelCode, levelCode);
  le::put32(section, Rec::syncOption, syncOption);
  putVolumeLayout(section, row, cfg, i);
  putCfgStates(section, cfg);

  // The counts are refreshed for the driver's sake only: the copies must be current afterwards.
  m_ism->disks().diskCount();
  volume.volumeCount();
  uint32_t flags = (volume.GetDeviceInfoState(i) ? 1u : 0u) | (le::get32(row, VolumeRow::volState) != 0 ? 2u : 0u);
  le::put32(section, Rec::volumeFlags, flags);

  if (levelCode == LevelCode::CnG) {
    uint32_t w = le::get32(row, VolumeRow::word112);
    uint32_t low = w & 0xFFu, high = (w >> 8) & 0xFFu;
    if (high == 1 && (flags & 2u) == 0) status = QuorRecord::VolumeStatus::CnGPending;
    uint32_t migration = 0;
    if (!cngMigrationOf(low, high, &migration)) {
      QLOG(ASSERT, "Unknown volume state %d", static_cast<int32_t>(low));
      return Quor::UnknownMigrationState;
    }
    le::put32(section, Rec::migrationState, migration);
  }
  le::put32(section, Rec::volumeStatus, status);
  le::put32(section, Rec::volumeStatus2, status2);

  std::memcpy(record + Rec::volumeName, section + Rec::volumeName, Rec::arrayName - Rec::volumeName);
  return Quor::Success;
}

// Size, strip, members and domains, the migration progress, the configured size and the array.
void QuorTables::putVolumeLayout(uint8_t* section, const uint8_t* row, const uint8_t* cfg, uint32_t i) {
  Volume& volume = m_ism->volume();
  le::put32(section, Rec::volumeSizeMb, le::get32(row, VolumeRow::totalDataBlocks) >> 11);
  le::put32(section, Rec::stripSizeKb, stripBlocksToKb(le::get32(row, VolumeRow::blocksPerStrip)));
  le::put32(section, Rec::memberCount, le::get32(row, VolumeRow::numMembers));
  le::put32(section, Rec::domainCount, le::get32(row, VolumeRow::numDomains));

  uint32_t progress = volume.GetMigrationPercent(i);
  uint32_t scale = volume.GetMigrationScale();
  le::put32(section, Rec::migrationProgress, progress);
  le::put32(section, Rec::migrationScale, scale);
  le::put32(section, Rec::migrationPercent, scale != 0 ? progress * 100u / scale : 0);

  le::put32(section, Rec::cfgTotalBlocksLow, le::get32(cfg, VolumeCfgRow::totDataBlocks));
  le::put32(section, Rec::cfgTotalBlocksHigh, le::get32(cfg, VolumeCfgRow::totDataBlocks + 4));

  char arrayText[32];
  objectName::ofArray(arrayText, le::get32(row, VolumeRow::arrayIndex));
  le::put32(section, Rec::volumeArrayHandle, m_handles->find(arrayText, KindArray));
}

uint32_t QuorTables::fillArray(uint8_t* record, const char* name) {
  Array& array = m_ism->array();
  int32_t driverCount = array.arrayCount();
  uint32_t count = driverCount > 0 ? static_cast<uint32_t>(driverCount) : 0;
  uint32_t a = arrayIndexOf(name, count);
  char text[32];

  uint8_t row[ArrayRow::Size] = {};
  if (array.getArrayRecord(row, a) != 0) {
    QLOG(WARNING, "Unable to get ISM table for device %d, %s", static_cast<int32_t>(a), name);
    return Quor::TableReadFailed;
  }
  objectName::ofArray(text, a);
  putText(record, Rec::arrayName, text, 19);

  uint32_t remembered = 0;
  uint32_t state = le::get32(row, ArrayRow::state);
  if (state <= 6) {
    le::put32(record, Rec::arrayStatus, 1u << state);
  } else {
    QLOG(ASSERT, "Unknown array state %d", static_cast<int32_t>(state));
    remembered = Quor::UnknownArrayState;
  }
  le::put32(record, Rec::arrayField167, le::get32(row, ArrayRow::field167));
  le::put32(record, Rec::arrayField165, le::get32(row, ArrayRow::field165));
  le::put32(record, Rec::arrayFlags, array.isArrayFlagSet(a) ? 1u : 0u);
  le::put32(record, Rec::arrayVolumeCount, le::get32(row, ArrayRow::numVolumes));

  const uint32_t diskCount = boundedCount(m_ism->disks().diskCount(), QuorLimit::kRaidDisks);
  const uint8_t* arrays = diskArrays(diskCount);
  uint32_t members = 0;
  for (uint32_t k = 0; k < diskCount; ++k) {
    const uint32_t rowArray = le::get32(arrays, 4 * k);
    if (rowArray == kNoIndex) {
      QLOG(WARNING, "Unable to get disk table for disk #%d", static_cast<int32_t>(k));
      continue;
    }
    if (rowArray == a) ++members;
  }
  le::put32(record, Rec::arrayDiskCount, members);
  return remembered;
}

const uint8_t* QuorTables::diskArrays(uint32_t diskCount) {
  return callSummary(ReadContext::DiskArrays, diskCount, DiskArrays::Size, t_scratch, [&](uint8_t* out) {
    Disks& disks = m_ism->disks();
    for (uint32_t k = 0; k < diskCount; ++k) {
      uint8_t drow[DiskRow::Size] = {};
      le::put32(out, 4 * k, disks.getDiskRecord(drow, k) != 0 ? kNoIndex : le::get32(drow, DiskRow::arrayIndex));
    }
  });
}

uint32_t QuorTables::fillPort(uint8_t* record, const char* name) {
  uint32_t port = 0;
  char text[32];
  for (; port < 32; ++port) {
    objectName::ofPort(text, port);
    if (objectName::equalIgnoringCase(text, name)) break;
  }
  if (port == 32) return Quor::TableReadFailed;

  PortCapsRecord caps;
  std::memset(&caps, 0, sizeof(caps));
  if (m_mp->getPortCapsRecord(&caps, port) != 0) return Quor::TableReadFailed;

  putText(record, Rec::portName, text, 19);
  le::put32(record, Rec::portStatus, 1);
  le::put32(record, Rec::portAddress, static_cast<uint32_t>(caps.bytes[11]) << 8);
  uint32_t flags = 0;
  for (uint32_t n = 0; n < 6; ++n) {
    if (caps.bytes[n] != 0) flags |= 1u << n;
  }
  le::put32(record, Rec::portFlags, flags);
  return Quor::Success;
}

// ---- system record ----------------------------------------------------------------------------

uint32_t QuorTables::fillSystem(uint8_t* record) {
  // Held for the whole fill: the transport (and with it the simulator module) stays up between
  // the requests, and it is the one that knows whether the simulator stands in for the driver.
  DevIO devio(false);
  if (record == nullptr || m_mp == nullptr || m_ism == nullptr) return Quor::NotInitialised;

  // The RAID driver is asked only when the miniport is not loaded: outside RAID mode it does not
  // answer, and every system record would cost a failing request and its records.
  if (!m_mp->isDriverLoaded() && !m_ism->isDriverPresent()) return Quor::NotInitialised;

  PciInfo pci;
  std::memset(&pci, 0, sizeof(pci));
  if (m_mp->getPciInfo(&pci) != 0) return Quor::NotInitialised;
  PortInfo ports;
  std::memset(&ports, 0, sizeof(ports));
  m_mp->getPortInfo(&ports);

  uint8_t subClass = static_cast<uint8_t>(pci.classWord & 0xFFu);
  bool raidMode = subClass == 4;
  RaidVer& ver = m_ism->ver();
  for (uint32_t k = 0; k < 4; ++k) {
    le::put32(record, Sys::record1Version + 4 * k, le::get16(ver.record(1), VersionRecord::versions + 2 * k));
    le::put32(record, Sys::record0Version + 4 * k,
              raidMode ? le::get16(ver.record(0), VersionRecord::versions + 2 * k) : 0);
  }
  static const uint32_t kLibraryVersion[4] = {7, 0, 0, 1012};
  for (uint32_t k = 0; k < 4; ++k) le::put32(record, Sys::libraryVersion + 4 * k, kLibraryVersion[k]);

  le::put16(record, Sys::pciVendorId, pci.vendorId);
  le::put16(record, Sys::pciDeviceId, pci.deviceId);
  le::put16(record, Sys::pciSubsystemId, pci.subsystemId);
  le::put8(record, Sys::pciRevisionId, static_cast<uint8_t>(pci.revisionWord & 0xFFu));
  le::put8(record, Sys::pciSubClass, subClass);
  le::put16(record, Sys::pciSubsystemVendorId, pci.subsystemVendorId);

  const uint8_t* combined = ver.record(4);
  le::put32(record, Sys::maxMembersLimit, le::get16(combined, VersionRecord::maxMembers));
  le::put32(record, Sys::secondLimit, le::get16(combined, VersionRecord::secondLimit));
  le::put32(record, Sys::volumesPerArrayLimit, le::get8(combined, VersionRecord::volumesPerArray));
  le::put32(record, Sys::thirdLimit, le::get8(combined, VersionRecord::thirdLimit));

  namespace F = QuorRecord::SystemFlag;
  uint32_t flags = F::DriverAnswers;
  if (raidMode) flags |= F::RaidMode | F::RaidModeToo;
  if (RaidVer::limitsAgree(ver.record(2), ver.record(1))) flags |= F::LimitsAgree2And1;
  if (RaidVer::limitsAgree(ver.record(2), ver.record(0))) flags |= F::LimitsAgree2And0;
  if (RaidVer::limitsAgree(ver.record(2), ver.record(3))) flags |= F::LimitsAgree2And3;
  if (devio.isSimulator()) flags |= F::Simulator;
  if (ports.enclosureManagement != 0) flags |= F::EnclosureManagement;
  le::put32(record, Sys::systemFlags, flags);
  le::put32(record, Sys::portCount, ports.portCount);
  return Quor::Success;
}

// ---- RAID level record ------------------------------------------------------------------------

uint32_t QuorTables::fillRaidLevel(uint8_t* record, uint32_t levelBit) {
  if (record == nullptr || m_ism == nullptr) return Quor::RaidLevelNotSupported;
  Caps& caps = m_ism->caps();
  uint32_t levelMask = le::get16(m_ism->ver().record(4), VersionRecord::levelMask);
  const LevelRow* row = caps.levelRow(levelBit);
  if (levelBit >= Caps::kLevelCount || row == nullptr || ((levelMask >> levelBit) & 1u) == 0) {
    return Quor::RaidLevelNotSupported;
  }

  uint32_t flags = QuorRecord::LevelFlag::Supported;
  if (!isPowerOfTwo(row->stripMask) && row->stripMask != 0) flags |= QuorRecord::LevelFlag::SeveralStrips;
  if (row->maxMemberCode == Caps::kCodeOdd) flags |= QuorRecord::LevelFlag::OddCount;
  if (row->maxMemberCode == Caps::kCodeEven) flags |= QuorRecord::LevelFlag::EvenCount;
  le::put32(record, Lvl::levelFlags, flags);

  uint32_t minimum = 0, maximum = 0;
  caps.minMembers(levelBit, &minimum);
  caps.maxMembers(levelBit, &maximum, true);
  le::put32(record, Lvl::minDisks, minimum);
  le::put32(record, Lvl::maxDisks, maximum);
  le::put32(record, Lvl::defaultStripKb, row->defaultStripKb);
  le::put32(record, Lvl::domains, row->domains);
  std::memset(record + Lvl::levelName, 0, 5);
  putText(record, Lvl::levelName, row->text, 4);
  le::put32(record, Lvl::stripMask, row->stripMask);

  uint32_t targets = 0, extra = 0;
  for (uint32_t c = 0; c < Caps::kLevelCount; ++c) {
    if (((levelMask >> c) & 1u) == 0) continue;
    const MigrationEntry* entry = caps.migrationEntry(levelBit, c);
    if (entry == nullptr) continue;
    if (entry->allowed != 0) targets |= 1u << c;
    if (entry->needsAddedDisks != 0) extra |= 1u << c;
  }
  le::put32(record, Lvl::migrationTargets, targets);
  le::put32(record, Lvl::migrationExtra, extra);
  return Quor::Success;
}
