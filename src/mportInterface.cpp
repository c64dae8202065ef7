// The miniport request protocol: every request is one SRB_IO_CONTROL buffer sent in place through a
// local DevIO; devices are addressed through the process-wide port map that scan rebuilds.
#include "src/mportInterface.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/devIo.h"

namespace {

// SRB_IO_CONTROL header.
constexpr uint32_t kHeaderLength = 28;
constexpr uint32_t kOffHeaderLength = 0;
constexpr uint32_t kOffSignature = 4;
constexpr uint32_t kOffTimeout = 12;
constexpr uint32_t kOffControlCode = 16;
constexpr uint32_t kOffReturnCode = 20;
constexpr uint32_t kOffLength = 24;
constexpr uint32_t kOffPayload = 28;

constexpr char kMiniportSignature[8] = {'K', 'o', 'v', 'a', 'r', 'A', 'T', 'A'};
constexpr char kCsmiSignature[8] = {'C', 'S', 'M', 'I', 'S', 'A', 'S', 0};
constexpr uint32_t kMiniportTimeout = 10;
constexpr uint32_t kCsmiTimeout = 60;

// Buffer sizes and header lengths of each request.
constexpr uint32_t kVersionSize = 1104, kVersionLength = 1076;
constexpr uint32_t kIdentifySize = 540, kIdentifyLength = 512;
constexpr uint32_t kReadPciSize = 36, kReadPciLength = 8;
constexpr uint32_t kPortMapSize = 32, kPortMapLength = 4;
constexpr uint32_t kSmartStatusSize = 32, kSmartStatusLength = 4;
constexpr uint32_t kAhciSize = 68, kDriveInfoSize = 58, kPortCapsSize = 56, kPortCommandSize = 52;
constexpr uint32_t kCapabilityLength = 24;

// readPci payload.
constexpr uint32_t kOffPciConfigOffset = 28;
constexpr uint32_t kOffPciWidth = 30;
constexpr uint32_t kOffPciValue = 32;

// Capability block: six words after the header, then the data area.
constexpr uint32_t kOffCapBlockSize = 28;
constexpr uint32_t kOffCapSubFunction = 36;
constexpr uint32_t kOffCapDataOffset = 40;
constexpr uint32_t kOffCapDataLength = 44;
constexpr uint32_t kOffCapDirection = 48;
constexpr uint32_t kCapDataArea = 52;
constexpr uint32_t kCapGet = 1;
constexpr uint32_t kSubFunctionPortCommand = 0;

// CSMI STP pass-through.
constexpr uint32_t kCsmiSize = 680, kCsmiLength = 652;
constexpr uint32_t kOffCsmiPhyId = 28;
constexpr uint32_t kOffCsmiPortId = 29;
constexpr uint32_t kOffCsmiSasAddressPort = 34;
constexpr uint32_t kOffCsmiCommandFis = 44;
constexpr uint32_t kOffCsmiFlags = 64;
constexpr uint32_t kOffCsmiDataLength = 68;
constexpr uint32_t kOffCsmiData = 164;
constexpr uint32_t kCsmiFlagsReadPio = 0x21;
constexpr uint8_t kSmartReadDataFis[7] = {0x27, 0x00, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};

// Disk class SMART_RCV_DRIVE_DATA.
constexpr uint32_t kDiskClassInSize = 578, kDiskClassOutSize = 546;
constexpr uint32_t kOffDiskClassCommand = 10;
constexpr uint32_t kOffDiskClassData = 16;
constexpr uint8_t kAtaIdentifyDevice = 0xEC;

constexpr uint32_t kSectorBytes = 512;

// Port map entries.
constexpr uint32_t kEntryBytes = 8;
constexpr uint32_t kOffEntryDevice = 1;
constexpr uint32_t kOffEntryPortIndex = 2;
constexpr uint32_t kOffEntryHbaPort = 4;
constexpr uint32_t kDevicesPerPort = 1;
constexpr uint32_t kDevicesPerMultiplier = 15;
constexpr uint32_t kMaxPorts = 32;

constexpr uint32_t kCapPortMultiplier = 1u << 17;
constexpr uint32_t kNoPort = 0xFF;

constexpr unsigned int kSmartPollPeriodMs = 120000;

// Process-wide miniport state, shared by every MportInterface. g_lock guards the map, its room and
// entry count, the port count and the status buffer's ownership; requests are never sent under it.
std::mutex g_lock;
uint8_t* g_portMap = nullptr;
uint32_t g_mapRoom = 0;     // entries the map has room for
uint32_t g_mapEntries = 0;  // entries the last scan wrote
std::atomic<uint16_t> g_portCount{0};
std::atomic<bool> g_driverLoaded{false};

// SMART status bytes: written by the timer's thread, read by record builds on any thread without
// the lock, so every byte is an atomic of its own.
std::atomic<std::atomic<uint8_t>*> g_smartStatus{nullptr};
std::atomic<uint16_t> g_smartSize{0};
std::atomic<uintptr_t> g_timerId{0};
std::atomic<bool> g_pollingActive{false};

static_assert(sizeof(std::atomic<uint8_t>) == 1, "status bytes are one byte each");

// A request buffer from allocMemory that goes back when the request is done.
class RequestBuffer {
 public:
  explicit RequestBuffer(uint32_t size) : m_bytes(static_cast<uint8_t*>(QALLOC(size))) {}
  ~RequestBuffer() { QFREE(m_bytes); }
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;
  uint8_t* get() const { return m_bytes; }
  explicit operator bool() const { return m_bytes != nullptr; }

 private:
  uint8_t* m_bytes;
};

void putHeader(uint8_t* buffer, const char (&signature)[8], uint32_t timeout, uint32_t code, uint32_t address,
               uint32_t length) {
  le::put32(buffer, kOffHeaderLength, kHeaderLength);
  std::memcpy(buffer + kOffSignature, signature, sizeof(signature));
  le::put32(buffer, kOffTimeout, timeout);
  le::put32(buffer, kOffControlCode, code);
  le::put32(buffer, kOffReturnCode, address);
  le::put32(buffer, kOffLength, length);
}

void putMiniportHeader(uint8_t* buffer, uint32_t code, uint32_t address, uint32_t length) {
  putHeader(buffer, kMiniportSignature, kMiniportTimeout, code, address, length);
}

void putCapabilityBlock(uint8_t* buffer, uint32_t subFunction, uint32_t dataLength) {
  le::put32(buffer, kOffCapBlockSize, kCapDataArea);
  le::put32(buffer, kOffCapSubFunction, subFunction);
  le::put32(buffer, kOffCapDataOffset, kCapDataArea);
  le::put32(buffer, kOffCapDataLength, dataLength);
  le::put32(buffer, kOffCapDirection, kCapGet);
}

// Where the reply of a capability request put its data. The offset comes from the driver, so data
// that would reach outside the buffer is refused rather than read.
bool capabilityData(const uint8_t* buffer, uint32_t size, uint32_t dataLength, const uint8_t** data) {
  uint64_t offset = le::get32(buffer, kOffCapDataOffset);
  if (offset + dataLength > size) return false;
  *data = buffer + offset;
  return true;
}

// One miniport request: the buffer is both input and output, answered in place.
uint32_t sendMiniport(uint8_t* buffer, uint32_t size) {
  DevIO io(false);
  uint32_t bytesReturned = 0;
  return io.DeviceIoControl(IOCTL_SCSI_MINIPORT, buffer, size, buffer, size, &bytesReturned, nullptr, false, nullptr);
}

uint32_t portAddress(uint32_t portIndex) { return (portIndex & 0xFF) << 16; }

// Which entries of the port map a request by device index may use.
enum class Entries {
  Found,   // only those the latest scan wrote: any other index names no device any more
  AnyRoom, // every entry of the map's room: the SMART poll asks every index below the port count
};

// The request address and HBA port number of port-map entry index, copied under the lock. False when
// there is no map or the index is not one the request may use. An entry inside the room that the
// latest scan did not write reads zero (port index 0, device 0): the SMART poll sends it as the
// driver expects, and the bytes of indexes without a device are never read by a device record.
bool mapEntry(int32_t index, uint32_t* address, uint8_t* hbaPort, Entries usable = Entries::Found) {
  std::lock_guard<std::mutex> hold(g_lock);
  uint32_t limit = usable == Entries::Found ? g_mapEntries : g_mapRoom;
  if (g_portMap == nullptr || index < 0 || static_cast<uint32_t>(index) >= limit) return false;
  const uint8_t* entry = g_portMap + static_cast<uint32_t>(index) * kEntryBytes;
  if (address != nullptr) *address = le::get32(entry, 0);
  if (hbaPort != nullptr) *hbaPort = le::get8(entry, kOffEntryHbaPort);
  return true;
}

uint32_t portCountOfCap(uint32_t cap) { return (cap & 0x1F) + 1; }

// Position of the (index+1)-th set bit of pi among the bits below portCount, or kNoPort.
uint32_t hbaPortFromPi(uint32_t pi, uint32_t portCount, uint32_t index) {
  uint32_t seen = 0;
  for (uint32_t bit = 0; bit < portCount && bit < kMaxPorts; ++bit) {
    if ((pi & (1u << bit)) == 0) continue;
    if (seen == index) return bit;
    ++seen;
  }
  return kNoPort;
}

// Number of set bits of pi below hbaPort, or kNoPort when bit hbaPort is clear or beyond portCount.
uint32_t indexFromPi(uint32_t pi, uint32_t portCount, uint32_t hbaPort) {
  uint32_t below = 0;
  for (uint32_t bit = 0; bit < portCount && bit < kMaxPorts; ++bit) {
    if (bit == hbaPort) return (pi & (1u << bit)) != 0 ? below : kNoPort;
    if ((pi & (1u << bit)) != 0) ++below;
  }
  return kNoPort;
}

// The first poll arms the timer; it needs the port count that a scan has already found, and a
// status buffer that nobody else has claimed in the meantime.
bool claimSmartBuffer() {
  std::lock_guard<std::mutex> hold(g_lock);
  uint16_t ports = g_portCount.load();
  if (g_pollingActive.load() || g_smartStatus.load() != nullptr || ports == 0) return false;
  uint8_t* block = static_cast<uint8_t*>(QALLOC(ports));
  if (block == nullptr) return false;
  std::atomic<uint8_t>* status = reinterpret_cast<std::atomic<uint8_t>*>(block);
  for (uint16_t i = 0; i < ports; ++i) new (block + i) std::atomic<uint8_t>(0);
  g_smartStatus.store(status);
  g_smartSize.store(ports);
  return true;
}

// One entry of the port map as a scan finds it.
struct FoundDevice {
  uint8_t device, portIndex, hbaPort;
};

// The map's room: ports times devices per port, fixed by the first scan. 0 when the memory is
// refused.
uint32_t mapRoomFor(uint32_t ports, uint32_t perPort) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_portMap == nullptr) {
    g_portMap = static_cast<uint8_t*>(QALLOC(ports * perPort * kEntryBytes));
    if (g_portMap == nullptr) return 0;
    g_mapRoom = ports * perPort;
    g_mapEntries = 0;
  }
  return g_mapRoom;
}

// Each port's devices, in port order, as many as the map has room for.
uint32_t findDevices(MportInterface& mport, uint32_t pi, uint32_t ports, uint32_t room, FoundDevice* found) {
  uint32_t written = 0;
  for (uint32_t p = 0; p < ports && written < room; ++p) {
    uint16_t bitmap = 0;
    if (mport.getPortDeviceMap(p, &bitmap) != 0) {
      QLOG(INFO, "scan() - getPortDeviceMap Failed");
      continue;
    }
    for (uint32_t device = 0; device < kDevicesPerMultiplier; ++device) {
      if ((bitmap & (1u << device)) == 0) continue;
      if (written == room) break;  // the map was sized at the first scan and never grows
      found[written].device = static_cast<uint8_t>(device);
      found[written].portIndex = static_cast<uint8_t>(p);
      found[written].hbaPort = static_cast<uint8_t>(hbaPortFromPi(pi, ports, p));
      ++written;
    }
  }
  return written;
}

// Rewrites the map in one piece, so that a reader sees either the old or the new map. False when
// the map was released while the requests were out; `changed` says whether any entry moved.
bool storeMap(const FoundDevice* found, uint32_t written, uint32_t ports, uint32_t& stored, bool& changed) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_portMap == nullptr) return false;
  written = written < g_mapRoom ? written : g_mapRoom;
  changed = written != g_mapEntries;
  for (uint32_t i = 0; i < written && !changed; ++i) {
    const uint8_t* entry = g_portMap + i * kEntryBytes;
    changed = le::get8(entry, kOffEntryDevice) != found[i].device ||
              le::get8(entry, kOffEntryPortIndex) != found[i].portIndex ||
              le::get8(entry, kOffEntryHbaPort) != found[i].hbaPort;
  }
  std::memset(g_portMap, 0, g_mapRoom * kEntryBytes);
  for (uint32_t i = 0; i < written; ++i) {
    uint8_t* entry = g_portMap + i * kEntryBytes;
    le::put8(entry, kOffEntryDevice, found[i].device);
    le::put8(entry, kOffEntryPortIndex, found[i].portIndex);
    le::put8(entry, kOffEntryHbaPort, found[i].hbaPort);
  }
  g_mapEntries = written;
  g_portCount.store(static_cast<uint16_t>(ports));
  stored = written;
  return true;
}

}  // namespace

MportInterface::MportInterface() {
  if (claimSmartBuffer()) {
    uint32_t count = 0;
    scan(&count);
    TimerProcSmartUpdate(nullptr, 0, 0, 0);
  }
  probeDriver();
}

MportInterface::~MportInterface() = default;

uint32_t MportInterface::probeDriver() {
  if (ReadContext::probed()) return 0;
  RequestBuffer buffer(kVersionSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), TRI_IOCTL_VERSION, 0, kVersionLength);
  uint32_t result = sendMiniport(buffer.get(), kVersionSize);
  g_driverLoaded.store(result == 0);
  if (result != 0) QLOG(WARNING, "DeviceIoControl failed TRI_IOCTL_VERSION. Driver not loaded.");
  if (result == 0) ReadContext::keepProbe();
  return result;
}

bool MportInterface::isDriverLoaded() const { return g_driverLoaded.load(); }

uint32_t MportInterface::GetAhciInfo(AhciInfo* info) {
  RequestBuffer buffer(kAhciSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_GET_SET_CAPABILITIES, 0, kCapabilityLength);
  putCapabilityBlock(buffer.get(), IOCTL_MP_GSC_SF_AHCI, 16);
  uint32_t result = sendMiniport(buffer.get(), kAhciSize);
  const uint8_t* data = nullptr;
  if (result == 0 && !capabilityData(buffer.get(), kAhciSize, 16, &data)) result = 1;
  if (result != 0) {
    QLOG(WARNING, "GetAhciInfo() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES");
    return result;
  }
  info->cap = le::get32(data, 0);
  info->ghc = le::get32(data, 4);
  info->is = le::get32(data, 8);
  info->pi = le::get32(data, 12);
  return 0;
}

uint32_t MportInterface::getPortDeviceMap(uint32_t portIndex, uint16_t* bitmap) {
  *bitmap = 0;
  RequestBuffer buffer(kPortMapSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_GET_PORT_DEVICE_MAP, portAddress(portIndex), kPortMapLength);
  uint32_t result = sendMiniport(buffer.get(), kPortMapSize);
  if (result != 0) {
    QLOG(INFO, "getPortDeviceMap() DeviceIoControl failed IOCTL_MP_GET_PORT_DEVICE_MAP");
    return result;
  }
  *bitmap = le::get16(buffer.get(), kOffPayload);
  return 0;
}

uint32_t MportInterface::getDeviceIdentifyData(int32_t deviceIndex, uint8_t* identify512) {
  uint32_t address = 0;
  if (!mapEntry(deviceIndex, &address, nullptr)) return 1;
  RequestBuffer buffer(kIdentifySize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_IDENTIFY, address, kIdentifyLength);
  uint32_t result = sendMiniport(buffer.get(), kIdentifySize);
  if (result != 0) {
    QLOG(WARNING, "getDeviceIdentifyData() DeviceIoControl failed IOCTL_MP_IDENTIFY");
    return result;
  }
  std::memcpy(identify512, buffer.get() + kOffPayload, kIdentifyLength);
  return 0;
}

uint32_t MportInterface::getDriveInfo(int32_t deviceIndex, DriveInfo* info) {
  if (info->size != sizeof(DriveInfo)) return 1;
  uint32_t address = 0;
  uint8_t hbaPort = 0;
  if (!mapEntry(deviceIndex, &address, &hbaPort)) return 1;
  constexpr uint32_t kSpeedDataLength = 6;
  RequestBuffer buffer(kDriveInfoSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_GET_SET_CAPABILITIES, address, kCapabilityLength);
  putCapabilityBlock(buffer.get(), IOCTL_MP_GSC_SF_SPEED, kSpeedDataLength);
  uint32_t result = sendMiniport(buffer.get(), kDriveInfoSize);
  const uint8_t* data = nullptr;
  if (result == 0 && !capabilityData(buffer.get(), kDriveInfoSize, kSpeedDataLength, &data)) result = 1;
  if (result != 0) {
    QLOG(WARNING, "getDriveInfo() DeviceIoControl failed IOCTL_MP_GSC_SF_SPEED");
    return result;
  }
  info->linkSpeed = le::get16(data, 0);
  info->hbaPort = hbaPort;
  return 0;
}

uint32_t MportInterface::getDeviceSmartThreshold(int32_t deviceIndex, uint8_t* exceeded) {
  *exceeded = 0;
  uint32_t address = 0;
  if (!mapEntry(deviceIndex, &address, nullptr, Entries::AnyRoom)) return 1;
  RequestBuffer buffer(kSmartStatusSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_GET_SMART_STATUS, address, kSmartStatusLength);
  uint32_t result = sendMiniport(buffer.get(), kSmartStatusSize);
  if (result != 0) {
    QLOG(WARNING, "getDeviceSmartThreshold() DeviceIoControl failed IOCTL_MP_GET_SMART_STATUS");
    return result;
  }
  *exceeded = le::get8(buffer.get(), kOffPayload) != 0 ? 1 : 0;
  return 0;
}

uint32_t MportInterface::getPortCaps(uint32_t* capabilities, uint32_t hbaPort) {
  uint32_t portIndex = indexOfHbaPort(hbaPort);
  constexpr uint32_t kCapsDataLength = 4;
  RequestBuffer buffer(kPortCapsSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_GET_SET_CAPABILITIES, portAddress(portIndex), kCapabilityLength);
  putCapabilityBlock(buffer.get(), IOCTL_MP_GSC_SF_PORT_CAPS, kCapsDataLength);
  uint32_t result = sendMiniport(buffer.get(), kPortCapsSize);
  const uint8_t* data = nullptr;
  if (result == 0 && !capabilityData(buffer.get(), kPortCapsSize, kCapsDataLength, &data)) result = 1;
  if (result != 0) {
    QLOG(WARNING, "getPortCaps() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES");
    return result;
  }
  *capabilities = le::get32(data, 0);
  return 0;
}

uint32_t MportInterface::readPci(uint16_t width, uint16_t configOffset, uint16_t* value) {
  RequestBuffer buffer(kReadPciSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_READ_PCI, 0, kReadPciLength);
  le::put16(buffer.get(), kOffPciConfigOffset, configOffset);
  le::put16(buffer.get(), kOffPciWidth, width);
  uint32_t result = sendMiniport(buffer.get(), kReadPciSize);
  if (result != 0) {
    QLOG(WARNING, "readPci() DeviceIoControl failed IOCTL_MP_READ_PCI");
    return result;
  }
  *value = le::get16(buffer.get(), kOffPciValue);
  return 0;
}

uint32_t MportInterface::sendPortCommand(uint32_t portIndex) {
  RequestBuffer buffer(kPortCommandSize);
  if (!buffer) return 1;
  putMiniportHeader(buffer.get(), IOCTL_MP_PORT_COMMAND, portIndex << 16, kCapabilityLength);
  putCapabilityBlock(buffer.get(), kSubFunctionPortCommand, 0);
  uint32_t result = sendMiniport(buffer.get(), kPortCommandSize);
  // The port command logs its failure under the capability query's text: that is the system's own
  // record, and the logs that consoles read rely on it.
  if (result != 0) QLOG(WARNING, "getPortCaps() DeviceIoControl failed IOCTL_MP_GET_SET_CAPABILITIES");
  // The port's device may have gone or come: no thread keeps showing the inventory from before.
  ReadContext::noteWrite();
  return result;
}

uint32_t MportInterface::getSmartData(uint32_t hbaPort, uint8_t* smart512, uint32_t* count) {
  DevIO io(false);
  if (io.isSimulator()) return 1;
  RequestBuffer buffer(kCsmiSize);
  if (!buffer) return 1;
  uint8_t* b = buffer.get();
  putHeader(b, kCsmiSignature, kCsmiTimeout, CC_CSMI_SAS_STP_PASSTHRU, 0, kCsmiLength);
  le::put8(b, kOffCsmiPhyId, static_cast<uint8_t>(hbaPort));
  le::put8(b, kOffCsmiPortId, 0);
  le::put8(b, kOffCsmiSasAddressPort, static_cast<uint8_t>(hbaPort));
  std::memcpy(b + kOffCsmiCommandFis, kSmartReadDataFis, sizeof(kSmartReadDataFis));
  le::put32(b, kOffCsmiFlags, kCsmiFlagsReadPio);
  le::put32(b, kOffCsmiDataLength, kSectorBytes);
  uint32_t bytesReturned = 0;
  uint32_t result =
      io.DeviceIoControl(IOCTL_SCSI_MINIPORT, b, kCsmiSize, b, kCsmiSize, &bytesReturned, nullptr, false, nullptr);
  if (result != 0) return result;
  uint32_t copied = bytesReturned < kSectorBytes ? bytesReturned : kSectorBytes;
  std::memcpy(smart512, b + kOffCsmiData, copied);
  *count = copied;
  return 0;
}

uint32_t MportInterface::getIdentifyDataByPath(const char* devicePath, uint8_t* identify512) {
  DevIO io(false);
  if (io.isSimulator() || devicePath == nullptr) return 1;
  RequestBuffer in(kDiskClassInSize);
  RequestBuffer out(kDiskClassOutSize);
  if (!in || !out) return 1;
  le::put8(in.get(), kOffDiskClassCommand, kAtaIdentifyDevice);
  uint32_t bytesReturned = 0;
  uint32_t result = io.DeviceIoControl(SMART_RCV_DRIVE_DATA, in.get(), kDiskClassInSize, out.get(), kDiskClassOutSize,
                                       &bytesReturned, nullptr, false, devicePath);
  if (result != 0) return result;
  std::memcpy(identify512, out.get() + kOffDiskClassData, kSectorBytes);
  return 0;
}

uint32_t MportInterface::scan(uint32_t* deviceCount) {
  *deviceCount = 0;
  if (ReadContext::scanned(deviceCount)) return 0;
  AhciInfo ahci{};
  uint32_t result = GetAhciInfo(&ahci);
  if (result != 0) return result;

  uint32_t ports = portCountOfCap(ahci.cap);
  uint32_t perPort = (ahci.cap & kCapPortMultiplier) != 0 ? kDevicesPerMultiplier : kDevicesPerPort;
  uint32_t room = mapRoomFor(ports, perPort);
  if (room == 0) return 1;

  // The requests go out without the lock. PI is taken from the one read above for all ports.
  FoundDevice found[kMaxPorts * kDevicesPerMultiplier];
  uint32_t written = findDevices(*this, ahci.pi, ports, room, found);
  bool changed = false;
  if (!storeMap(found, written, ports, *deviceCount, changed)) return 1;
  // Records are kept by device index: a map that changed names other devices by the same indexes.
  if (changed) ReadContext::noteMapChange();
  ReadContext::keepScan(*deviceCount);
  return 0;
}

uint32_t MportInterface::hbaPortOfIndex(uint32_t portIndex) {
  AhciInfo ahci{};
  if (GetAhciInfo(&ahci) != 0) return kNoPort;
  return hbaPortFromPi(ahci.pi, portCountOfCap(ahci.cap), portIndex);
}

uint32_t MportInterface::indexOfHbaPort(uint32_t hbaPort) {
  AhciInfo ahci{};
  if (GetAhciInfo(&ahci) != 0) return kNoPort;
  return indexFromPi(ahci.pi, portCountOfCap(ahci.cap), hbaPort);
}

uint16_t MportInterface::portCount() { return g_portCount.load(); }

void OS_WINAPI MportInterface::TimerProcSmartUpdate(void*, unsigned int, uintptr_t timerId, uint32_t time) {
  if (timerId != 0) {
    // Every run kills the timer that called it, here on the thread that owns it (the only one that
    // can). A timer that is no longer the armed one was left behind by a release on another thread:
    // its run does nothing at all, not even the driver probe.
    os::KillTimer(nullptr, timerId);
    uintptr_t expected = timerId;
    if (!g_timerId.compare_exchange_strong(expected, 0)) return;
  }
  MportInterface mi;
  uintptr_t armed = g_timerId.exchange(0);
  if (armed != 0) os::KillTimer(nullptr, armed);
  if (g_smartStatus.load() == nullptr) return;

  // Poll into a local copy and publish it under the lock, so that a release on another thread can
  // never leave this poll writing into a freed buffer.
  uint8_t polled[kMaxPorts] = {};
  uint32_t size = g_smartSize.load();
  uint32_t ports = g_portCount.load();
  uint32_t limit = ports < size ? ports : size;
  for (uint32_t i = 0; i < limit && i < sizeof(polled); ++i) {
    if (mi.getDeviceSmartThreshold(static_cast<int32_t>(i), &polled[i]) == 0) continue;
    polled[i] = 0;
    QLOG(WARNING, "TimerProcSmartUpdate() sendSmartStatusCmd failed on device %d.", static_cast<int>(i));
    QLOG(WARNING, "TimerProcSmartUpdate() Data regarding failure: timestamp=0x%x timer=0x%x", time,
         static_cast<unsigned>(g_timerId.load()));
  }
  // The next timer is armed under the lock too, so that a release on another thread comes either
  // before (nothing is armed) or after (it finds the timer to kill or to leave to this thread).
  std::lock_guard<std::mutex> hold(g_lock);
  std::atomic<uint8_t>* status = g_smartStatus.load();
  if (status == nullptr) return;
  uint32_t current = g_smartSize.load();
  for (uint32_t i = 0; i < current; ++i) status[i].store(i < limit ? polled[i] : 0);

  uintptr_t id = os::SetTimer(nullptr, 0, kSmartPollPeriodMs, &MportInterface::TimerProcSmartUpdate);
  g_timerId.store(id);
  if (id != 0) g_pollingActive.store(true);
}

uint32_t MportInterface::getSmartStatus(int32_t deviceIndex, uint8_t* status) {
  *status = 0;
  // Under the lock that the release frees the buffer under: read outside it, the buffer could go
  // between taking its address and reading the byte.
  std::lock_guard<std::mutex> hold(g_lock);
  std::atomic<uint8_t>* bytes = g_smartStatus.load();
  if (bytes == nullptr || deviceIndex < 0 || static_cast<uint32_t>(deviceIndex) >= g_smartSize.load()) return 0;
  *status = bytes[deviceIndex].load(std::memory_order_relaxed);
  return 0;
}

void MportInterface::releaseInterface() {
  std::lock_guard<std::mutex> hold(g_lock);
  uintptr_t armed = g_timerId.exchange(0);
  if (armed != 0 && !os::KillTimer(nullptr, armed)) {
    // Armed on another thread, which alone can kill it: it does at the timer's next run, which then
    // does nothing else. Until then the callback must stay loaded, whatever the process unloads.
    os::Module self = nullptr;
    os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExPin,
                           reinterpret_cast<const void*>(&MportInterface::TimerProcSmartUpdate), &self);
  }
  QFREE(g_portMap);
  g_portMap = nullptr;
  g_mapRoom = 0;
  g_mapEntries = 0;
  g_portCount.store(0);
  g_driverLoaded.store(false);
  std::atomic<uint8_t>* status = g_smartStatus.exchange(nullptr);
  g_smartSize.store(0);
  QFREE(status);
  g_pollingActive.store(false);
}

bool MportInterface::pollingActive() { return g_pollingActive.load(); }

uint32_t MportInterface::mapEntryCount() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_mapEntries;
}

uint32_t MportInterface::mapRoom() {
  std::lock_guard<std::mutex> hold(g_lock);
  return g_mapRoom;
}

bool MportInterface::copyMapEntry(uint32_t index, uint8_t entry[8]) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_portMap == nullptr || index >= g_mapEntries) return false;
  std::memcpy(entry, g_portMap + index * kEntryBytes, kEntryBytes);
  return true;
}
