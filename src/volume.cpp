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
#include "src/readContext.h"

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
  // The read context keeps the row as handed out, serial normalised.
  if (const uint8_t* kept = ReadContext::row(ReadContext::VolumeRows, index, 0, VolumeRow::Size)) {
    std::memcpy(record, kept, VolumeRow::Size);
    return 0;
  }
  uint8_t row[VolumeRow::Size];
  if (ReadContext::rowFailed(ReadContext::VolumeRows, index, 0) ||
      !readVolumeRow(io(m_driverIo), RISM_VOLUME_TABLE_GROUP_NO, row, VolumeRow::Size, index)) {
    QLOG(WARNING, "Failed to get the volume table for the index requested %d", static_cast<int32_t>(index));
    ReadContext::keepRowFailure(ReadContext::VolumeRows, index, 0);
    return 1;
  }
  std::memcpy(record, row, VolumeRow::Size);
  normalizeSerial(record + VolumeRow::serial);
  ReadContext::keepRow(ReadContext::VolumeRows, index, 0, record, VolumeRow::Size);
  return 0;
}

uint32_t Volume::GetVolumeCfgTable(uint8_t* record, uint32_t index) {
  if (const uint8_t* kept = ReadContext::row(ReadContext::VolumeCfgRows, index, 0, VolumeCfgRow::Size)) {
    std::memcpy(record, kept, VolumeCfgRow::Size);
    return 0;
  }
  uint8_t row[VolumeCfgRow::Size];
  if (ReadContext::rowFailed(ReadContext::VolumeCfgRows, index, 0) ||
      !readVolumeRow(io(m_driverIo), RDEV_CFG_GROUP_NO, row, VolumeCfgRow::Size, index)) {
    QLOG(WARNING, "Failed to get the volume table for the index requested %d", static_cast<int32_t>(index));
    ReadContext::keepRowFailure(ReadContext::VolumeCfgRows, index, 0);
    return 1;
  }
  std::memcpy(record, row, VolumeCfgRow::Size);
  ReadContext::keepRow(ReadContext::VolumeCfgRows, index, 0, record, VolumeCfgRow::Size);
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
      // "#d" without its "%": the system's own record, written as it has always been written.
      QLOG(ASSERT, "Trigger successful, but failed to claim a disk #d");
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

namespace {

// The serials of an array's present members, in a block with room for every disk (QFREE it). A
// member whose row cannot be read, or that sits on no port, is left out. False when there is no
// block: the array row cannot be read, or the memory is refused.
bool collectMemberSerials(Array& arrays, Disks& disks, uint32_t arrayIndex, uint8_t*& serials, uint32_t& collected) {
  uint8_t array[ArrayRow::Size] = {};
  bool haveRow = arrays.getArrayRecord(array, arrayIndex) == 0;
  int32_t count = disks.diskCount();
  uint64_t bytes = count > 0 ? uint64_t(count) * kSerialSize : 0;
  if (haveRow && bytes <= 0xFFFFFFFFu) serials = static_cast<uint8_t*>(QALLOC(static_cast<uint32_t>(bytes)));
  if (serials == nullptr) {
    QLOG(ASSERT, "Failed to allocate memory");
    return false;
  }
  uint32_t room = static_cast<uint32_t>(count);
  uint32_t members = le::get32(array, ArrayRow::numMembers);
  for (uint32_t j = 0; j < members; ++j) {
    uint8_t member[ArrayMemberRow::Size] = {};
    if (arrays.getArrayDiskRecord(member, arrayIndex, j) != 0) {
      QLOG(WARNING, "Failed to get array disk table for #%d", static_cast<int32_t>(j));
      continue;
    }
    // A full 16-byte serial has no terminator of its own; the name is looked up as text too.
    SerialText memberSerial(member + ArrayMemberRow::serial);
    int32_t disk = disks.findDiskToChange(memberSerial.text);
    uint8_t row[DiskRow::Size] = {};
    // No row is asked for under an index that names no disk.
    uint32_t read = disk == -1 ? 1 : disks.getDiskRecord(row, static_cast<uint32_t>(disk));
    if (read != 0 || le::get32(row, DiskRow::busId) == DiskRow::NotPresentBusId) {
      QLOG(WARNING, "Failed to get disk table (%d, %d", static_cast<int32_t>(read), disk);
      continue;
    }
    if (collected < room) std::memcpy(serials + collected++ * kSerialSize, row + DiskRow::serial, kSerialSize);
  }
  return true;
}

// Only disks that the deletion left in no array go back to pass-through; a member that could not
// be handled keeps its role.
void returnToPassThrough(Disks& disks, const uint8_t* serials, uint32_t collected) {
  for (uint32_t k = 0; k < collected; ++k) {
    SerialText text(serials + k * kSerialSize);
    int32_t disk = disks.findDiskToChange(text.text);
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
}

}  // namespace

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
  uint32_t collected = 0;
  uint32_t arrayIndex = le::get32(volume, VolumeRow::arrayIndex);
  if (arrayIndex != kNoIndex && !collectMemberSerials(arrays, disks, arrayIndex, serials, collected)) result = 1;

  if (SetVolumeAction(VolumeAction::Delete, static_cast<uint32_t>(index), true) != 0) {
    QLOG(ASSERT, "Failed to delete volume");
    QFREE(serials);
    return 1;
  }
  // A member left as it was does not undo the deletion, which still counts as done.
  returnToPassThrough(disks, serials, collected);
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

// ---- Creation and modification ----------------------------------------------------------------
//
// Both describe the volume after the change to the driver through system-wide fields (check boxes,
// the array selection, the source disk and the new-volume record) and commit them with a parse
// trigger and a commit trigger, so the order of the writes below is the driver's contract.

namespace {

uint32_t countSelected(const uint8_t* selected, uint32_t diskCount) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < diskCount; ++i) n += selected[i] != 0 ? 1 : 0;
  return n;
}

// Some selected disk lies below the second disk (always so, with a selection, when there is none).
bool selectedBelow(const uint8_t* selected, uint32_t diskCount, uint32_t secondDisk) {
  for (uint32_t i = 0; i < diskCount; ++i) {
    if (selected[i] != 0 && i < secondDisk) return true;
  }
  return false;
}

void putName16(uint8_t* field, const char* name) {
  std::memset(field, 0, kSerialSize);
  size_t length = std::strlen(name);
  std::memcpy(field, name, length < kSerialSize ? length : kSerialSize);
}

// The new-volume record that describes a creation or a change to the driver.
struct NewVolumeFields {
  const char* name;
  uint32_t sizeMb, strip, raidLevel, members, domains, option;
};

void fillNewVolumeRecord(uint8_t* block, const NewVolumeFields& f) {
  std::memset(block, 0, NewVolumeRecord::Size);
  le::put32(block, NewVolumeRecord::recordLength, NewVolumeRecord::Size);
  putName16(block + NewVolumeRecord::serial, f.name);
  le::put32(block, NewVolumeRecord::dataMb, f.sizeMb);
  le::put32(block, NewVolumeRecord::stripKb, f.strip);
  le::put32(block, NewVolumeRecord::raidLevel, f.raidLevel);
  le::put32(block, NewVolumeRecord::numMembers, f.members);
  le::put32(block, NewVolumeRecord::numDomains, f.domains);
  le::put32(block, NewVolumeRecord::optionWord, f.option);
}

bool selectArrayLogged(DriverIO& driver, uint32_t arrayIndex) {
  uint8_t word[4];
  le::put32(word, 0, arrayIndex);
  if (driver.SetField(word, RISM_CFG_GROUP_NO, RISM_CFG_SELECT_ARRAY, 0, 0, 0, 0, 4)) return true;
  QLOG(ASSERT, "Failed to select array! #%d", static_cast<int32_t>(arrayIndex));
  return false;
}

// The driver's error message of a config record, zero-terminated.
struct ErrorMessage {
  char text[CfgRecord::ErrMsgSize + 1] = {};
  explicit ErrorMessage(const uint8_t* config) { std::memcpy(text, config + CfgRecord::errMsg, CfgRecord::ErrMsgSize); }
};

// Either every selected disk is a pass-through disk (a new array) or every one is a member of the
// same array (a volume on its free space).
uint32_t checkCreationSelection(const uint8_t* selected, uint32_t diskCount, bool* newArray) {
  Disks disks;
  bool sawMember = false, sawOther = false, scanFailed = false;
  uint32_t selectionArray = kNoIndex;
  for (uint32_t i = 0; i < diskCount; ++i) {
    if (selected[i] == 0) continue;
    uint32_t a = kNoIndex;
    if (disks.findArrayOfDisk(i, &a)) {
      if (!sawMember) {
        selectionArray = a;
      } else if (a != selectionArray) {
        QLOG(ASSERT, "More than 1 disk selected by user does not exist in the same array");
        return VolBadDiskSelection;
      }
      sawMember = true;
      continue;
    }
    sawOther = true;
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, i) != 0) {
      scanFailed = true;
    } else if ((le::get32(row, DiskRow::state) & DiskRow::StatePassThrough) == 0) {
      QLOG(ASSERT, "Selected disk is not a pass-thru: #%d", static_cast<int32_t>(i));
      scanFailed = true;
    }
  }
  if (scanFailed) return VolBadDiskSelection;
  if (sawMember && sawOther) {
    QLOG(ASSERT, "Can't expand an array - mixed array and passthrus selected");
    return VolBadDiskSelection;
  }
  *newArray = !sawMember;
  return VolOk;
}

// The level bit for (level, members, domains) and the member count against it and the array.
bool levelFits(uint32_t raidLevel, uint32_t members, uint32_t domains, uint32_t arrayIndex) {
  Caps caps;
  uint32_t bit = 0;
  bool fits = caps.findLevelBit(raidLevel, static_cast<int32_t>(members), domains, &bit, true) == 0;
  if (!fits) {
    QLOG(ASSERT,
         "Unsuccessful in determining raid level bit with params: RaidLevel %d, NumDisks %d, DomainsMirrors %d",
         static_cast<int32_t>(raidLevel), static_cast<int32_t>(members), static_cast<int32_t>(domains));
  } else {
    fits = caps.checkArrayMemberCount(bit, static_cast<int32_t>(members), arrayIndex) == 0;
  }
  if (!fits) QLOG(ASSERT, "Invalid disk/array config for given RAID level");
  return fits;
}

bool clearAllCheckBoxes() {
  Disks disks;
  Array arrays;
  bool disksCleared = disks.clearAllDiskCheckBoxes();
  if (!disksCleared) QLOG(ASSERT, "ClearAllDiskCheckBoxes failed");
  bool arraysCleared = arrays.clearAllArrayCheckBoxes();
  if (!arraysCleared) QLOG(ASSERT, "ClearAllArrayCheckBoxes failed");
  return disksCleared && arraysCleared;
}

}  // namespace

// The driver answers a write in place: a copy goes, so that what it leaves in the request never
// becomes part of the record the next pass writes.
bool Volume::writeNewVolumeRecord(const uint8_t* record) {
  uint8_t request[NewVolumeRecord::Size];
  std::memcpy(request, record, NewVolumeRecord::Size);
  return io(m_driverIo).SetField(request, RISM_NEW_VOLUME_GROUP_NO, 0, 0, 0, 0, NewVolumeRecord::Size);
}

uint32_t Volume::Create(const char* name, uint8_t* selected, uint32_t diskCount, uint32_t strip, uint32_t sizeMb,
                        uint32_t domains, uint32_t raidLevel, uint32_t sourceDisk, uint32_t* maximumOut,
                        uint32_t syncOption, uint32_t secondDisk) {
  QLOG(FUNC, ">Create");
  uint32_t result = createSteps(name, selected, diskCount, strip, sizeMb, domains, raidLevel, sourceDisk,
                                maximumOut, syncOption, secondDisk);
  QLOG(FUNC, "<Create");
  return result;
}

uint32_t Volume::createSteps(const char* name, uint8_t* selected, uint32_t diskCount, uint32_t strip,
                             uint32_t sizeMb, uint32_t domains, uint32_t raidLevel, uint32_t sourceDisk,
                             uint32_t* maximumOut, uint32_t syncOption, uint32_t secondDisk) {
  bool sizeQuery = maximumOut != nullptr;
  if (sourceDisk < diskCount) selected[sourceDisk] = 1;
  if (secondDisk < diskCount) selected[secondDisk] = 1;

  uint32_t checked = checkNewVolumeName(name);
  if (checked != VolOk) return checked;
  bool newArray = false;
  checked = checkCreationSelection(selected, diskCount, &newArray);
  if (checked != VolOk) return checked;
  if (SetSourceDisk(sourceDisk) != 0) {
    QLOG(ASSERT, "Failed to set source disk");
    return VolSourceDiskFailed;
  }
  if (!sizeQuery && newArray) {
    uint32_t claimed = claimForNewArray(selected, diskCount, sourceDisk);
    if (claimed != VolOk) return claimed;
  }

  // A size query only asks: whatever it ticked is cleared again however it ends, so that nothing
  // of it goes along with the driver's next change.
  auto asked = [sizeQuery](uint32_t result) {
    if (sizeQuery && !Disks().clearAllDiskCheckBoxes()) QLOG(ASSERT, "Failed to clear disk check boxes");
    return result;
  };

  uint32_t arrayIndex = kNoIndex;
  uint32_t ticked = tickSelection(selected, diskCount, &arrayIndex);
  if (ticked != VolOk) return asked(ticked);
  uint32_t members = countSelected(selected, diskCount);
  if (!levelFits(raidLevel, members, domains, arrayIndex)) return asked(VolConfigRejected);
  if (!selectArrayLogged(io(m_driverIo), arrayIndex)) return asked(VolConfigRejected);

  uint32_t option = syncOption;
  if (selectedBelow(selected, diskCount, secondDisk)) option |= NewVolumeRecord::LowerThanSecondDisk;
  uint8_t block[NewVolumeRecord::Size];
  fillNewVolumeRecord(block, {name, 0, strip, raidLevel, members, domains, option});

  SizePass sized = askLargestSize(block);
  uint32_t maximum = le::get32(block, NewVolumeRecord::dataMb);
  if (sizeQuery) {
    *maximumOut = maximum;
  } else if (sizeMb > maximum) {
    le::put32(block, NewVolumeRecord::dataMb, 0);
  } else if (sizeMb != 0) {
    le::put32(block, NewVolumeRecord::dataMb, sizeMb);
  }
  // A pass whose trigger went through cleared the check boxes itself.
  if (sized == SizePass::TriggerFailed) return asked(VolSizeQueryFailed);
  if (sized == SizePass::ReadFailed) return VolSizeQueryFailed;

  if (!sizeQuery) {
    uint32_t committed = commitCreation(block, selected, diskCount, sourceDisk);
    if (committed != VolOk) return committed;
  }
  return clearAllCheckBoxes() ? VolOk : VolCleanupFailed;
}

uint32_t Volume::checkNewVolumeName(const char* name) {
  if (name == nullptr) {
    QLOG(ASSERT, "No vol name provided");
    return VolNameMissing;
  }
  uint32_t nameCheck = CheckVolumeName(name);
  if (nameCheck != VolOk) QLOG(ASSERT, "Bad vol name provided: %s", name);
  return nameCheck;
}

uint32_t Volume::claimForNewArray(const uint8_t* selected, uint32_t diskCount, uint32_t sourceDisk) {
  char sourceSerial[kSerialSize + 1] = {};
  if (sourceDisk != kNoIndex && GetSourceDiskSerial(sourceSerial) != 0) {
    QLOG(ASSERT, "Unable to get source disk SerialNo");
    return VolClaimFailed;
  }
  return claimSelected(selected, diskCount, sourceSerial);
}

// The size pass: the driver parses this very selection and answers its largest size into the
// record's dataMb. Whether the record write took is left to the trigger to tell.
Volume::SizePass Volume::askLargestSize(uint8_t* block) {
  writeNewVolumeRecord(block);
  QLOG(INFO, "Trigger ParseCreation - Get the max vol size for RAID level and number of disks");
  if (!DoTrigger(IsmTrigger::ParseCreation)) {
    QLOG(ASSERT, "Trigger failed");
    return SizePass::TriggerFailed;
  }
  SizePass result = SizePass::Answered;
  uint8_t word[4] = {};
  uint32_t bytesReturned = 0;
  if (io(m_driverIo).GetField(word, RISM_NEW_VOLUME_GROUP_NO, RISM_NEW_VOLUME_DATA_MB, 0, 0, 0, 0, 4,
                              &bytesReturned)) {
    le::put32(block, NewVolumeRecord::dataMb, le::get32(word, 0));
  } else {
    QLOG(ASSERT, "Failed to get max vol size");
    result = SizePass::ReadFailed;
  }
  if (!Disks().clearAllDiskCheckBoxes()) {
    QLOG(ASSERT, "Failed to clear disk check boxes.");
    result = SizePass::ReadFailed;
  }
  return result;
}

// The size pass cleared the check boxes: they are ticked again for the creation itself.
uint32_t Volume::commitCreation(const uint8_t* block, const uint8_t* selected, uint32_t diskCount,
                                uint32_t sourceDisk) {
  uint32_t arrayIndex = kNoIndex;
  if (SelectTargetDisks(selected, diskCount, &arrayIndex) != 0) return VolConfigRejected;
  if (!selectArrayLogged(io(m_driverIo), arrayIndex)) return VolConfigRejected;
  if (!writeNewVolumeRecord(block)) {
    QLOG(ASSERT, "Failed to create NewVolume group");
    return VolCommitFailed;
  }
  if (!DoTrigger(IsmTrigger::ParseCreation)) {
    QLOG(ASSERT, "Failed trigger on parseTrigger");
    return VolCommitFailed;
  }
  uint8_t scratch[CfgRecord::Size] = {};
  if (readConfig(scratch) && le::get32(scratch, CfgRecord::errNum) != 0) {
    QLOG(ASSERT, "Parse trigger failed, error #%d, error msg: %s",
         static_cast<int32_t>(le::get32(scratch, CfgRecord::errNum)), ErrorMessage(scratch).text);
  }
  uint32_t commit = sourceDisk != kNoIndex ? IsmTrigger::CreateVolumeFromDisk : IsmTrigger::CreateVolume;
  if (!DoTrigger(commit)) {
    QLOG(ASSERT, "Failed trigger on cfgTrigger");
    return VolCommitFailed;
  }
  return VolOk;
}

uint32_t Volume::SetSourceDisk(uint32_t diskIndex) {
  DriverIO& driver = io(m_driverIo);
  if (diskIndex == kNoIndex) {
    QLOG(INFO, "Not creating a vol from disk - clearing SELECT_DISK field");
    uint8_t word[4];
    le::put32(word, 0, kNoIndex);
    if (!driver.SetField(word, RISM_CFG_GROUP_NO, RISM_CFG_SELECT_DISK, 0, 0, 0, 0, 4)) {
      QLOG(ASSERT, "Unable to clear disk select");
      return 1;
    }
    return 0;
  }
  Disks disks;
  uint8_t row[DiskRow::Size] = {};
  if (disks.getDiskRecord(row, diskIndex) != 0) {
    QLOG(ASSERT, "Unable to get disk table");
    return 1;
  }
  uint8_t serial[kSerialSize];
  std::memcpy(serial, row + DiskRow::serial, kSerialSize);
  if (!driver.SetField(serial, RISM_CFG_GROUP_NO, RISM_CFG_DISK_SERIAL, 0, 0, 0, 0, kSerialSize)) {
    QLOG(ASSERT, "DriverIO call failed to set source disk");
    return 1;
  }
  return 0;
}

uint32_t Volume::GetSourceDiskSerial(char* serialOut) {
  uint8_t field[kSerialSize] = {};
  uint32_t bytesReturned = 0;
  if (!io(m_driverIo).GetField(field, RISM_CFG_GROUP_NO, RISM_CFG_DISK_SERIAL, 0, 0, 0, 0, kSerialSize,
                               &bytesReturned)) {
    QLOG(ASSERT, "Unable to get disk id!");
    serialOut[0] = '\0';
    return 1;
  }
  std::memcpy(serialOut, field, kSerialSize);
  serialOut[kSerialSize] = '\0';
  return 0;
}

uint32_t Volume::claimSelected(const uint8_t* selected, uint32_t diskCount, const char* sourceSerial) {
  if (ClaimDisks(selected, static_cast<int32_t>(diskCount), sourceSerial) != 0) {
    QLOG(ASSERT, "Unable to claim the target disks");
    return VolClaimFailed;
  }
  if (CheckClaimedDisks(selected, static_cast<int32_t>(diskCount)) != 0) {
    QLOG(ASSERT, "One or more target disks are in bad state");
    return VolClaimFailed;
  }
  return VolOk;
}

uint32_t Volume::tickSelection(const uint8_t* selected, uint32_t diskCount, uint32_t* arrayIndex) {
  Disks disks;
  if (!disks.clearAllDiskCheckBoxes()) QLOG(ASSERT, "Failed to clear disk check boxes");
  *arrayIndex = kNoIndex;
  if (SelectTargetDisks(selected, diskCount, arrayIndex) != 0) {
    QLOG(ASSERT, "Failed to select target disk check boxes");
    return VolConfigRejected;
  }
  return VolOk;
}

uint32_t Volume::SelectTargetDisks(const uint8_t* selected, uint32_t diskCount, uint32_t* arrayIndex) {
  *arrayIndex = kNoIndex;
  Disks disks;
  Array arrays;
  uint32_t result = 0;
  bool sawMember = false, sawOther = false;
  for (int32_t i = 0; i < static_cast<int32_t>(diskCount); ++i) {
    if (selected[i] == 0) continue;
    uint32_t disk = static_cast<uint32_t>(i);
    uint8_t row[DiskRow::Size] = {};
    if (disks.getDiskRecord(row, disk) != 0) {
      result = 1;
      break;
    }
    if (disks.findArrayOfDisk(disk, arrayIndex)) {
      QLOG(INFO, "Selected disk belongs to an array");
      uint8_t arrayRow[ArrayRow::Size] = {};
      if (arrays.getArrayRecord(arrayRow, *arrayIndex) == 0) {
        sawMember = true;
      } else {
        result = 1;
      }
      continue;
    }
    QLOG(INFO, "Set disk check box");
    uint8_t one[4];
    le::put32(one, 0, 1);
    if (!io(m_driverIo).SetField(one, RISM_DISK_TABLE_GROUP_NO, RISM_DISK_CHECKBOX, disk, 0, 0, 0, 4)) {
      QLOG(ASSERT, "Failed to set disk check box");
      result = 1;
    }
    sawOther = true;
  }
  if (sawMember && sawOther) {
    QLOG(ASSERT, "Can't select array members and pass-thrus - use ExpandArray action");
    result = 1;
  }
  return result;
}

uint32_t Volume::Modify(const char* name, const uint8_t* selected, uint32_t diskCount, const char* newName,
                        uint32_t strip, uint32_t sizeMb, uint32_t domains, uint32_t raidLevel) {
  QLOG(FUNC, ">Modify");
  uint32_t result = modifySteps(name, selected, diskCount, newName, strip, sizeMb, domains, raidLevel);
  QLOG(FUNC, "<Modify");
  return result;
}

// After a failed record write or trigger: the driver's error number tells a disk that is too small.
uint32_t Volume::commitFailure() {
  uint8_t scratch[CfgRecord::Size] = {};
  if (readConfig(scratch) && le::get32(scratch, CfgRecord::errNum) == IsmError::DiskTooSmallForArray) {
    return VolDiskTooSmall;
  }
  return VolCommitFailed;
}

uint32_t Volume::modifySteps(const char* name, const uint8_t* selected, uint32_t diskCount, const char* newName,
                             uint32_t strip, uint32_t sizeMb, uint32_t domains, uint32_t raidLevel) {
  DriverIO& driver = io(m_driverIo);
  if (name == nullptr) {
    QLOG(ASSERT, "No vol name provided");
    return VolNameMissing;
  }
  if (CheckVolumeModifiable(raidLevel, strip, name) != 0) return VolNotModifiable;
  if (FindVolumeByName(name) == -1) return VolNotFound;
  if (newName != nullptr && std::strcmp(newName, name) != 0) {
    uint32_t nameCheck = CheckVolumeName(newName);
    if (nameCheck != VolOk) {
      QLOG(ASSERT, "Provided a bad replacement volume name: %s", newName);
      return nameCheck;
    }
  }
  uint32_t currentMembers = 0;
  if (GetVolumeAttributes(name, &strip, &sizeMb, &domains, &raidLevel, &currentMembers) != 0) return VolNotFound;

  if (SetSourceDisk(kNoIndex) != 0) {
    QLOG(ASSERT, "Failed to set source disk");
    return VolSourceDiskFailed;
  }
  uint32_t claimed = claimSelected(selected, diskCount, "");
  if (claimed != VolOk) return claimed;
  uint32_t arrayIndex = kNoIndex;
  uint32_t ticked = tickSelection(selected, diskCount, &arrayIndex);
  if (ticked != VolOk) return ticked;

  // The member count of the volume after the change needs the row as the driver has it now; an
  // unreadable row leaves nothing to count, and nothing has been described to the driver yet.
  uint8_t row[VolumeRow::Size] = {};
  int32_t index = FindVolumeByName(name);
  if (index == -1 || GetVolumeTable(row, static_cast<uint32_t>(index)) != 0) return VolCommitFailed;
  uint32_t total = countSelected(selected, diskCount) + le::get32(row, VolumeRow::numMembers);
  if (!levelFits(raidLevel, total, domains, arrayIndex)) return VolConfigRejected;
  if (!selectArrayLogged(driver, arrayIndex)) return VolConfigRejected;

  // The record names the volume by its current name; a new name follows the commit.
  uint8_t block[NewVolumeRecord::Size];
  fillNewVolumeRecord(block, {name, sizeMb, strip, raidLevel, currentMembers + countSelected(selected, diskCount),
                              domains, 0});

  index = FindVolumeByName(name);
  if (index == -1 || GetVolumeTable(row, static_cast<uint32_t>(index)) != 0) return commitFailure();
  uint32_t volumeIndex = static_cast<uint32_t>(index);
  bool sameLayout = raidLevel == le::get32(row, VolumeRow::raidLevel) &&
                    strip == le::get32(row, VolumeRow::blocksPerStrip);
  uint32_t parseTrigger = sameLayout ? IsmTrigger::NoneTrigger : IsmTrigger::ParseMigration;
  uint32_t commitTrigger = sameLayout ? IsmTrigger::NoneTrigger : IsmTrigger::MigrateVolume;

  if (!writeNewVolumeRecord(block)) {
    QLOG(ASSERT, "Failed to create NewVolume group");
    return commitFailure();
  }
  if (!DoTrigger(parseTrigger)) {
    QLOG(ASSERT, "Failed trigger on parseTrigger");
    return commitFailure();
  }
  uint8_t scratch[CfgRecord::Size] = {};
  if (readConfig(scratch) && le::get32(scratch, CfgRecord::errNum) != 0) {
    QLOG(ASSERT, "Parse trigger failed - Cfg Status msg: %s", ErrorMessage(scratch).text);
  }
  if (!DoTrigger(commitTrigger)) {
    QLOG(ASSERT, "Failed trigger on cfgTrigger");
    return commitFailure();
  }

  const char* text = newName != nullptr ? newName : name;
  if (std::strcmp(text, name) != 0) {
    uint8_t field[kSerialSize];
    putName16(field, text);
    if (!driver.SetField(field, RDEV_CFG_GROUP_NO, RDEV_CFG_SERIAL, volumeIndex, 0, 0, 0, kSerialSize)) {
      QLOG(ASSERT, "Unable to modify volume name");
      return commitFailure();
    }
  }
  return clearAllCheckBoxes() ? VolOk : VolCleanupFailed;
}

uint32_t Volume::ApplyVolumeOption(const char* name, const uint8_t* selected, uint32_t diskCount,
                                   uint32_t syncOption, uint32_t secondDisk) {
  int32_t index = FindVolumeByName(name);
  if (index == -1) return 0xFFFFFFFFu;
  uint32_t volumeIndex = static_cast<uint32_t>(index);
  uint8_t row[VolumeRow::Size] = {};
  if (GetVolumeTable(row, volumeIndex) != 0) return 1;
  // A volume that has its synchronisation option keeps the bits it was given.
  if ((le::get32(row, VolumeRow::optionBits) & VolumeRow::SyncOptionMask) == 0) {
    uint32_t value = selectedBelow(selected, diskCount, secondDisk) ? 0x100u : 0u;
    value += (syncOption >> 11) & 1u;
    SetVolumeOption(volumeIndex, value);
  }
  return SetVolumeAction(VolumeAction::ApplyOption, volumeIndex, true);
}
