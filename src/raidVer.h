// RaidVer: the four version records (driver answers to version requests 1 and 2, the library's own,
// the controller preset) checked, overridden from the registry and combined into record 4. The check
// runs once per process; later objects copy the process-wide result.
#pragma once

#include <cstdint>

// VersionRecord: 26 bytes.
namespace VersionRecord {
constexpr uint32_t Size = 26;
constexpr uint32_t signature = 0;  // "$VER"
constexpr uint32_t recordVersion0 = 4;
constexpr uint32_t recordVersion1 = 5;
constexpr uint32_t versions = 6;  // 4 x u16
constexpr uint32_t length = 14;
constexpr uint32_t checksum = 15;
constexpr uint32_t levelMask = 16;     // u16
constexpr uint32_t stripMask = 18;     // u16
constexpr uint32_t maxMembers = 20;    // u16
constexpr uint32_t secondLimit = 22;   // u16
constexpr uint32_t volumesPerArray = 24;  // u8
constexpr uint32_t thirdLimit = 25;       // u8
constexpr uint32_t LimitsOffset = 20;
constexpr uint32_t LimitsSize = 6;
}  // namespace VersionRecord

// Version request buffer (35 bytes).
namespace VersionRequest {
constexpr uint32_t Size = 35;
constexpr uint32_t requestType = 0;
constexpr uint32_t recordLength = 4;
constexpr uint32_t record = 8;
}  // namespace VersionRequest

// PCI device ids of the controller models that have presets (made-up ids of this product line).
namespace ControllerId {
constexpr uint16_t Model1a = 0x5A10;
constexpr uint16_t Model1b = 0x5A11;
constexpr uint16_t Model2 = 0x5A20;
constexpr uint16_t Model3 = 0x5A30;
constexpr uint16_t Model4 = 0x5A40;
constexpr uint16_t Model5 = 0x5A50;
constexpr uint16_t Model6 = 0x5A60;
constexpr uint16_t Model7 = 0x5A70;
}  // namespace ControllerId

class RaidVer {
 public:
  static constexpr uint32_t kRecordCount = 5;

  RaidVer();

  // Record n (0 to 4), 26 bytes.
  const uint8_t* record(uint32_t number) const;
  // Maximum members of record 4 of a freshly constructed RaidVer.
  static uint32_t driverMaxMembers();
  static bool limitsAgree(const uint8_t* a, const uint8_t* b);

  // 0, 5 for a bad type, 13 without "$VER", or the system's last error.
  uint32_t requestVersion(uint32_t type, uint8_t* record);
  // 0 when the value exists, else the open's or the enumeration's error code.
  uint32_t readVersionOverride(const char* name, uint8_t* record);

  // The preset record for a PCI device id (the generic record with zero limits when unknown).
  static void presetRecord(uint16_t deviceId, uint8_t* record);
  // out = the capability record both a and b allow (out may be a or b); length and checksum zero.
  static void combine(const uint8_t* a, const uint8_t* b, uint8_t* out);

 private:
  void runCheck();

  uint8_t m_records[kRecordCount][VersionRecord::Size];
};
