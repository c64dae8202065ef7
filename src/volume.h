// Volume: the RAID driver's volume rows (group 2) and their configuration rows (group 13), the
// library's volume-name rules, size and attributes, and per-volume actions and options.
#pragma once

#include <cstdint>

#include "src/baseIsm.h"

namespace VolumeRow {
constexpr uint32_t Size = 116;
constexpr uint32_t recordLength = 0;
constexpr uint32_t serial = 4;  // 16 bytes: the name
constexpr uint32_t tid = 20;
constexpr uint32_t raidLevel = 24;
constexpr uint32_t bytesPerBlock = 28;
constexpr uint32_t totalDataBlocks = 32;
constexpr uint32_t blocksPerStrip = 36;
constexpr uint32_t numMembers = 40;
constexpr uint32_t summary = 44;  // 32 bytes
constexpr uint32_t mapState = 76;
constexpr uint32_t numDomains = 80;
constexpr uint32_t volState = 84;
constexpr uint32_t action = 88;
constexpr uint32_t cfgStatus = 92;
constexpr uint32_t arrayIndex = 96;
constexpr uint32_t volumeState = 100;
constexpr uint32_t secondState = 104;
constexpr uint32_t optionBits = 108;
constexpr uint32_t word112 = 112;
constexpr uint32_t SyncOptionMask = 0x0C00;
}  // namespace VolumeRow

namespace VolumeCfgRow {
constexpr uint32_t Size = 160;
constexpr uint32_t recordLength = 0;
constexpr uint32_t serial = 4;  // 16 bytes
constexpr uint32_t tid = 20;
constexpr uint32_t action = 24;
constexpr uint32_t summaryText = 28;  // 100 bytes
constexpr uint32_t summaryMapState = 128;
constexpr uint32_t summaryMigrState = 132;
constexpr uint32_t summaryMigrType = 136;
constexpr uint32_t summaryMigrPercent = 140;
constexpr uint32_t migrPriority = 144;
constexpr uint32_t totDataBlocks = 148;  // u64
constexpr uint32_t memberPosition = 156;  // field 428
}  // namespace VolumeCfgRow

namespace DeviceInfoRow {
constexpr uint32_t Size = 20;
constexpr uint32_t blockSize = 4;
constexpr uint32_t capacity = 8;  // u64
constexpr uint32_t devState = 16;
}  // namespace DeviceInfoRow

// The new-volume record (group 4), written whole by Create and Modify.
namespace NewVolumeRecord {
constexpr uint32_t Size = 44;
constexpr uint32_t recordLength = 0;
constexpr uint32_t serial = 4;  // 16 bytes, no terminator when full
constexpr uint32_t dataMb = 20;
constexpr uint32_t stripKb = 24;  // the driver's name; it holds the strip in 512-byte blocks
constexpr uint32_t raidLevel = 28;
constexpr uint32_t numMembers = 32;
constexpr uint32_t numDomains = 36;
constexpr uint32_t optionWord = 40;  // field 136
constexpr uint32_t LowerThanSecondDisk = 0x1000;
}  // namespace NewVolumeRecord

namespace VolumeAction {
constexpr uint32_t Delete = 1;        // ActionDelete
constexpr uint32_t ApplyOption = 14;  // ActionApplyOption
}  // namespace VolumeAction

// Result of CheckVolumeName, Create and Modify.
enum VolumeResult : uint32_t {
  VolOk = 0,
  VolNameEmpty = 1,
  VolNameTooLong = 2,
  VolNameIllegalChar = 3,
  VolNameNotUnique = 4,
  VolNameMissing = 5,
  VolBadDiskSelection = 6,
  VolSourceDiskFailed = 7,
  VolClaimFailed = 8,
  VolConfigRejected = 9,
  VolSizeQueryFailed = 10,
  VolCommitFailed = 11,
  VolCleanupFailed = 12,
  VolNotFound = 13,
  VolNotModifiable = 14,
  VolDiskTooSmall = 15,
};

constexpr uint32_t kMaxVolumeName = 16;

class Volume : public BaseIsm {
 public:
  uint32_t GetVolumeTable(uint8_t* record, uint32_t index);
  uint32_t GetVolumeCfgTable(uint8_t* record, uint32_t index);
  int32_t FindVolumeByName(const char* name);
  uint32_t GetVolumeSizeMB(uint32_t index);
  uint32_t GetVolumeAttributes(const char* name, uint32_t* strip, uint32_t* sizeMb, uint32_t* domains,
                               uint32_t* raidLevel, uint32_t* members);
  uint32_t GetVolumeRaidLevelBit(uint32_t index, uint32_t* levelBit, bool useDriverMax);
  uint32_t CheckVolumeName(const char* name);
  uint32_t CheckVolumeModifiable(uint32_t newRaidLevel, uint32_t newStrip, const char* name);
  uint32_t GetMigrationScale() { return 10000; }
  uint32_t GetMigrationPercent(uint32_t index);
  bool GetDeviceInfoState(uint32_t index);
  uint32_t SetVolumeAction(uint32_t action, uint32_t index, bool trigger);
  void SetVolumeOption(uint32_t index, uint32_t value);

  // Claiming and deletion; each returns 0, or 1 on failure.
  // selected: one byte per RAID disk index (non-zero = selected), diskCount bytes readable.
  // sourceSerial: the serial of a source disk that stays unclaimed; null or "" for none.
  uint32_t ClaimDisks(const uint8_t* selected, int32_t diskCount, const char* sourceSerial);
  // 1 when a selected disk's row cannot be read or reports a failed claim.
  uint32_t CheckClaimedDisks(const uint8_t* selected, int32_t diskCount);
  // Deletes the named volume and returns the disks it leaves in no array to pass-through.
  uint32_t DeleteVolume(const char* name);

  static const char* volumeResultName(uint32_t result);

  // ---- Creation and modification ----
  // selected: one byte per RAID disk index; Create marks the source and second disk in it.
  // maximumOut non-null selects the size query: the largest size in MB is stored there.
  uint32_t Create(const char* name, uint8_t* selected, uint32_t diskCount, uint32_t strip, uint32_t sizeMb,
                  uint32_t domains, uint32_t raidLevel, uint32_t sourceDisk, uint32_t* maximumOut,
                  uint32_t syncOption, uint32_t secondDisk);
  uint32_t SetSourceDisk(uint32_t diskIndex);
  // serialOut: 17 bytes; the serial up to its first zero byte, empty on failure.
  uint32_t GetSourceDiskSerial(char* serialOut);
  uint32_t SelectTargetDisks(const uint8_t* selected, uint32_t diskCount, uint32_t* arrayIndex);
  // strip, sizeMb, domains and raidLevel: 0xFFFFFFFF keeps the volume's current value.
  uint32_t Modify(const char* name, const uint8_t* selected, uint32_t diskCount, const char* newName,
                  uint32_t strip, uint32_t sizeMb, uint32_t domains, uint32_t raidLevel);
  // 0, 1, or 0xFFFFFFFF when no volume has the name.
  uint32_t ApplyVolumeOption(const char* name, const uint8_t* selected, uint32_t diskCount, uint32_t syncOption,
                             uint32_t secondDisk);

 private:
  // The steps between the entry and exit records of Create and Modify.
  uint32_t createSteps(const char* name, uint8_t* selected, uint32_t diskCount, uint32_t strip, uint32_t sizeMb,
                       uint32_t domains, uint32_t raidLevel, uint32_t sourceDisk, uint32_t* maximumOut,
                       uint32_t syncOption, uint32_t secondDisk);
  uint32_t modifySteps(const char* name, const uint8_t* selected, uint32_t diskCount, const char* newName,
                       uint32_t strip, uint32_t sizeMb, uint32_t domains, uint32_t raidLevel);
  uint32_t commitFailure();
  // The steps of a creation.
  enum class SizePass { Answered, TriggerFailed, ReadFailed };
  uint32_t checkNewVolumeName(const char* name);
  uint32_t claimForNewArray(const uint8_t* selected, uint32_t diskCount, uint32_t sourceDisk);
  SizePass askLargestSize(uint8_t* block);
  uint32_t commitCreation(const uint8_t* block, const uint8_t* selected, uint32_t diskCount, uint32_t sourceDisk);
  bool writeNewVolumeRecord(const uint8_t* record);
  // Claims the selected pass-through disks (but the source disk) and checks the claims: VolOk or
  // VolClaimFailed.
  uint32_t claimSelected(const uint8_t* selected, uint32_t diskCount, const char* sourceSerial);
  // Ticks the check boxes of the selection afresh: VolOk or VolConfigRejected.
  uint32_t tickSelection(const uint8_t* selected, uint32_t diskCount, uint32_t* arrayIndex);
};
