// Volume: reads of the driver's volume rows and volume configuration rows, the library's own volume
// name rules, and the per-volume action and option writes. Nothing is cached: every call asks the
// driver, because an index is only meaningful until the driver's configuration next changes.
#include "src/volume.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "src/array.h"
#include "src/caps.h"

namespace {

// DriverIO keeps no state, so a Volume whose own instance could not be created talks through a
// stand-in rather than through a null pointer.
DriverIO& io(DriverIO* own) {
  static DriverIO standIn;
  return own != nullptr ? *own : standIn;
}

// Reads one whole row of a volume-indexed group into a zeroed buffer that carries its length.
bool readVolumeRow(DriverIO& driver, uint32_t group, uint8_t* buffer, uint32_t length, uint32_t index) {
  std::memset(buffer, 0, length);
  le::put32(buffer, 0, length);
  uint32_t bytesReturned = 0;
  return driver.GetGroup(buffer, group, index, 0, 0, 0, length, &bytesReturned);
}

}  // namespace

uint32_t Volume::GetVolumeTable(uint8_t* record, uint32_t index) {
  uint8_t row[VolumeRow::Size];
  if (!readVolumeRow(io(m_driverIo), RISM_VOLUME_TABLE_GROUP_NO, row, VolumeRow::Size, index)) {
    QLOG(WARNING, "Failed to get the volume table for the index requested %d", static_cast<int32_t>(index));
    return 1;
  }
  std::memcpy(record, row, VolumeRow::Size);
  normalizeSerial(record + VolumeRow::serial);
  return 0;
}

uint32_t Volume::GetVolumeCfgTable(uint8_t* record, uint32_t index) {
  uint8_t row[VolumeCfgRow::Size];
  if (!readVolumeRow(io(m_driverIo), RDEV_CFG_GROUP_NO, row, VolumeCfgRow::Size, index)) {
    QLOG(WARNING, "Failed to get the volume table for the index requested %d", static_cast<int32_t>(index));
    return 1;
  }
  std::memcpy(record, row, VolumeCfgRow::Size);
  return 0;
}

int32_t Volume::FindVolumeByName(const char* name) {
  if (name == nullptr) return -1;
  int32_t count = volumeCount();
  if (count < 1) return -1;
  uint8_t row[VolumeRow::Size];
  for (int32_t i = 0; i < count; ++i) {
    // A row that cannot be read ends the search: the rows after it are not trusted either.
    if (GetVolumeTable(row, static_cast<uint32_t>(i)) != 0) return -1;
    if (std::strncmp(reinterpret_cast<const char*>(row + VolumeRow::serial), name, kMaxVolumeName) == 0) return i;
    // Volumes may come and go while we search; the bound follows the driver.
    count = volumeCount();
  }
  return -1;
}

uint32_t Volume::GetVolumeSizeMB(uint32_t index) {
  uint8_t row[VolumeRow::Size];
  if (GetVolumeTable(row, index) != 0) return 0;
  uint32_t bytesPerBlock = le::get32(row, VolumeRow::bytesPerBlock);
  if (bytesPerBlock == 0 || bytesPerBlock > 1048576u) return 0;
  uint32_t blocksPerMb = 1048576u / bytesPerBlock;
  return le::get32(row, VolumeRow::totalDataBlocks) / blocksPerMb;
}

uint32_t Volume::GetVolumeAttributes(const char* name, uint32_t* strip, uint32_t* sizeMb, uint32_t* domains,
                                     uint32_t* raidLevel, uint32_t* members) {
  int32_t index = FindVolumeByName(name);
  if (index == -1) {
    QLOG(ASSERT, "Unable to find target volume");
    return 1;
  }
  uint8_t row[VolumeRow::Size];
  if (GetVolumeTable(row, static_cast<uint32_t>(index)) != 0) return 1;

  // An in-out value other than 0xFFFFFFFF is what the caller wants to keep.
  if (strip != nullptr && *strip == kNoIndex) *strip = le::get32(row, VolumeRow::blocksPerStrip);
  if (sizeMb != nullptr && *sizeMb == kNoIndex) *sizeMb = GetVolumeSizeMB(static_cast<uint32_t>(index));
  if (domains != nullptr && *domains == kNoIndex) *domains = le::get32(row, VolumeRow::numDomains);
  if (raidLevel != nullptr && *raidLevel == kNoIndex) *raidLevel = le::get32(row, VolumeRow::raidLevel);
  if (members != nullptr) *members = le::get32(row, VolumeRow::numMembers);
  return 0;
}

uint32_t Volume::GetVolumeRaidLevelBit(uint32_t index, uint32_t* levelBit, bool useDriverMax) {
  uint8_t row[VolumeRow::Size];
  if (GetVolumeTable(row, index) != 0) return 1;
  Caps caps;
  return caps.findLevelBit(le::get32(row, VolumeRow::raidLevel),
                           static_cast<int32_t>(le::get32(row, VolumeRow::numMembers)),
                           le::get32(row, VolumeRow::numDomains), levelBit, useDriverMax);
}

uint32_t Volume::CheckVolumeName(const char* name) {
  if (name == nullptr) return VolNameMissing;
  // Uniqueness comes first: an existing name is reported as such even when it breaks another rule.
  if (FindVolumeByName(name) != -1) return VolNameNotUnique;

  size_t length = std::strlen(name);
  if (length > kMaxVolumeName) return VolNameTooLong;
  if (length == 0) return VolNameEmpty;
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c > 0x7E || c == '\\') return VolNameIllegalChar;
  }
  // Spaces, all-digit names and names not starting with a letter are the driver's to judge.
  return VolOk;
}

uint32_t Volume::CheckVolumeModifiable(uint32_t newRaidLevel, uint32_t newStrip, const char* name) {
  int32_t index = FindVolumeByName(name);
  if (index == -1) {
    QLOG(ASSERT, "Unable to retrieve index to the volume name entered - %s", name != nullptr ? name : "");
    return 1;
  }
  uint8_t row[VolumeRow::Size];
  if (GetVolumeTable(row, static_cast<uint32_t>(index)) != 0) return 1;

  uint32_t strip = kNoIndex, sizeMb = kNoIndex, domains = kNoIndex, level = kNoIndex, members = 0;
  GetVolumeAttributes(name, &strip, &sizeMb, &domains, &level, &members);

  bool levelChange = newRaidLevel != kNoIndex && newRaidLevel != level;
  bool stripChange = newStrip != kNoIndex && newStrip != strip;
  if ((levelChange || stripChange) && le::get32(row, VolumeRow::volumeState) != 0) {
    QLOG(ASSERT, "Volume is not Normal - can't do RAID Level or Strip size migration with the volume.");
    return 1;
  }

  uint32_t arrayIndex = le::get32(row, VolumeRow::arrayIndex);
  Array array;
  uint8_t arrayRow[ArrayRow::Size] = {};
  if (array.getArrayRecord(arrayRow, arrayIndex) != 0) return 1;
  // A volume outside any array is never modifiable, whatever a driver answers for that index.
  if (arrayIndex == kNoIndex) return 1;
  if (le::get32(arrayRow, ArrayRow::state) != 0) {
    QLOG(ASSERT, "Volume is not Stable - can't do any modifications on this volume");
    return 1;
  }
  return 0;
}

uint32_t Volume::GetMigrationPercent(uint32_t index) {
  uint8_t value[4] = {};
  uint32_t bytesReturned = 0;
  if (!io(m_driverIo).GetField(value, RDEV_CFG_GROUP_NO, RDEV_CFG_SUMMARY_MIGR_PERCENT, index, 0, 0, 0, 4,
                               &bytesReturned)) {
    return 0xFFFFFFFFu;
  }
  return le::get32(value, 0);
}

bool Volume::GetDeviceInfoState(uint32_t index) {
  uint8_t row[DeviceInfoRow::Size];
  if (!readVolumeRow(io(m_driverIo), RDEV_DEVICE_INFO_GROUP_NO, row, DeviceInfoRow::Size, index)) return false;
  return (le::get32(row, DeviceInfoRow::devState) & 1u) != 0;
}

uint32_t Volume::SetVolumeAction(uint32_t action, uint32_t index, bool trigger) {
  int32_t count = volumeCount();
  if (count <= 0) return 0;

  // The driver carries out whatever the action fields hold, so every other row is set to 0.
  uint32_t result = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t value[4];
    le::put32(value, 0, static_cast<uint32_t>(i) == index ? action : 0);
    if (!io(m_driverIo).SetField(value, RISM_VOLUME_TABLE_GROUP_NO, RISM_VOLUME_ACTION, static_cast<uint32_t>(i), 0,
                                 0, 0, 4)) {
      result = 1;
    }
  }
  if (!trigger || result != 0) return result;
  return DoTrigger(IsmTrigger::VolumeActions) ? 0 : 1;
}

void Volume::SetVolumeOption(uint32_t index, uint32_t value) {
  uint8_t data[4];
  le::put32(data, 0, value);
  io(m_driverIo).SetField(data, RDEV_CFG_GROUP_NO, VOLUME_OPTION_FIELD, index, 0, 0, 0, 4);
}

const char* Volume::volumeResultName(uint32_t result) {
  static const char* const kNames[] = {
      "VolOk",           "VolNameEmpty",       "VolNameTooLong",   "VolNameIllegalChar",
      "VolNameNotUnique", "VolNameMissing",     "VolBadDiskSelection", "VolSourceDiskFailed",
      "VolClaimFailed",  "VolConfigRejected",  "VolSizeQueryFailed", "VolCommitFailed",
      "VolCleanupFailed", "VolNotFound",        "VolNotModifiable",  "VolDiskTooSmall",
  };
  if (result >= sizeof(kNames) / sizeof(kNames[0])) return "Unknown";
  return kNames[result];
}
