/*
 * Works out which RAID limits the drivers, the controller and the library all accept. The first
 * RaidVer built in the process runs the check: it fills the library and controller records, asks
 * the driver for two more, lets registry values replace them, then folds the four into a combined
 * record. The result goes to process-wide storage, from which later objects copy instead of asking
 * again. The controller preset has to exist before the driver answers are judged, because short
 * answers are completed from it.
 */
#include "src/raidVer.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "Shared/registryFuncs.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "src/mport.h"

namespace {

namespace VR = VersionRecord;

// Indexes into the record arrays. The driver entries sit one below their request type, so the
// answer to request 1 lands in record 0.
enum RecordNumber : uint32_t { DriverType1 = 0, DriverType2 = 1, Library = 2, Controller = 3, Combined = 4 };

constexpr uint32_t kBadRequestType = 5;
constexpr uint32_t kNoSignature = 13;
constexpr uint32_t kGenFailure = 31;  // ERROR_GEN_FAILURE
constexpr uint32_t kValueNameCapacity = 260;

// Process-wide result of the one check; written once at the end of the check.
bool g_checkDone = false;
uint32_t g_versionStatus = 1;
uint8_t g_records[RaidVer::kRecordCount][VR::Size];

// The members from maxMembers on land in record bytes 20 to 25, the block limitsAgree compares and
// presetRecord clears; levelMask lies outside it, at byte 16.
struct Limits {
  uint16_t levelMask;
  uint16_t maxMembers;
  uint16_t secondLimit;
  uint8_t volumesPerArray;
  uint8_t thirdLimit;
};

// Writes neither signature nor checksum, so both stay zero; the strip mask is the same 126 in each
// record built here.
void fillRecord(uint8_t* record, uint8_t version0, uint8_t version1, const uint16_t versions[4], const Limits& limits) {
  std::memset(record, 0, VR::Size);
  le::put8(record, VR::recordVersion0, version0);
  le::put8(record, VR::recordVersion1, version1);
  for (uint32_t i = 0; i < 4; ++i) {
    // Most significant number first, each number itself little-endian like every field.
    le::put16(record, VR::versions + 2 * i, versions[i]);
  }
  le::put8(record, VR::length, VR::Size);
  le::put16(record, VR::levelMask, limits.levelMask);
  le::put16(record, VR::stripMask, 126);
  le::put16(record, VR::maxMembers, limits.maxMembers);
  le::put16(record, VR::secondLimit, limits.secondLimit);
  le::put8(record, VR::volumesPerArray, limits.volumesPerArray);
  le::put8(record, VR::thirdLimit, limits.thirdLimit);
}

void libraryRecord(uint8_t* record) {
  const uint16_t versions[4] = {7, 0, 0, 1012};
  // Each number takes two bytes, low byte first: 1012 is 0x03F4 and is stored as F4 03.
  fillRecord(record, 2, 1, versions, Limits{0x37, 6, 6, 2, 4});
}

// Stands in for a record that is missing or fails its checks: RAID 0 only, two members.
void genericRecord(uint8_t* record) {
  const uint16_t versions[4] = {0, 0, 0, 0};
  // Version bytes 1 and 0xFF are the mark isNoDataRecord looks for. Once combined, this record
  // pulls the result down to level mask bit 0 and at most two members, whatever the others allow.
  fillRecord(record, 1, 0xFF, versions, Limits{1, 2, 2, 1, 4});
}

uint32_t lastErrorOr(uint32_t fallback) {
  uint32_t error = os::GetLastError();
  // A failure must never read as success, even when the system left no error code behind.
  return error != 0 ? error : fallback;
}

// The length usually comes from the record itself and can be as high as 255, so the loop also
// stops at the record's 26 bytes.
uint32_t byteSum(const uint8_t* record, uint32_t length) {
  uint32_t sum = 0;
  for (uint32_t i = 0; i < length && i < VR::Size; ++i) sum += record[i];
  return sum & 0xFF;
}

// Picks the byte that brings the sum to zero modulo 256: if the other bytes sum to 0x34, it stores
// 0xCC. The old checksum is cleared first so that it does not count, and the length byte must be
// final before the call because it is part of the sum.
void recomputeChecksum(uint8_t* record) {
  le::put8(record, VR::checksum, 0);
  le::put8(record, VR::checksum, static_cast<uint8_t>(0x100 - byteSum(record, VR::Size)));
  if (byteSum(record, le::get8(record, VR::length)) != 0) QLOG(ASSERT, "Calculated checksum is invalid");
}

bool isNoDataRecord(const uint8_t* record) {
  return le::get8(record, VR::recordVersion0) == 1 && le::get8(record, VR::recordVersion1) == 0xFF;
}

// Keeps a driver answer that arrived, carries data and sums to zero; a short one is completed from
// the controller preset. Anything else gives way to the generic record.
void acceptDriverRecord(uint8_t* record, uint32_t requestResult, const uint8_t* preset) {
  uint32_t length = le::get8(record, VR::length);
  bool kept = requestResult == 0 && !isNoDataRecord(record) && byteSum(record, length) == 0;
  if (!kept) {
    genericRecord(record);
    return;
  }
  if (length < VR::Size) {
    // With a length of 20, bytes 0 to 19 stay the driver's and bytes 20 to 25, the limits, come
    // from the preset. The added bytes and the new length change the sum, hence the new checksum.
    std::memcpy(record + length, preset + length, VR::Size - length);
    le::put8(record, VR::length, VR::Size);
    recomputeChecksum(record);
  }
}

uint16_t min16(uint16_t a, uint16_t b) { return a < b ? a : b; }

}  // namespace

RaidVer::RaidVer() {
  std::memset(m_records, 0, sizeof(m_records));
  if (!g_checkDone) {
    runCheck();
    return;
  }
  if (g_versionStatus != 0) {
    QLOG(ASSERT, "Version status is !0");
    return;
  }
  std::memcpy(m_records, g_records, sizeof(m_records));
}

// Overrides are read after the driver answers have been judged, so they skip the checksum test,
// and before combining, so they shape the result.
void RaidVer::runCheck() {
  libraryRecord(m_records[Library]);
  {
    Mport inventory;
    PciInfo pci = {};
    // An unreadable controller counts as an unknown one: no members, no volumes.
    presetRecord(inventory.getPciInfo(&pci) == 0 ? pci.deviceId : 0, m_records[Controller]);
  }

  uint32_t result = requestVersion(1, m_records[DriverType1]);
  acceptDriverRecord(m_records[DriverType1], result, m_records[Controller]);
  result = requestVersion(2, m_records[DriverType2]);
  acceptDriverRecord(m_records[DriverType2], result, m_records[Controller]);

  // An administrator's record is taken as it stands.
  readVersionOverride("OV", m_records[DriverType1]);
  // The return value can be ignored: when the value is missing, the record keeps what it held.
  readVersionOverride("DV", m_records[DriverType2]);
  readVersionOverride("HV", m_records[Controller]);
  readVersionOverride("AV", m_records[Library]);

  uint8_t* combined = m_records[Combined];
  // Combining a record with itself seeds the result: masks and limits carry over, while signature
  // and versions become zero.
  combine(m_records[DriverType1], m_records[DriverType1], combined);
  combine(combined, m_records[DriverType2], combined);
  combine(combined, m_records[Controller], combined);
  combine(combined, m_records[Library], combined);
  // combine leaves length and checksum at zero, so they are set here; the checksum is a fixed
  // 0xFF, not a computed sum.
  le::put8(combined, VR::length, VR::Size);
  le::put8(combined, VR::checksum, 0xFF);

  std::memcpy(g_records, m_records, sizeof(g_records));
  g_versionStatus = 0;
  g_checkDone = true;
}

const uint8_t* RaidVer::record(uint32_t number) const { return number < kRecordCount ? m_records[number] : nullptr; }

// The temporary object runs the whole check if none has run yet; otherwise it costs a copy of the
// records.
uint32_t RaidVer::driverMaxMembers() {
  RaidVer fresh;
  return le::get16(fresh.record(Combined), VR::maxMembers);
}

bool RaidVer::limitsAgree(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a + VR::LimitsOffset, b + VR::LimitsOffset, VR::LimitsSize) == 0;
}

// Masks are ANDed and limits take the smaller value: level masks 0x17 and 0x37 give 0x17, member
// counts 4 and 6 give 4. The result is built locally because out may be one of the inputs.
void RaidVer::combine(const uint8_t* a, const uint8_t* b, uint8_t* out) {
  uint8_t result[VR::Size] = {};
  le::put16(result, VR::levelMask, le::get16(a, VR::levelMask) & le::get16(b, VR::levelMask));
  le::put16(result, VR::stripMask, le::get16(a, VR::stripMask) & le::get16(b, VR::stripMask));
  // Member counts travel in 16 bits but only the low 8 bits of the smaller one are kept.
  le::put16(result, VR::maxMembers, min16(le::get16(a, VR::maxMembers), le::get16(b, VR::maxMembers)) & 0xFF);
  le::put16(result, VR::secondLimit, min16(le::get16(a, VR::secondLimit), le::get16(b, VR::secondLimit)) & 0xFF);
  uint8_t volumesA = le::get8(a, VR::volumesPerArray);
  uint8_t volumesB = le::get8(b, VR::volumesPerArray);
  le::put8(result, VR::volumesPerArray, volumesA < volumesB ? volumesA : volumesB);
  uint8_t thirdA = le::get8(a, VR::thirdLimit);
  uint8_t thirdB = le::get8(b, VR::thirdLimit);
  le::put8(result, VR::thirdLimit, thirdA < thirdB ? thirdA : thirdB);
  std::memcpy(out, result, VR::Size);
}

// One buffer serves as request and answer, with the record starting at byte 8. A failed request
// leaves the caller's record untouched, while an answer without the signature leaves it zeroed.
uint32_t RaidVer::requestVersion(uint32_t type, uint8_t* record) {
  if (type != 1 && type != 2) return kBadRequestType;
  uint8_t* buffer = static_cast<uint8_t*>(QALLOC(VersionRequest::Size));
  if (buffer == nullptr) return lastErrorOr(os::kErrorNotEnoughMemory);
  le::put32(buffer, VersionRequest::requestType, type);
  le::put32(buffer, VersionRequest::recordLength, VR::Size);

  uint32_t result = 0;
  {
    DevIO devio(false);
    uint32_t bytesReturned = 0;
    if (devio.DeviceIoControl(IOCTL_ISM_VERSION, buffer, VersionRequest::Size, buffer, VersionRequest::Size,
                              &bytesReturned, nullptr, false, nullptr) != 0) {
      QLOG(ASSERT, "version ioctl failed");
      result = lastErrorOr(kGenFailure);
    }
  }
  if (result == 0) {
    std::memcpy(record, buffer + VersionRequest::record, VR::Size);
    if (std::memcmp(record, "$VER", 4) != 0) {
      std::memset(record, 0, VR::Size);
      result = kNoSignature;
    }
  }
  QFREE(buffer);
  return result;
}

// Walks the values of the settings key until one matches the name exactly, case included. Each
// value is read twice, first for its size and then for its data.
uint32_t RaidVer::readVersionOverride(const char* name, uint8_t* record) {
  os::RegKey key = nullptr;
  long opened = openRegistryKey(os::kHkeyLocalMachine, kSettingsKeyPath, 0, os::kKeyRead, &key);
  if (opened != 0) return static_cast<uint32_t>(opened);

  uint32_t result = os::kErrorNoMoreItems;
  bool found = false;
  for (uint32_t index = 0; !found; ++index) {
    char valueName[kValueNameCapacity] = {};
    uint32_t nameLength = kValueNameCapacity;
    uint32_t type = 0;
    uint32_t dataLength = 0;
    long rc = os::RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, nullptr, &dataLength);
    if (rc != 0) {
      result = static_cast<uint32_t>(rc);
      break;
    }
    // The extra byte keeps the request above zero for an empty value.
    uint8_t* data = static_cast<uint8_t*>(QALLOC(dataLength + 1));
    if (data == nullptr) {
      result = lastErrorOr(os::kErrorNotEnoughMemory);
      break;
    }
    // The first call replaced the capacity with the name's length, which excludes the terminator;
    // without this reset the second call would find the buffer too small.
    nameLength = kValueNameCapacity;
    rc = os::RegEnumValueA(key, index, valueName, &nameLength, nullptr, &type, data, &dataLength);
    if (rc != 0) {
      result = static_cast<uint32_t>(rc);
      QFREE(data);
      break;
    }
    if (std::strcmp(valueName, name) == 0) {
      std::memset(record, 0, VR::Size);
      // Longer data is cut at 26 bytes and shorter data stays zero-padded. A 10-byte value
      // therefore has zero masks and limits, which combining carries into the final record.
      std::memcpy(record, data, dataLength < VR::Size ? dataLength : VR::Size);
      found = true;
      result = 0;
    }
    QFREE(data);
  }
  os::RegCloseKey(key);
  return result;
}

namespace {

// The limits each controller model is preset with (record version 2.1, versions 0.0.0.0).
struct ModelPreset {
  uint16_t deviceId;
  Limits limits;
};

// Values follow the order of Limits: Model5 has level mask 23, 6 members, second limit 6, 2
// volumes per array and third limit 4.
const ModelPreset kModelPresets[] = {
    {ControllerId::Model1a, {3, 2, 2, 1, 2}},  {ControllerId::Model1b, {3, 2, 2, 1, 2}},
    {ControllerId::Model2, {3, 2, 4, 2, 4}},   {ControllerId::Model3, {23, 4, 4, 2, 4}},
    {ControllerId::Model4, {3, 2, 2, 2, 2}},   {ControllerId::Model5, {23, 6, 6, 2, 4}},
    {ControllerId::Model6, {23, 4, 6, 2, 4}},  {ControllerId::Model7, {35, 2, 2, 2, 2}},
};

}  // namespace

// Device id 0, passed when the controller could not be read, matches no entry and takes the
// unknown-model path.
void RaidVer::presetRecord(uint16_t deviceId, uint8_t* record) {
  const uint16_t versions[4] = {0, 0, 0, 0};
  for (const ModelPreset& preset : kModelPresets) {
    if (preset.deviceId == deviceId) {
      fillRecord(record, 2, 1, versions, preset.limits);
      return;
    }
  }
  genericRecord(record);
  // Clears bytes 20 to 25 only, so the level and strip masks of the generic record remain. Since
  // combine takes the smaller limit, the combined record then allows no members unless an override
  // replaces this one.
  std::memset(record + VR::LimitsOffset, 0, VR::LimitsSize);
}
