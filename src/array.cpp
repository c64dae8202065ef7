#include "src/array.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "src/quorLimits.h"
#include "src/readContext.h"

// The read context keeps the count of bytes the driver gave, then the row: as handed out (serial
// normalised) when the driver gave all of it, else as the driver gave it.
uint32_t Array::getArrayRecord(uint8_t* buffer, uint32_t index) {
  constexpr uint32_t kKeptSize = 4 + ArrayRow::Size;
  if (const uint8_t* kept = ReadContext::row(ReadContext::ArrayRows, index, 0, kKeptSize)) {
    std::memcpy(buffer, kept + 4, le::get32(kept, 0));
    return 0;
  }
  uint8_t kept[kKeptSize];
  uint8_t* row = kept + 4;
  std::memset(row, 0, ArrayRow::Size);
  le::put32(row, ArrayRow::recordLength, ArrayRow::Size);
  uint32_t bytesReturned = 0;
  // A member count beyond any array would send one request per phantom member, and so would
  // arrays with more members in all than there are disk rows.
  if (ReadContext::rowFailed(ReadContext::ArrayRows, index, 0) ||
      !m_driverIo->GetGroup(row, RISM_ARRAY_TABLE_GROUP_NO, index, 0, 0, 0, ArrayRow::Size, &bytesReturned) ||
      le::get32(row, ArrayRow::numMembers) > QuorLimit::kArrayMembers ||
      !ReadContext::admitMembers(index, le::get32(row, ArrayRow::numMembers))) {
    QLOG(WARNING, "Failed to get array table for requested index %d", static_cast<int>(index));
    ReadContext::keepRowFailure(ReadContext::ArrayRows, index, 0);
    return 1;
  }
  const uint32_t count = bytesReturned < ArrayRow::Size ? bytesReturned : ArrayRow::Size;
  std::memcpy(buffer, row, count);
  le::put32(kept, 0, count);
  ReadContext::keepRow(ReadContext::ArrayRows, index, 0, kept, kKeptSize);
  return 0;
}

uint32_t Array::getArrayDiskRecord(uint8_t* buffer, uint32_t arrayIndex, uint32_t memberIndex) {
  if (!readSerialRow<ArrayMemberRow::Size>(buffer, ReadContext::ArrayMemberRows, RISM_ARRAY_DISK_TABLE_GROUP_NO,
                                           arrayIndex, memberIndex, ArrayMemberRow::recordLength,
                                           ArrayMemberRow::serial)) {
    QLOG(WARNING, "Failed to get array disk table for requested Array %d Disk %d", static_cast<int>(arrayIndex),
         static_cast<int>(memberIndex));
    return 1;
  }
  return 0;
}

uint32_t Array::setArrayFlag(uint32_t index, uint8_t value) {
  uint8_t row[ArrayRow::Size] = {};
  if (getArrayRecord(row, index) != 0) return 1;
  if (le::get32(row, ArrayRow::flag) == value) return 0;

  uint8_t word[4];
  le::put32(word, 0, index);
  if (!m_driverIo->SetField(word, RISM_CFG_GROUP_NO, RISM_CFG_SELECT_ARRAY, 0, 0, 0, 0, sizeof(word))) return 1;
  le::put32(word, 0, value);
  if (!m_driverIo->SetField(word, RISM_ARRAY_TABLE_GROUP_NO, ARRAY_FLAG_FIELD, index, 0, 0, 0, sizeof(word))) return 1;
  // The flag is written; a trigger the driver refuses is logged by DoTrigger and changes nothing here.
  DoTrigger(IsmTrigger::ArrayFlag);
  return 0;
}

bool Array::isArrayFlagSet(uint32_t index) {
  uint8_t row[ArrayRow::Size] = {};
  if (getArrayRecord(row, index) != 0) return false;
  return (le::get32(row, ArrayRow::flag) & 1) != 0;
}

bool Array::clearAllArrayCheckBoxes() {
  BaseIsm ism;
  bool allCleared = true;
  for (int32_t i = 0; i < ism.arrayCount(); ++i) {
    uint8_t zero[4] = {};
    if (!ism.driverIo()->SetField(zero, RISM_ARRAY_TABLE_GROUP_NO, RISM_ARRAY_CHECKBOX, static_cast<uint32_t>(i), 0, 0,
                                  0, sizeof(zero))) {
      allCleared = false;
    }
  }
  return allCleared;
}
