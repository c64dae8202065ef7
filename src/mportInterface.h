// MportInterface: the miniport requests (SRB_IO_CONTROL envelope through IOCTL_SCSI_MINIPORT), the
// process-wide port map through which devices are addressed, and the SMART status polling.
//
// Every request builds its buffer, sends it through a local DevIO and releases it within the call.
// Results: 0 for success, non-zero (1, or DevIO's failure result) for failure.
#pragma once

#include <cstdint>

#include "platform/os.h"

// Miniport control codes ("KovarATA" signature) and the CSMI one ("CSMISAS").
constexpr uint32_t TRI_IOCTL_VERSION = 0x80000001;
constexpr uint32_t IOCTL_MP_GET_SET_CAPABILITIES = 0x80000A00;
constexpr uint32_t IOCTL_MP_IDENTIFY = 0x80000A01;
constexpr uint32_t IOCTL_MP_READ_PCI = 0x80000A02;
constexpr uint32_t IOCTL_MP_GET_PORT_DEVICE_MAP = 0x80000A04;
constexpr uint32_t IOCTL_MP_GET_SMART_STATUS = 0x80000A05;
constexpr uint32_t IOCTL_MP_PORT_COMMAND = 0x80000A07;
constexpr uint32_t CC_CSMI_SAS_STP_PASSTHRU = 25;
// Capability sub-functions.
constexpr uint32_t IOCTL_MP_GSC_SF_AHCI = 100;
constexpr uint32_t IOCTL_MP_GSC_SF_SPEED = 200;
constexpr uint32_t IOCTL_MP_GSC_SF_PORT_CAPS = 204;

// The first four AHCI host bus adapter registers.
struct AhciInfo {
  uint32_t cap;
  uint32_t ghc;
  uint32_t is;
  uint32_t pi;
};

// Per-device link information; size must be 12 on input.
struct DriveInfo {
  uint32_t size;
  uint32_t hbaPort;
  uint16_t linkSpeed;
  uint16_t reserved;
};

class MportInterface {
 public:
  // SMART set-up (once the port count is known), then probeDriver.
  MportInterface();
  ~MportInterface();
  MportInterface(const MportInterface&) = delete;
  MportInterface& operator=(const MportInterface&) = delete;

  uint32_t probeDriver();
  bool isDriverLoaded() const;

  uint32_t GetAhciInfo(AhciInfo* info);
  uint32_t getPortDeviceMap(uint32_t portIndex, uint16_t* bitmap);
  uint32_t getDeviceIdentifyData(int32_t deviceIndex, uint8_t* identify512);
  uint32_t getDriveInfo(int32_t deviceIndex, DriveInfo* info);
  uint32_t getDeviceSmartThreshold(int32_t deviceIndex, uint8_t* exceeded);
  uint32_t getPortCaps(uint32_t* capabilities, uint32_t hbaPort);
  uint32_t readPci(uint16_t width, uint16_t configOffset, uint16_t* value);
  uint32_t sendPortCommand(uint32_t portIndex);
  uint32_t getSmartData(uint32_t hbaPort, uint8_t* smart512, uint32_t* count);
  uint32_t getIdentifyDataByPath(const char* devicePath, uint8_t* identify512);

  // Rebuilds the port map; *deviceCount receives the number of entries. Within a read context the
  // driver is probed and the ports are scanned once: later probes and scans give the first answers.
  uint32_t scan(uint32_t* deviceCount);
  // Port index -> HBA port number (bit position in PI), 0xFF when none; and the inverse.
  uint32_t hbaPortOfIndex(uint32_t portIndex);
  uint32_t indexOfHbaPort(uint32_t hbaPort);

  // The number of ports the controller supports, as the last scan found it (0 before any).
  static uint16_t portCount();

  // SMART polling: the timer callback (also called directly by the set-up with four zeros), the
  // polled status byte of a device index (0 when unknown; result always 0), and the release of the
  // whole miniport state when the last inventory object goes.
  static void OS_WINAPI TimerProcSmartUpdate(void* window, unsigned int message, uintptr_t timerId, uint32_t time);
  static uint32_t getSmartStatus(int32_t deviceIndex, uint8_t* status);
  static void releaseInterface();
  static bool pollingActive();

  // The process-wide state as it stands, for diagnostics and tests: entries the last scan wrote,
  // the room of the map, a copy of one 8-byte entry (false when there is none).
  static uint32_t mapEntryCount();
  static uint32_t mapRoom();
  static bool copyMapEntry(uint32_t index, uint8_t entry[8]);
};
