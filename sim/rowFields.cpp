/*
 * Puts bounds checks between field ids and the raw bytes of a group record. A RowWriter or
 * RowReader compares the record's size with the group's length once, when it is built; after that
 * each access looks its field up by id and adds the field's offset to the record pointer. Accesses
 * of a fixed size also compare their width with the table's. A failed check ends in layoutError,
 * which prints to stderr and aborts, so no caller handles an error. Both classes hold only a
 * reference to the group and a pointer to the record, so these must outlive them.
 */
#include "sim/rowFields.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/simBytes.h"

namespace sim {
namespace {

[[noreturn]] void layoutError(const char* what, uint32_t group, uint32_t field) {
  std::fprintf(stderr, "DriverSim: layout error: %s (group %u, field %u)\n", what, static_cast<unsigned>(group),
               static_cast<unsigned>(field));
  std::abort();
}

const FieldDef& fieldOf(const GroupDef& group, uint32_t field) {
  const FieldDef* f = findField(group, field);
  if (!f) layoutError("the group has no such field", group.id, field);
  // A field beyond the record is answered one field at a time and has no place in it.
  if (f->outside) layoutError("the field lies outside the record", group.id, field);
  return *f;
}

void checkSize(const GroupDef& group, size_t size) {
  // No single field is at fault here, so the message carries field 0.
  if (size < group.length) layoutError("the record is shorter than the group", group.id, 0);
}

}  // namespace

const GroupDef& groupDef(uint32_t group) {
  const GroupDef* g = findGroup(group);
  if (!g) layoutError("no such group", group, 0);
  return *g;
}

void requireWidth(const GroupDef& group, const FieldDef& field, size_t width) {
  if (field.width != width) layoutError("the value is not as wide as the field", group.id, field.id);
}

RowWriter::RowWriter(const GroupDef& group, uint8_t* record, size_t size) : group_(group), record_(record) {
  checkSize(group, size);
}

const FieldDef& RowWriter::find(uint32_t field) const { return fieldOf(group_, field); }

uint8_t* RowWriter::at(uint32_t field, uint32_t width) {
  const FieldDef& f = find(field);
  requireWidth(group_, f, width);
  return record_ + f.offset;
}

// Goes through u32, so the group's length field has to be 4 bytes wide in the table or the process
// stops.
void RowWriter::length() { u32(lengthFieldOf(group_), group_.length); }

void RowWriter::u32(uint32_t field, uint32_t value) { wr32(at(field, 4), 0, value); }

void RowWriter::u64(uint32_t field, uint64_t value) { wr64(at(field, 8), 0, value); }

void RowWriter::text(uint32_t field, const std::string& value) {
  const FieldDef& f = find(field);
  if (value.size() > f.width) layoutError("the text is wider than the field", group_.id, field);
  wrText(record_, f.offset, f.width, value);
}

void RowWriter::cutText(uint32_t field, const std::string& value) { cutText(field, value, find(field).width); }

void RowWriter::cutText(uint32_t field, const std::string& value, uint32_t chars) {
  const FieldDef& f = find(field);
  if (chars > f.width) layoutError("the cut is wider than the field", group_.id, field);
  // wrText is given only `chars` as its width, so the bytes behind the cut are cleared here;
  // otherwise they would keep what the record held before.
  std::memset(record_ + f.offset, 0, f.width);
  wrText(record_, f.offset, chars, value);
}

void RowWriter::bytes(uint32_t field, const uint8_t* data, size_t size) {
  const FieldDef& f = find(field);
  requireWidth(group_, f, size);
  std::memcpy(record_ + f.offset, data, size);
}

RowReader::RowReader(const GroupDef& group, const uint8_t* record, size_t size) : group_(group), record_(record) {
  checkSize(group, size);
}

uint32_t RowReader::u32(uint32_t field) const {
  const FieldDef& f = fieldOf(group_, field);
  requireWidth(group_, f, 4);
  return rd32(record_, f.offset);
}

std::string RowReader::text(uint32_t field) const {
  const FieldDef& f = fieldOf(group_, field);
  return rdText(record_, f.offset, f.width);
}

// Checks that the field exists but not its width: the caller has to take the length from the
// table. The pointer leads into the record itself and lives no longer than it.
const uint8_t* RowReader::bytes(uint32_t field) const { return record_ + fieldOf(group_, field).offset; }

}  // namespace sim
