// Disks: the RAID driver's disk table (group 3): rows, finders, per-disk actions.
#pragma once

#include <cstdint>

#include "src/baseIsm.h"

// Disk row offsets (group 3, 1172 bytes).
namespace DiskRow {
constexpr uint32_t Size = 1172;
constexpr uint32_t recordLength = 0;
constexpr uint32_t serial = 4;  // 16 bytes
constexpr uint32_t state = 48;
constexpr uint32_t busId = 52;
constexpr uint32_t targetId = 56;
constexpr uint32_t flagWord = 128;
constexpr uint32_t claimResult = 132;
constexpr uint32_t arrayIndex = 140;
constexpr uint32_t usage = 144;
// RISM_DISK_STATE bits the library tests.
constexpr uint32_t StatePassThrough = 1u << 6;
constexpr uint32_t NotPresentBusId = 0xFFFF;
}  // namespace DiskRow

namespace DiskAction {
constexpr uint32_t None = 0;
constexpr uint32_t Claim = 1;
constexpr uint32_t PassThru = 2;
}  // namespace DiskAction

class Disks : public BaseIsm {
 public:
  // 0/1; fills buffer (1172 bytes) with the cleaned row.
  uint32_t getDiskRecord(uint8_t* buffer, uint32_t index);
  // Writes code to RISM_DISK_ACTION of disk index and 0 to every other disk, then DiskActions.
  uint32_t diskAction(uint32_t code, uint32_t index);
  // The classified state (128, 16, 2048, 4, 512, 0x10000 or 0); 0 when the row cannot be read.
  uint32_t diskState(uint32_t index, uint32_t* rawState);
  bool findArrayOfDisk(uint32_t diskIndex, uint32_t* arrayIndex);
  int32_t findDiskByAddress(uint32_t deviceAddress);
  // The row of the disk of that name (a handle's name, or a row's serial as text; at least 16 bytes
  // readable). Rows whose 16-byte serials are alike are told apart by the name of the device at
  // their address; where that cannot decide, the first of them.
  int32_t findDiskByName(const char* name);
  // The same for a disk that is to be changed: where the address cannot decide, -1 (and *undecided
  // set when given), so that no disk is changed in another's place.
  int32_t findDiskToChange(const char* name, bool* undecided = nullptr);
  bool clearAllDiskCheckBoxes();

 private:
  int32_t findDisk(const char* name, bool toChange, bool* undecided);
  // The call's index of the disk rows by serial (count rows), or null outside a read context.
  const uint8_t* serialIndex(uint32_t count);
};
