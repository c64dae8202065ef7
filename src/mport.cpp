// The SATA device inventory: every record is rebuilt from fresh miniport requests, so nothing but the
// port map outlives a call. Lookups and checksums walk all devices; the response cache keeps
// repeated walks from reaching the driver again.
#include "src/mport.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "Shared/textChecksum.h"
#include "platform/os.h"
#include "src/quorLimits.h"

namespace {

volatile long g_objectCount = 0;

constexpr uint32_t kIdentifyBytes = 512;

// Identify words used by the inventory.
constexpr uint32_t kWordGeneral = 0;
constexpr uint32_t kWordSerial = 10, kSerialChars = 20;
constexpr uint32_t kWordFirmware = 23, kFirmwareChars = 8;
constexpr uint32_t kWordModel = 27, kModelChars = 40;
constexpr uint32_t kWordSectors28 = 60;
constexpr uint32_t kWordQueueDepth = 75;
constexpr uint32_t kWordSataCaps = 76;
constexpr uint32_t kWordCommandSets = 83;
constexpr uint32_t kWordCommandSetsEnabled = 86;
constexpr uint32_t kWordSectors48 = 100;

constexpr uint16_t kAtapiBit = 1u << 15;
// Word 0 of a CompactFlash device: bit 15 set, yet an ATA disk.
constexpr uint16_t kCfaSignature = 0x848A;
constexpr uint16_t kNcqBit = 1u << 8;
constexpr uint16_t kLba48Bit = 1u << 10;
constexpr uint32_t kLba28Limit = 0x0FFFFFFF;
constexpr uint32_t kSectorsPerMiB = 1048576 / 512;

constexpr int kPhysicalDrives = 32;

// Port-map entry fields (the entries are written by MportInterface::scan).
constexpr uint32_t kEntryDeviceNumber = 1;
constexpr uint32_t kEntryHbaPort = 4;

// The device number on its port (0 for a device attached directly) of a device index, from the port
// map; 0 when the map has no such entry.
uint32_t deviceNumberOf(int32_t index) {
  uint8_t entry[8] = {};
  if (index < 0 || !MportInterface::copyMapEntry(static_cast<uint32_t>(index), entry)) return 0;
  return entry[kEntryDeviceNumber];
}

// How many devices of the latest scan sit on one HBA port: more than one only behind a port
// multiplier.
uint32_t devicesOnHbaPort(uint32_t hbaPort) {
  uint32_t n = 0;
  uint8_t entry[8] = {};
  for (uint32_t i = 0; MportInterface::copyMapEntry(i, entry); ++i) n += entry[kEntryHbaPort] == hbaPort ? 1 : 0;
  return n;
}

// Capability bits of getPortCaps and CAP.
constexpr uint32_t kCapEnclosureManagement = 1u << 6;

uint16_t word(const uint8_t* identify, uint32_t index) { return le::get16(identify, index * 2); }

// An identify text: two characters per word, the first in the high byte; it ends at the first zero
// and loses the padding the drive puts around it.
void identifyText(const uint8_t* identify, uint32_t firstWord, uint32_t chars, char* out) {
  uint32_t length = 0;
  for (uint32_t i = 0; i < chars; ++i) {
    uint16_t w = word(identify, firstWord + i / 2);
    char c = static_cast<char>(i % 2 == 0 ? w >> 8 : w & 0xFF);
    if (c == 0) break;
    out[length++] = c;
  }
  out[length] = 0;
  while (length > 0 && std::isspace(static_cast<unsigned char>(out[length - 1])) != 0) out[--length] = 0;
  uint32_t start = 0;
  while (start < length && std::isspace(static_cast<unsigned char>(out[start])) != 0) ++start;
  std::memmove(out, out + start, length - start + 1);
}

uint32_t capacityMB(const uint8_t* identify) {
  uint64_t sectors = uint64_t(word(identify, kWordSectors28)) | uint64_t(word(identify, kWordSectors28 + 1)) << 16;
  if (sectors == kLba28Limit && (word(identify, kWordCommandSets) & kLba48Bit) != 0 &&
      (word(identify, kWordCommandSetsEnabled) & kLba48Bit) != 0) {
    sectors = le::get64(identify, kWordSectors48 * 2);  // the count itself, not the highest address
  }
  // sectors * 512 / 2^20 without the overflow of the product.
  return static_cast<uint32_t>(sectors / kSectorsPerMiB);
}

bool ncqSupported(const uint8_t* identify) {
  uint16_t w = word(identify, kWordSataCaps);
  return w != 0 && w != 0xFFFF && (w & kNcqBit) != 0;
}

// The identity bytes the physical-drive search compares: serial, firmware and model as raw words.
bool sameIdentity(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + kWordSerial * 2, b + kWordSerial * 2, kSerialChars) == 0 &&
         std::memcmp(a + kWordFirmware * 2, b + kWordFirmware * 2, kFirmwareChars) == 0 &&
         std::memcmp(a + kWordModel * 2, b + kWordModel * 2, kModelChars) == 0;
}

uint32_t bitCount(uint32_t value) {
  uint32_t count = 0;
  for (; value != 0; value &= value - 1) ++count;
  return count;
}

bool bit(uint32_t value, int position) { return (value >> position & 1u) != 0; }

// What the read context keeps of a built device record: the record and its identify data.
struct RecordSlot {
  MportDeviceRecord record;
  uint8_t identify[kIdentifyBytes];
};
static_assert(sizeof(RecordSlot) <= ReadContext::kRecordBytes, "a record fits the context's slot");

const RecordSlot* builtSlot(int32_t deviceIndex) {
  return reinterpret_cast<const RecordSlot*>(ReadContext::record(deviceIndex));
}

void keepRecord(int32_t deviceIndex, const MportDeviceRecord& record, const uint8_t* identify) {
  RecordSlot slot;
  slot.record = record;
  std::memcpy(slot.identify, identify, kIdentifyBytes);
  ReadContext::keepRecord(deviceIndex, &slot, sizeof(slot));
}

// What a device record takes from the identify data and the drive information.
void fillFromIdentify(MportDeviceRecord& r, const uint8_t* identify, const DriveInfo& drive) {
  identifyText(identify, kWordModel, kModelChars, r.model);
  identifyText(identify, kWordSerial, kSerialChars, r.serialNumber);
  identifyText(identify, kWordFirmware, kFirmwareChars, r.firmware);
  const uint16_t general = word(identify, kWordGeneral);
  r.isAtapi = (general & kAtapiBit) != 0 && general != kCfaSignature ? 1 : 0;
  r.capacityMB = r.isAtapi != 0 ? 0 : capacityMB(identify);
  r.linkSpeed = drive.linkSpeed;
  r.hbaPort = drive.hbaPort;
  if (r.isAtapi == 0 && ncqSupported(identify)) {
    r.ncqSupported = 1;
    r.queueDepth = (word(identify, kWordQueueDepth) & 0x1F) + 1u;
  }
}

// The alternative serial names devices, such as ATAPI drives, whose own serial may be empty.
void nameByIdentity(MportDeviceRecord& r) {
  char identity[sizeof(r.model) + sizeof(r.firmware) + sizeof(r.serialNumber) + 32];
  std::snprintf(identity, sizeof(identity), "%s|%s|%s|%d|%d", r.model, r.firmware, r.serialNumber,
                static_cast<int>(r.hbaPort), static_cast<int>(r.isAtapi));
  std::snprintf(r.altSerialNumber, sizeof(r.altSerialNumber), "%X", textChecksum(identity, 0));
}

}  // namespace

// The record of a device for a walk: the read context's own copy when it has one, else built into
// scratch; null when it cannot be built.
const MportDeviceRecord* Mport::walkRecord(int32_t deviceIndex, MportDeviceRecord* scratch) {
  if (const RecordSlot* kept = builtSlot(deviceIndex)) return &kept->record;
  return getDeviceRecord(scratch, deviceIndex) == 0 ? scratch : nullptr;
}

Mport::Mport() : m_deviceCount(0) {
  os::InterlockedIncrement(&g_objectCount);
  uint32_t found = 0;
  if (m_interface.scan(&found) != 0) {
    found = 0;
    QLOG(WARNING, "Failed to scan miniport for devices or driver not loaded");
  }
  m_deviceCount.store(found);
}

Mport::~Mport() {
  long count = os::InterlockedDecrement(&g_objectCount);
  if (count == 0) MportInterface::releaseInterface();
  QLOG(INFO, "MPORT REFCOUNT: %d", static_cast<int>(count));
}

long Mport::objectCount() { return g_objectCount; }

// The facade's object is rescanned by the callers' threads and the event threads at once: the scan
// counts into a local and the count changes in one store, so a concurrent walk never sees the 0
// that a scan starts from.
uint32_t Mport::rescan() {
  uint32_t found = 0;
  if (m_interface.scan(&found) != 0) found = 0;
  m_deviceCount.store(found);
  return found;
}

bool Mport::isDriverLoaded() { return m_interface.isDriverLoaded(); }

uint32_t Mport::getDeviceRecord(MportDeviceRecord* record, int32_t deviceIndex) {
  if (deviceIndex < 0 || record == nullptr) return 1;
  if (const RecordSlot* kept = builtSlot(deviceIndex)) {
    *record = kept->record;
    return 0;
  }
  DriveInfo drive{};
  uint8_t identify[kIdentifyBytes];
  if (!readDeviceRows(deviceIndex, drive, identify)) return 1;

  MportDeviceRecord r;
  std::memset(&r, 0, sizeof(r));
  uint8_t smart = 0;
  MportInterface::getSmartStatus(deviceIndex, &smart);
  r.smartThresholdExceeded = smart != 0 ? 1 : 0;
  fillFromIdentify(r, identify, drive);
  nameByIdentity(r);
  uint32_t smartCount = 0;
  m_interface.getSmartData(r.hbaPort, r.smartData, &smartCount);
  findPhysicalDrive(r, identify);

  *record = r;
  keepRecord(deviceIndex, r, identify);
  return 0;
}

// A record whose reads failed fails again for the rest of the call without asking: every lookup
// walks all devices.
bool Mport::readDeviceRows(int32_t deviceIndex, DriveInfo& drive, uint8_t* identify) {
  const uint32_t index = static_cast<uint32_t>(deviceIndex);
  drive.size = sizeof(DriveInfo);
  if (ReadContext::rowFailed(ReadContext::DriveInfos, index, 0) || m_interface.getDriveInfo(deviceIndex, &drive) != 0) {
    QLOG(WARNING, "Failed to get drive info for device #%d", static_cast<int>(deviceIndex));
    ReadContext::keepRowFailure(ReadContext::DriveInfos, index, 0);
    return false;
  }
  if (ReadContext::rowFailed(ReadContext::IdentifyData, index, 0) ||
      m_interface.getDeviceIdentifyData(deviceIndex, identify) != 0) {
    QLOG(WARNING, "Failed to get identify data for device #%d", static_cast<int>(deviceIndex));
    ReadContext::keepRowFailure(ReadContext::IdentifyData, index, 0);
    return false;
  }
  return true;
}

// The disk class driver names the same disk by a physical-drive number; it is found by identity.
// The simulator has no physical drives: every one of the 32 paths would be refused unasked.
void Mport::findPhysicalDrive(MportDeviceRecord& r, const uint8_t* identify) {
  if (DevIO(false).isSimulator()) return;
  for (int n = 0; n < kPhysicalDrives; ++n) {
    char path[sizeof(r.physicalDrivePath)];
    std::snprintf(path, sizeof(path), "\\\\.\\PHYSICALDRIVE%d", n);
    uint8_t other[kIdentifyBytes];
    if (m_interface.getIdentifyDataByPath(path, other) != 0) continue;
    if (!sameIdentity(identify, other)) continue;
    std::memcpy(r.physicalDrivePath, path, sizeof(path));
    return;
  }
}

// The inventory's devices as the finders look them up, built once per read context: a walk over
// every device record per lookup made a cycle's work grow with the square of the devices. Per
// device: whether its record was built, its HBA port, its device number in the port map and its two
// serials (cut to 20 characters, zero-filled); per HBA port the map's device count; and the device
// indexes in four orders: by serial, by alternative serial, by (port, number) and by port, each then
// by index, so that a binary search finds the first index a walk would have found.
namespace DeviceKeys {
constexpr uint32_t EntrySize = 52;
constexpr uint32_t built = 0, hbaPort = 4, number = 8, serial = 12, altSerial = 32;
constexpr uint32_t KeyChars = 20;
constexpr uint32_t PortCounts = 256;
constexpr uint32_t portCounts = 0;
constexpr uint32_t entries = 4 * PortCounts;
constexpr uint32_t Orders = 4;
enum Order : uint32_t { BySerial, ByAltSerial, ByPortNumber, ByPort };
constexpr uint32_t SizeFor(uint32_t devices) { return entries + devices * (EntrySize + 4 * Orders); }
}  // namespace DeviceKeys

namespace {

void keyText(uint8_t* field, const char* text) {
  std::memset(field, 0, DeviceKeys::KeyChars);
  for (uint32_t i = 0; i < DeviceKeys::KeyChars && text[i] != '\0'; ++i) field[i] = static_cast<uint8_t>(text[i]);
}

const uint8_t* keyEntry(const uint8_t* keys, uint32_t index) {
  return keys + DeviceKeys::entries + index * DeviceKeys::EntrySize;
}

const uint8_t* orderOf(const uint8_t* keys, uint32_t devices, DeviceKeys::Order order) {
  return keys + DeviceKeys::entries + devices * DeviceKeys::EntrySize + order * devices * 4;
}

// <0, 0, >0 as entry a comes before, with or after b in the order, the index last.
int compareIn(DeviceKeys::Order order, const uint8_t* a, uint32_t ia, const uint8_t* b, uint32_t ib) {
  int c = 0;
  switch (order) {
    case DeviceKeys::BySerial: c = std::memcmp(a + DeviceKeys::serial, b + DeviceKeys::serial, DeviceKeys::KeyChars); break;
    case DeviceKeys::ByAltSerial:
      c = std::memcmp(a + DeviceKeys::altSerial, b + DeviceKeys::altSerial, DeviceKeys::KeyChars);
      break;
    case DeviceKeys::ByPortNumber:
    case DeviceKeys::ByPort: {
      const uint32_t pa = le::get32(a, DeviceKeys::hbaPort) & 0xFFu, pb = le::get32(b, DeviceKeys::hbaPort) & 0xFFu;
      c = pa < pb ? -1 : pa > pb ? 1 : 0;
      if (c == 0 && order == DeviceKeys::ByPortNumber) {
        const uint32_t na = le::get32(a, DeviceKeys::number), nb = le::get32(b, DeviceKeys::number);
        c = na < nb ? -1 : na > nb ? 1 : 0;
      }
      break;
    }
  }
  return c != 0 ? c : (ia < ib ? -1 : ia > ib ? 1 : 0);
}

// The built devices' indexes in one order (insertion into a sorted run: the devices mostly come in
// order already, and nothing is allocated).
void sortOrder(uint8_t* keys, uint32_t devices, DeviceKeys::Order order, uint32_t* count) {
  uint8_t* list = const_cast<uint8_t*>(orderOf(keys, devices, order));
  uint32_t n = 0;
  for (uint32_t i = 0; i < devices; ++i) {
    if (le::get32(keyEntry(keys, i), DeviceKeys::built) == 0) continue;
    uint32_t at = n++;
    while (at > 0) {
      const uint32_t before = le::get32(list, 4 * (at - 1));
      if (compareIn(order, keyEntry(keys, before), before, keyEntry(keys, i), i) < 0) break;
      le::put32(list, 4 * at, before);
      --at;
    }
    le::put32(list, 4 * at, i);
  }
  *count = n;
}

// The first index in the order whose entry matches the probe (an entry with the fields compared),
// or -1. The probe's index 0 puts it before every entry of equal fields.
// devices: the count the index was built for, every one of them built.
int32_t firstIn(const uint8_t* keys, uint32_t devices, uint32_t built, DeviceKeys::Order order, const uint8_t* probe) {
  const uint8_t* list = orderOf(keys, devices, order);
  uint32_t low = 0, high = built;
  while (low < high) {
    const uint32_t mid = (low + high) / 2;
    const uint32_t index = le::get32(list, 4 * mid);
    if (compareIn(order, keyEntry(keys, index), index, probe, 0) < 0) low = mid + 1;
    else high = mid;
  }
  if (low == built) return -1;
  const uint32_t index = le::get32(list, 4 * low);
  // Equal fields: the comparison then rests on the index alone, which is never below the probe's 0.
  const int c = compareIn(order, keyEntry(keys, index), 0, probe, 0);
  return c == 0 ? static_cast<int32_t>(index) : -1;
}

}  // namespace

// Null outside a read context, and when a device record could not be built: a walk tries such a
// record again at every lookup, and so do the finders then.
const uint8_t* Mport::deviceKeys(uint32_t* built) {
  // While reads go past everything kept, nothing is kept to look up either.
  if (!ReadContext::active() || ReadContext::freshReads()) return nullptr;
  const uint32_t devices = m_deviceCount.load();
  if (devices == 0 || devices > QuorLimit::kSataDevices) return nullptr;
  const uint32_t size = DeviceKeys::SizeFor(devices);
  const uint32_t mapGeneration = ReadContext::mapGeneration();
  const uint8_t* keys = ReadContext::row(ReadContext::DeviceKeys, devices, mapGeneration, size);
  if (keys == nullptr) {
    uint8_t* made = static_cast<uint8_t*>(QALLOC(size));
    if (made == nullptr) return nullptr;
    std::memset(made, 0, size);
    bool complete = true;
    uint8_t entry[8] = {};
    for (uint32_t i = 0; MportInterface::copyMapEntry(i, entry); ++i) {
      const uint32_t at = DeviceKeys::portCounts + 4 * entry[kEntryHbaPort];
      le::put32(made, at, le::get32(made, at) + 1);
    }
    for (uint32_t i = 0; i < devices && complete; ++i) {
      MportDeviceRecord scratch;
      const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
      uint8_t* e = made + DeviceKeys::entries + i * DeviceKeys::EntrySize;
      complete = r != nullptr;
      if (!complete) break;
      le::put32(e, DeviceKeys::built, 1);
      le::put32(e, DeviceKeys::hbaPort, r->hbaPort);
      le::put32(e, DeviceKeys::number, deviceNumberOf(static_cast<int32_t>(i)));
      // As findDeviceBySerial compares: an ATAPI device by its serial, a disk by the name it goes by.
      keyText(e + DeviceKeys::serial, r->isAtapi != 0 ? r->serialNumber : nameOf(*r));
      keyText(e + DeviceKeys::altSerial, r->altSerialNumber);
    }
    if (complete) {
      uint32_t count = 0;
      for (uint32_t order = 0; order < DeviceKeys::Orders; ++order)
        sortOrder(made, devices, static_cast<DeviceKeys::Order>(order), &count);
      ReadContext::keepRow(ReadContext::DeviceKeys, devices, mapGeneration, made, size);
    }
    QFREE(made);
    if (!complete) return nullptr;
    keys = ReadContext::row(ReadContext::DeviceKeys, devices, mapGeneration, size);
    if (keys == nullptr) return nullptr;
  }
  *built = devices;
  return keys;
}

int32_t Mport::findDeviceByAddress(uint32_t deviceAddress) {
  rescan();
  // Behind a port multiplier several devices share the HBA port: the device number (the address's
  // target, bits 8 to 15) tells them apart. A device alone on its port matches by port alone.
  uint32_t number = (deviceAddress >> 8) & 0xFFu;
  uint32_t built = 0;
  if (const uint8_t* keys = deviceKeys(&built)) {
    const bool severalOnPort = le::get32(keys, DeviceKeys::portCounts + 4 * (deviceAddress >> 24)) > 1;
    uint8_t probe[DeviceKeys::EntrySize] = {};
    le::put32(probe, DeviceKeys::hbaPort, deviceAddress >> 24);
    le::put32(probe, DeviceKeys::number, number);
    // Bits the port's place in the address does not hold match no device.
    const int32_t found = (deviceAddress & 0x00FF00FFu) != 0
                              ? -1
                              : firstIn(keys, built, built,
                                        severalOnPort ? DeviceKeys::ByPortNumber : DeviceKeys::ByPort, probe);
    if (found != -1) return found;
  } else {
    bool byNumber = devicesOnHbaPort(deviceAddress >> 24) > 1;
    for (uint32_t i = 0; i < m_deviceCount; ++i) {
      if (byNumber && deviceNumberOf(static_cast<int32_t>(i)) != number) continue;
      MportDeviceRecord scratch;
      const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
      if (r != nullptr && r->hbaPort << 24 == (deviceAddress & ~0x0000FF00u)) return static_cast<int32_t>(i);
    }
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
  QLOG(WARNING, "Failed to find device index for device with scsi id 0x%0.8X", deviceAddress);
#pragma GCC diagnostic pop
  return -1;
}

bool Mport::namedByAltSerial(const MportDeviceRecord& record) {
  return record.isAtapi != 0 || record.serialNumber[0] == '\0';
}

const char* Mport::nameOf(const MportDeviceRecord& record) {
  return namedByAltSerial(record) ? record.altSerialNumber : record.serialNumber;
}

int32_t Mport::findDeviceBySerial(const char* serial) {
  const char* wanted = serial != nullptr ? serial : "";
  rescan();
  // A blank serial names no device: it would take any device that reports none for another.
  uint32_t built = 0;
  const uint8_t* keys = *wanted != '\0' ? deviceKeys(&built) : nullptr;
  if (keys != nullptr) {
    uint8_t probe[DeviceKeys::EntrySize] = {};
    keyText(probe + DeviceKeys::serial, wanted);
    const int32_t found = firstIn(keys, built, built, DeviceKeys::BySerial, probe);
    if (found != -1) return found;
  }
  for (uint32_t i = 0; keys == nullptr && *wanted != '\0' && i < m_deviceCount; ++i) {
    MportDeviceRecord scratch;
    const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
    if (r == nullptr) continue;
    // An ATAPI device answers to its serial as before; it goes by its alternative serial, which
    // findDeviceByAltSerial finds.
    const char* known = r->isAtapi != 0 ? r->serialNumber : nameOf(*r);
    if (std::strncmp(wanted, known, 20) == 0) return static_cast<int32_t>(i);
  }
  QLOG(WARNING, "Failed to find device index for device %s", wanted);
  return -1;
}

int32_t Mport::findDeviceByAltSerial(const char* altSerial) {
  const char* wanted = altSerial != nullptr ? altSerial : "";
  rescan();
  uint32_t built = 0;
  const uint8_t* keys = altSerial != nullptr ? deviceKeys(&built) : nullptr;
  if (keys != nullptr) {
    uint8_t probe[DeviceKeys::EntrySize] = {};
    keyText(probe + DeviceKeys::altSerial, wanted);
    const int32_t found = firstIn(keys, built, built, DeviceKeys::ByAltSerial, probe);
    if (found != -1) return found;
  }
  for (uint32_t i = 0; keys == nullptr && altSerial != nullptr && i < m_deviceCount; ++i) {
    MportDeviceRecord scratch;
    const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
    if (r != nullptr && std::strncmp(wanted, r->altSerialNumber, 20) == 0) return static_cast<int32_t>(i);
  }
  QLOG(INFO, "Failed to find device index for device using ALT serial no '%s'", wanted);
  return -1;
}

uint32_t Mport::getDeviceAddress(const char* serial) {
  rescan();
  int32_t index = findDeviceBySerial(serial);
  if (index == -1) return kNoDeviceAddress;
  MportDeviceRecord r;
  if (getDeviceRecord(&r, index) != 0) {
    QLOG(ASSERT, "Able to get index, but not the table for %s?", serial != nullptr ? serial : "");
    return kNoDeviceAddress;
  }
  return r.hbaPort << 24 | (deviceNumberOf(index) & 0xFFu) << 8;
}

uint32_t Mport::getPciInfo(PciInfo* info) {
  *info = PciInfo{};
  struct Read {
    uint16_t offset;
    uint16_t* field;
    bool identity;
  };
  const Read reads[] = {
      {0, &info->vendorId, true},          {2, &info->deviceId, true},
      {10, &info->classWord, false},       {46, &info->subsystemId, false},
      {44, &info->subsystemVendorId, false}, {8, &info->revisionWord, false},
  };
  for (const Read& read : reads) {
    uint32_t result = m_interface.readPci(2, read.offset, read.field);
    if (result == 0) continue;
    if (read.identity) {
      QLOG(ASSERT, "Failed to get Vendor ID");
    } else {
      QLOG(ASSERT, "Failed to get sub class code");
    }
    return result;
  }
  return 0;
}

uint32_t Mport::getPortInfo(PortInfo* info) {
  AhciInfo ahci{};
  uint32_t result = m_interface.GetAhciInfo(&ahci);
  if (result != 0) {
    QLOG(WARNING, "Failed to get port info");
    return result;
  }
  info->portCount = bitCount(ahci.pi);
  info->pi = ahci.pi;
  info->enclosureManagement = (ahci.cap & kCapEnclosureManagement) != 0 ? 1 : 0;
  return 0;
}

// A device record that cannot be built during the presence search only means that device is not
// counted as present: the capabilities were read and the record is filled, so the result is 0.
uint32_t Mport::getPortCapsRecord(PortCapsRecord* record, uint32_t hbaPort) {
  uint32_t caps = 0;
  uint32_t result = m_interface.getPortCaps(&caps, hbaPort);
  if (result != 0) return result;

  record->bytes[0] = bit(caps, 21) ? 1 : 0;
  rescan();
  record->bytes[1] = 0;
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    MportDeviceRecord scratch;
    const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
    if (r != nullptr && r->hbaPort == hbaPort) {
      record->bytes[1] = 1;
      break;
    }
  }
  record->bytes[2] = bit(caps, 17) ? 1 : 0;
  record->bytes[3] = bit(caps, 18) ? 1 : 0;
  record->bytes[4] = bit(caps, 19) ? 1 : 0;
  record->bytes[5] = bit(caps, 20) ? 1 : 0;
  le::put32(record->bytes, 8, (hbaPort & 0xFFFF) << 24);
  return 0;
}

uint32_t Mport::getDeviceIdentifyData(int32_t deviceIndex, uint8_t* identify512) {
  if (const RecordSlot* kept = builtSlot(deviceIndex)) {
    std::memcpy(identify512, kept->identify, kIdentifyBytes);
    return 0;
  }
  return m_interface.getDeviceIdentifyData(deviceIndex, identify512);
}

uint32_t Mport::sendPortCommand(uint32_t portIndex) { return m_interface.sendPortCommand(portIndex); }

uint32_t Mport::indexOfHbaPort(uint32_t hbaPort) { return m_interface.indexOfHbaPort(hbaPort); }

uint32_t Mport::getSataCrc() { return sataChecksum(false); }

uint32_t Mport::getSataStateCrc() { return sataChecksum(true); }

// The text of every device that answers, one "model/firmware/serial/port[/smart]|" after another.
uint32_t Mport::sataChecksum(bool withSmartState) {
  rescan();
  if (m_deviceCount == 0) return 0;
  constexpr uint32_t kPerDevice = sizeof(MportDeviceRecord::model) + sizeof(MportDeviceRecord::firmware) +
                                  sizeof(MportDeviceRecord::serialNumber) + 32;
  uint32_t capacity = m_deviceCount * kPerDevice + 1;
  char* text = static_cast<char*>(QALLOC(capacity));
  if (text == nullptr) return 0;
  uint32_t length = 0;
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    MportDeviceRecord r;
    if (getDeviceRecord(&r, static_cast<int32_t>(i)) != 0) continue;
    int n = withSmartState ? std::snprintf(text + length, capacity - length, "%s/%s/%s/%d/%d|", r.model, r.firmware,
                                           r.serialNumber, static_cast<int>(r.hbaPort),
                                           static_cast<int>(r.smartThresholdExceeded))
                           : std::snprintf(text + length, capacity - length, "%s/%s/%s/%d|", r.model, r.firmware,
                                           r.serialNumber, static_cast<int>(r.hbaPort));
    if (n > 0) length += static_cast<uint32_t>(n) < capacity - length ? static_cast<uint32_t>(n) : capacity - length - 1;
  }
  uint32_t checksum = textChecksum(text, 0);
  QFREE(text);
  return checksum;
}
