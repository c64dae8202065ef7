// Array: the RAID driver's array table (group 5) and array-member table (group 6).
#pragma once

#include <cstdint>

#include "src/baseIsm.h"

namespace ArrayRow {
// The fields below are byte offsets of 32-bit words: nine of them, 9 * 4 = 36, the last at 32.
constexpr uint32_t Size = 36;
constexpr uint32_t recordLength = 0;
constexpr uint32_t action = 4;
constexpr uint32_t numMembers = 8;
constexpr uint32_t numVolumes = 12;
constexpr uint32_t field165 = 16;
constexpr uint32_t state = 20;
constexpr uint32_t field167 = 24;
constexpr uint32_t checkbox = 28;
constexpr uint32_t flag = 32;  // field 169
}  // namespace ArrayRow

namespace ArrayMemberRow {
constexpr uint32_t Size = 20;
constexpr uint32_t recordLength = 0;
constexpr uint32_t serial = 4;  // 16 bytes
}  // namespace ArrayMemberRow

class Array : public BaseIsm {
 public:
  uint32_t getArrayRecord(uint8_t* buffer, uint32_t index);
  uint32_t getArrayDiskRecord(uint8_t* buffer, uint32_t arrayIndex, uint32_t memberIndex);
  // Returns 0 without a write or a trigger when the row already holds `value`; 1 means that a read
  // or write failed.
  uint32_t setArrayFlag(uint32_t index, uint8_t value);
  // Tests bit 0 only; a row that cannot be read also gives false.
  bool isArrayFlagSet(uint32_t index);
  bool clearAllArrayCheckBoxes();
};
