// Mport: the library's view of the SATA devices and ports behind the miniport. Device records are
// rebuilt from fresh miniport requests on demand; only the port map lives between calls.
#pragma once

#include <atomic>
#include <cstdint>

#include "src/devIo.h"
#include "src/mportInterface.h"

struct MportDeviceRecord {
  char model[41];
  char serialNumber[21];
  char altSerialNumber[21];
  char firmware[9];
  uint32_t smartThresholdExceeded;
  uint32_t capacityMB;
  uint32_t linkSpeed;
  uint32_t hbaPort;
  uint32_t isAtapi;
  uint32_t ncqSupported;
  uint32_t queueDepth;
  char physicalDrivePath[21];
  uint8_t smartData[512];
};

// The controller's PCI identity, read word by word from its configuration space.
struct PciInfo {
  uint16_t vendorId;           // offset 0
  uint16_t deviceId;           // offset 2
  uint16_t classWord;          // offset 10: sub class low byte, class high byte
  uint16_t subsystemId;        // offset 46
  uint16_t subsystemVendorId;  // offset 44
  uint16_t revisionWord;       // offset 8: revision id low byte
};

struct PortInfo {
  uint32_t portCount;  // set bits of PI
  uint32_t pi;
  uint8_t enclosureManagement;  // CAP bit 6
};

// 12 bytes: 0 cap bit 21, 1 device present, 2..5 cap bits 17..20, 8..11 the port's device address.
struct PortCapsRecord {
  uint8_t bytes[12];
};

// No device: the finders' -1, and getDeviceAddress's.
constexpr uint32_t kNoDeviceAddress = 0xFFFFFFFFu;

class Mport {
 public:
  // The read context under its former name: within it the inventory scans once and a device
  // record (with its identify data) built once is handed out again; a record that failed is tried
  // again.
  typedef ReadContext::Scope CallScope;

  Mport();
  ~Mport();
  Mport(const Mport&) = delete;
  Mport& operator=(const Mport&) = delete;

  uint32_t rescan();
  bool isDriverLoaded();
  uint32_t deviceCount() const { return m_deviceCount.load(); }

  // 0 on success, 1 on failure.
  uint32_t getDeviceRecord(MportDeviceRecord* record, int32_t deviceIndex);
  // Device index or -1. A device address holds the HBA port in bits 24 to 31 and, as the SCSI
  // target in bits 8 to 15, the device number on the port; the number is compared only where
  // several devices share the port (a port multiplier), so 0 serves for a device alone on its port.
  int32_t findDeviceByAddress(uint32_t deviceAddress);
  // The disk that goes by the name: its serial, or for a disk without one its alternative serial
  // (an ATAPI device by its serial); an empty name finds none.
  int32_t findDeviceBySerial(const char* serial);
  int32_t findDeviceByAltSerial(const char* altSerial);
  // The name a device goes by: an ATAPI device, and a disk whose identify data holds no serial
  // (some CompactFlash cards and bridges), by its alternative serial; every other disk by its serial.
  static const char* nameOf(const MportDeviceRecord& record);
  static bool namedByAltSerial(const MportDeviceRecord& record);
  // The device address (HBA port << 24 | device number << 8) of the device with that serial, or
  // kNoDeviceAddress.
  uint32_t getDeviceAddress(const char* serial);

  uint32_t getPciInfo(PciInfo* info);
  uint32_t getPortInfo(PortInfo* info);
  uint32_t getPortCapsRecord(PortCapsRecord* record, uint32_t hbaPort);
  uint32_t getDeviceIdentifyData(int32_t deviceIndex, uint8_t* identify512);
  uint32_t sendPortCommand(uint32_t portIndex);
  // The port index (rank among the implemented ports) of an HBA port number; 0xFF when none.
  uint32_t indexOfHbaPort(uint32_t hbaPort);

  uint32_t getSataCrc();
  uint32_t getSataStateCrc();

  static long objectCount();

 private:
  uint32_t sataChecksum(bool withSmartState);
  const MportDeviceRecord* walkRecord(int32_t deviceIndex, MportDeviceRecord* scratch);
  // The read context's index of the devices for the finders (*built: the devices it holds), or null.
  const uint8_t* deviceKeys(uint32_t* built);
  // getDeviceRecord's steps: the drive information and identify data, and the physical drive.
  bool readDeviceRows(int32_t deviceIndex, DriveInfo& drive, uint8_t* identify);
  void findPhysicalDrive(MportDeviceRecord& r, const uint8_t* identify);

  MportInterface m_interface;
  std::atomic<uint32_t> m_deviceCount;
};
