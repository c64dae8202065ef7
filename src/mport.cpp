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

int32_t Mport::findDeviceByAddress(uint32_t deviceAddress) {
  rescan();
  // Behind a port multiplier several devices share the HBA port: the device number (the address's
  // target, bits 8 to 15) tells them apart. A device alone on its port matches by port alone.
  uint32_t number = (deviceAddress >> 8) & 0xFFu;
  bool byNumber = devicesOnHbaPort(deviceAddress >> 24) > 1;
  for (uint32_t i = 0; i < m_deviceCount; ++i) {
    if (byNumber && deviceNumberOf(static_cast<int32_t>(i)) != number) continue;
    MportDeviceRecord scratch;
    const MportDeviceRecord* r = walkRecord(static_cast<int32_t>(i), &scratch);
    if (r != nullptr && r->hbaPort << 24 == (deviceAddress & ~0x0000FF00u)) return static_cast<int32_t>(i);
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
  for (uint32_t i = 0; *wanted != '\0' && i < m_deviceCount; ++i) {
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
  for (uint32_t i = 0; altSerial != nullptr && i < m_deviceCount; ++i) {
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
