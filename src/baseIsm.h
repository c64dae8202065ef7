// BaseIsm: the base of every object that talks to the RAID driver. Owns a DriverIO and its own copy
// of the 208-byte configuration record, refreshed before every use; commits changes with DoTrigger.
#pragma once

#include <cstdint>
#include <cstring>
#include <mutex>

#include "Shared/leBytes.h"
#include "src/driverIo.h"
#include "src/readContext.h"

// Configuration record (group 1) offsets.
namespace CfgRecord {
constexpr uint32_t Size = 208;
constexpr uint32_t recordLength = 0;
constexpr uint32_t numberVolumes = 4;
constexpr uint32_t numberDisks = 8;
constexpr uint32_t confirm = 12;
constexpr uint32_t errNum = 16;
constexpr uint32_t errMsg = 20;  // 128 bytes
constexpr uint32_t ErrMsgSize = 128;
constexpr uint32_t diskSerial = 148;  // 16 bytes
constexpr uint32_t selectDisk = 164;
constexpr uint32_t ismFeatures = 168;
constexpr uint32_t trigger = 172;
constexpr uint32_t numberArrays = 176;
constexpr uint32_t selectArray = 180;
constexpr uint32_t readyForShutdown = 184;
constexpr uint32_t volActionsInProg = 188;
constexpr uint32_t diskActionsInProg = 192;
constexpr uint32_t readOfflineConfigs = 196;
}  // namespace CfgRecord

namespace IsmTrigger {
enum : uint32_t {
  NoneTrigger = 0,
  VolumeActions = 1,
  DiskActions = 2,
  ResetConfiguration = 3,
  ParseCreation = 4,
  CreateVolume = 5,
  CreateVolumeFromDisk = 6,
  ParseExpand = 7,
  ExpandArray = 8,
  ParseMigration = 9,
  MigrateVolume = 10,
  EnclosureActions = 12,
  ArrayFlag = 13,  // no driver name: the log shows "Unknown"
  BogusTriggerAction = 14,
};
}  // namespace IsmTrigger

namespace IsmError {
enum : uint32_t {
  Ok = 0,
  VolumeNameTooShort = 5,
  DiskTooSmallForArray = 17,
  RaidLevelInvalid = 41,
};
}  // namespace IsmError

constexpr uint32_t kSerialSize = 16;
constexpr uint32_t kNoIndex = 0xFFFFFFFFu;

// The error number and text with which the driver refused a trigger.
struct TriggerError {
  uint32_t number;                       // 0: none
  char text[CfgRecord::ErrMsgSize + 1];  // always terminated
};

class BaseIsm {
 public:
  BaseIsm();
  ~BaseIsm();
  BaseIsm(const BaseIsm&) = delete;
  BaseIsm& operator=(const BaseIsm&) = delete;

  // Reads the configuration record into dest (208 bytes): the object's copy or a caller's buffer.
  bool readConfig(uint8_t* dest);
  bool isDriverPresent();
  // Each refreshes the copy first; a failed refresh gives the previous copy's value.
  int32_t volumeCount();
  int32_t diskCount();
  int32_t arrayCount();
  // True when the driver ran the trigger and reported error number 0.
  bool DoTrigger(uint32_t trigger);

  // The last trigger that the driver refused on this thread since forgetTriggerError: an action
  // runs on its caller's thread, so the facade hands the action's caller the refusal it ended with.
  static void forgetTriggerError();
  static TriggerError lastTriggerError();

  static const char* triggerName(uint32_t trigger);
  static const char* errorName(uint32_t errorNumber);
  // Keeps the text up to its first zero (at most 16 bytes, multibyte-aware) and zeroes the rest.
  static void normalizeSerial(uint8_t* field16);
  // The same with a given lead-byte test in place of the process's code page (tests, diagnostics).
  static void normalizeSerial(uint8_t* field16, bool (*isLeadByte)(uint8_t));

  DriverIO* driverIo() { return m_driverIo; }
  // One 32-bit field of the configuration copy as the last successful refresh left it.
  uint32_t configWord(uint32_t offset) const;

 protected:
  // Reads the record and, when that succeeds, replaces the copy. The façade's RAID objects are shared
  // by the callers' threads and the event workers, so the copy changes only under its lock and is
  // read field by field under it.
  bool refreshConfig();

  // A table row with a serial at its serial offset, read from the driver once per read. The read
  // context keeps the count of bytes the driver gave and the row as handed out (serial normalised)
  // when the driver gave all of it, else the row as the driver gave it. False when the driver
  // refused the row (this read's later asks are refused at once).
  template <uint32_t RowSize>
  bool readSerialRow(uint8_t* buffer, ReadContext::RowTable table, uint32_t group, uint32_t index0, uint32_t index1,
                     uint32_t recordLength, uint32_t serial);

  uint8_t m_config[CfgRecord::Size];
  mutable std::mutex m_configLock;
  DriverIO* m_driverIo;

 private:
  // DoTrigger's steps.
  bool clearErrorNumber();
  void pollWhileActionsRun();
  bool triggerSucceeded(uint32_t trigger);
};

template <uint32_t RowSize>
bool BaseIsm::readSerialRow(uint8_t* buffer, ReadContext::RowTable table, uint32_t group, uint32_t index0,
                            uint32_t index1, uint32_t recordLength, uint32_t serial) {
  constexpr uint32_t kKeptSize = 4 + RowSize;
  if (const uint8_t* kept = ReadContext::row(table, index0, index1, kKeptSize)) {
    const uint32_t count = le::get32(kept, 0);
    std::memcpy(buffer, kept + 4, count);
    if (count != RowSize) normalizeSerial(buffer + serial);
    return true;
  }
  uint8_t kept[kKeptSize];
  uint8_t* row = kept + 4;
  std::memset(row, 0, RowSize);
  le::put32(row, recordLength, RowSize);
  uint32_t bytesReturned = 0;
  if (ReadContext::rowFailed(table, index0, index1) ||
      !m_driverIo->GetGroup(row, group, index0, index1, 0, 0, RowSize, &bytesReturned)) {
    ReadContext::keepRowFailure(table, index0, index1);
    return false;
  }
  const uint32_t count = bytesReturned < RowSize ? bytesReturned : RowSize;
  std::memcpy(buffer, row, count);
  normalizeSerial(buffer + serial);
  le::put32(kept, 0, count);
  if (count == RowSize) std::memcpy(row, buffer, RowSize);
  ReadContext::keepRow(table, index0, index1, kept, kKeptSize);
  return true;
}
