// Field access to a group record by field id: where a field sits and how wide it is come from the
// group's table in simLayout.cpp, so an encoder names what it writes and never repeats an offset.
// A field the group lacks, a value of another width than its field or a record too small for the
// group is a mistake in the simulator itself: it stops the process with a message at once, in
// every build, rather than answer a row that is quietly wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/simLayout.h"

namespace sim {

// The table of a group the simulator itself names (stops the process when there is none).
const GroupDef& groupDef(uint32_t group);

// The length word's field: field 1 of the group's range (the record rule puts it first).
inline uint32_t lengthFieldOf(const GroupDef& group) { return group.id * 32 + 1; }

// Stops the process unless the field is `width` bytes wide: for a field's value kept outside a
// record, in a holder of its own size.
void requireWidth(const GroupDef& group, const FieldDef& field, size_t width);

class RowWriter {
 public:
  RowWriter(const GroupDef& group, uint8_t* record, size_t size);

  const GroupDef& group() const { return group_; }
  // The record length word: the group's whole length.
  void length();
  void u32(uint32_t field, uint32_t value);
  void u64(uint32_t field, uint64_t value);
  // A text the simulator makes itself; it must fit its field (zero-padded, no terminator when it
  // fills it).
  void text(uint32_t field, const std::string& value);
  // A text from the model's state, which the driver cuts to the field's width, or to `chars`
  // characters where it keeps room for a terminator; the rest of the field stays zero.
  void cutText(uint32_t field, const std::string& value);
  void cutText(uint32_t field, const std::string& value, uint32_t chars);
  // Raw bytes that fill the field exactly.
  void bytes(uint32_t field, const uint8_t* data, size_t size);

 private:
  uint8_t* at(uint32_t field, uint32_t width);
  const FieldDef& find(uint32_t field) const;

  const GroupDef& group_;
  uint8_t* record_;
};

class RowReader {
 public:
  RowReader(const GroupDef& group, const uint8_t* record, size_t size);

  uint32_t u32(uint32_t field) const;
  // The field's text up to its first zero byte.
  std::string text(uint32_t field) const;
  // The field's own bytes, as wide as its table says.
  const uint8_t* bytes(uint32_t field) const;

 private:
  const GroupDef& group_;
  const uint8_t* record_;
};

}  // namespace sim
