// The console's reading of the library's public records: value names and field-by-field decoders.
#pragma once

#include <cstdint>
#include <string>

#include "output.h"

namespace rec {

const char* errorName(uint32_t code);
const char* kindName(uint32_t kind);
std::string deviceStateName(uint32_t state);
std::string deviceUsageName(uint32_t usage);
std::string volumeStatusName(uint32_t status);
std::string arrayStatusName(uint32_t status);
std::string portStatusName(uint32_t status);
std::string raidLevelName(uint32_t levelCode);
std::string migrationStateName(uint32_t state);
// Names of the bits set in a flag word, joined by ", "; "none" for 0.
std::string deviceFlagNames(uint32_t flags);
std::string portFlagNames(uint32_t flags);
std::string systemFlagNames(uint32_t flags);
std::string levelFlagNames(uint32_t flags);

// A text field of a record as a string (bounded by its width).
std::string text(const uint8_t* record, uint32_t offset, uint32_t width);

// The name by which the library knows the object of a device record (its registry name).
std::string objectName(const uint8_t* record);
// The state value that the object's kind fills, and its name.
uint32_t objectState(const uint8_t* record);
std::string objectStateName(const uint8_t* record);

// Field-by-field decoding: people's text and JSON. nameOf turns a handle into the object's name
// ("" when it has none), for the handle fields.
typedef std::string (*HandleNamer)(uint32_t handle);
void describeDevice(const uint8_t* record, HandleNamer nameOf, out::Fields& fields, bool withDumps);
out::Json deviceJson(const uint8_t* record, HandleNamer nameOf);
void describeSystem(const uint8_t* record, out::Fields& fields);
out::Json systemJson(const uint8_t* record);

}  // namespace rec
