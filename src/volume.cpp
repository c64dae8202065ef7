// Volume: reads of the driver's volume rows and volume configuration rows, the library's own volume
// name rules, and the per-volume action and option writes. Nothing is cached: every call asks the
// driver, because an index is only meaningful until the driver's configuration next changes.
#include "src/volume.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/array.h"
#include "src/caps.h"
#include "src/disks.h"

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

// ---- Claiming, pass-through and deletion ----------------------------------------------------------

namespace {

// The text of a serial: up to its first zero byte, at most the 16 bytes of a serial field.
size_t serialLength(const char* serial) {
  size_t n = 0;
  while (n < kSerialSize && serial[n] != '\0') ++n;
  return n;
}

bool sameSerial(const uint8_t* field, const char* serial) {
  const char* text = reinterpret_cast<const char*>(field);
  size_t length = serialLength(text);
  return length == serialLength(serial) && std::memcmp(text, serial, length) == 0;
}

bool writeDiskAction(DriverIO& driver, uint32_t disk, uint32_t action) {
  uint8_t word[4];
  le::put32(word, 0, action);
  return driver.SetField(word, RISM_DISK_TABLE_GROUP_NO, RISM_DISK_ACTION, disk, 0, 0, 0, sizeof(word));
}

// A serial field as a printable, terminated text.
struct SerialText {
  char text[kSerialSize + 1] = {};
  explicit SerialText(const uint8_t* field) { std::memcpy(text, field, kSerialSize); }
};

}  // namespace

uint32_t Volume::ClaimDisks(const uint8_t* selected, int32_t diskCount, const char* sourceSerial) {
  Disks disks;
  DriverIO& driver = io(disks.driverIo());
  int32_t driverDisks = disks.diskCount();
  int32_t n = diskCount < driverDisks ? diskCount : driverDisks;
  // An empty source serial means no source disk, not a disk whose serial is empty.
  bool haveSource = sourceSerial != nullptr && sourceSerial[0] != '\0';

  QLOG(INFO, "Set ClaimDevice action for selected disks");
  bool failed = false;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t action = DiskAction::None;
    if (selected != nullptr && selected[i] != 0) {
      uint8_t row[DiskRow::Size] = {};
      if (disks.getDiskRecord(row, static_cast<uint32_t>(i)) != 0) {
        failed = true;
        continue;
      }
      if ((le::get32(row, DiskRow::state) & DiskRow::StatePassThrough) == 0) {
        QLOG(ASSERT, "Disk selected is not a pass-thru! Disk #%d", i);
        failed = true;
        continue;
      }
      // The source disk keeps its data and its pass-through role: the creation copies from it.
      if (!haveSource || !sameSerial(row + DiskRow::serial, sourceSerial)) action = DiskAction::Claim;
    }
    // Once something failed no trigger follows, so nothing more is written; the selected disks
    // are still examined so that every bad one is logged.
    if (failed) continue;
    QLOG(INFO, "Record disk actions for selected disk");
    if (!writeDiskAction(driver, static_cast<uint32_t>(i), action)) {
      QLOG(ASSERT, "Failed to record disk actions to driver!");
      failed = true;
    }
  }
  if (failed) return 1;
  if (!disks.DoTrigger(IsmTrigger::DiskActions)) {
    QLOG(ASSERT, "Trigger for claiming disks failed");
    return 1;
  }
  return 0;
}

uint32_t Volume::CheckClaimedDisks(const uint8_t* selected, int32_t diskCount) {
  Disks disks;
  QLOG(INFO, "Check status of each disk");
  bool failed = false;
  for (int32_t i = 0; i < diskCount; ++i) {
    if (selected == nullptr || selected[i] == 0) continue;
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, static_cast<uint32_t>(i)) != 0) return 1;
    if (le::get32(row, DiskRow::claimResult) != 0) {
      QLOG(ASSERT, "Trigger successful, but failed to claim a disk #d");
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

uint32_t Volume::DeleteVolume(const char* name) {
  Disks disks;
  Array arrays;

  int32_t index = FindVolumeByName(name);
  uint8_t volume[VolumeRow::Size] = {};
  if (index == -1 || GetVolumeTable(volume, static_cast<uint32_t>(index)) != 0) {
    QLOG(ASSERT, "Failed to get the volume info");
    return 1;
  }

  // The members are collected before the deletion: afterwards the array, and with it the list of
  // its members, may be gone. They are found again by serial, because disk indexes may move.
  uint32_t result = 0;
  uint8_t* serials = nullptr;
  uint32_t room = 0, collected = 0;
  uint32_t arrayIndex = le::get32(volume, VolumeRow::arrayIndex);
  if (arrayIndex != kNoIndex) {
    uint8_t array[ArrayRow::Size] = {};
    bool haveRow = arrays.getArrayRecord(array, arrayIndex) == 0;
    int32_t count = disks.diskCount();
    uint64_t bytes = count > 0 ? uint64_t(count) * kSerialSize : 0;
    if (haveRow && bytes <= 0xFFFFFFFFu) serials = static_cast<uint8_t*>(QALLOC(static_cast<uint32_t>(bytes)));
    if (serials == nullptr) {
      QLOG(ASSERT, "Failed to allocate memory");
      result = 1;
    } else {
      room = static_cast<uint32_t>(count);
      uint32_t members = le::get32(array, ArrayRow::numMembers);
      for (uint32_t j = 0; j < members; ++j) {
        uint8_t member[ArrayMemberRow::Size] = {};
        if (arrays.getArrayDiskRecord(member, arrayIndex, j) != 0) {
          QLOG(WARNING, "Failed to get array disk table for #%d", static_cast<int32_t>(j));
          continue;
        }
        int32_t disk = disks.findDiskByName(reinterpret_cast<const char*>(member + ArrayMemberRow::serial));
        uint8_t row[DiskRow::Size] = {};
        // No row is asked for under an index that names no disk.
        uint32_t read = disk == -1 ? 1 : disks.getDiskRecord(row, static_cast<uint32_t>(disk));
        if (read != 0 || le::get32(row, DiskRow::busId) == DiskRow::NotPresentBusId) {
          QLOG(WARNING, "Failed to get disk table (%d, %d", static_cast<int32_t>(read), disk);
          continue;
        }
        if (collected < room) std::memcpy(serials + collected++ * kSerialSize, row + DiskRow::serial, kSerialSize);
      }
    }
  }

  if (SetVolumeAction(VolumeAction::Delete, static_cast<uint32_t>(index), true) != 0) {
    QLOG(ASSERT, "Failed to delete volume");
    QFREE(serials);
    return 1;
  }

  // Only disks that the deletion left in no array go back to pass-through; a member that could not
  // be handled keeps its role, and the deletion itself still counts as done.
  for (uint32_t k = 0; k < collected; ++k) {
    const uint8_t* serial = serials + k * kSerialSize;
    SerialText text(serial);
    int32_t disk = disks.findDiskByName(reinterpret_cast<const char*>(serial));
    if (disk == -1) {
      QLOG(ASSERT, "Bad disk index for %s", text.text);
      continue;
    }
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, static_cast<uint32_t>(disk)) != 0) {
      QLOG(ASSERT, "Failed to get disk table for %s", text.text);
      continue;
    }
    if (le::get32(row, DiskRow::arrayIndex) != kNoIndex) continue;
    if (disks.diskAction(DiskAction::PassThru, static_cast<uint32_t>(disk)) != 0) {
      QLOG(ASSERT, "Failed to mark disk as passthru");
    }
  }

  QFREE(serials);
  return result;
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
