// The console's reading of the library's public records: names for every value and flag, the
// state and health people see, and one JSON key set for the same quantity on every command.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "output.h"

namespace rec {

const char* errorName(uint32_t code);
// What a refusal of the library means for people, and what would work instead, without the
// particulars of one request ("" for codes that say nothing more than their name). The console's
// commands say more where they know the request; the web console's jobs can use this as it is.
std::string resultSentence(uint32_t code);
const char* kindName(uint32_t kind);

// A text field of a record as its bytes (bounded by its width), and as UTF-8 for output.
std::string text(const uint8_t* record, uint32_t offset, uint32_t width);
std::string shown(const uint8_t* record, uint32_t offset, uint32_t width);

// The name by which the library knows the object of a device record (its registry name), and the
// device's own serial number (empty for objects that are not devices).
std::string objectName(const uint8_t* record);

// The one rule for what a volume may be named, for the console and the web console alike: the
// library's code for a name the driver refuses (Success when it may have it) and why, in words.
struct NameVerdict {
  uint32_t code;
  std::string reason;
};
NameVerdict volumeNameVerdict(const std::string& name);
std::string serialOf(const uint8_t* record);
uint32_t parentOf(const uint8_t* record);
bool isDiskKind(uint32_t kind);

// The volume-change record of a create or modify: the first handle, the disk list (the record
// points at `disks`, which must outlive every use of the record), the name (cut at 19 characters,
// so that the library, not the cut, judges a long one), the strip and the level bit. The caller
// adds what only its action sets.
std::vector<uint8_t> volumeChangeRecord(uint32_t firstHandle, const std::vector<uint32_t>& disks, const std::string& name,
                                        uint32_t stripKb, uint32_t levelBit);

// Unknown: the object's state could not be read, so nothing can be said of its health (a monitor
// takes it as critical).
enum class Health { Ok, Warning, Critical, Unknown };
const char* healthName(Health h);

// What people see in the STATE and HEALTH columns: "online", "missing", "failed", "spare",
// "rebuilding 40.0 %", "migrating 12.5 %", "empty" (a port without a device) and so on.
struct Condition {
  std::string state;   // for people: the word, with the progress of a rebuild or migration
  Health health = Health::Ok;
  std::string reason;  // why the health is not ok ("" when it is)
  std::string word;    // for scripts: one word of the fixed set (online, degraded, failed,
                       // rebuilding, migrating, missing, spare, sync-pending, connected, empty, unknown)
  int32_t progress = -1;  // tenths of a thousandth (0 to 10000) while rebuilding or migrating, else -1
};
Condition conditionOf(const uint8_t* record);

// "HDD" (a rotation rate), "SSD" (rate 1), "optical", "unknown" for a disk whose identify data
// do not say (word 217 is 0, or there are none), "" for objects that are not devices.
std::string mediaOf(const uint8_t* record);
// The link-speed word as Gb/s ("3.0 Gb/s"), "" when the word is not a known generation.
std::string linkSpeedText(uint32_t word);
std::string raidLevelName(uint32_t levelBit);
// The level's id as the options take it ("raid1", "raid1e", "cng").
std::string raidLevelId(uint32_t levelBit);
// The level bit of a level's name ("raid1", "RAID 1", "1", "1e", "cng"), -1 when unknown.
int levelBitOf(const std::string& name);

// What a record does not say by itself: the names of the objects it refers to (none given: they
// are shown by handle alone), and whether the controller is in RAID mode, outside which a disk's
// "no RAID usage" is no usage at all rather than pass-through.
struct Context {
  std::function<std::string(uint32_t handle)> nameOf;  // "" when the object has no name
  bool raidMode = true;
};

struct ShowOptions {
  bool exactSizes = false;  // --bytes
  bool raw = false;         // --raw: the numbers beside the names
  bool identify = false;    // --identify: dump the identify block
};

// One object, the same keys in list and show; full adds what only show prints (SMART rows,
// the driver's raw values) and identify the identify data.
out::Json deviceJson(const uint8_t* record, const Context& context, bool full, bool identify = false);
// condition, when given, replaces the record's own (a grade that depends on other objects).
void describeDevice(const uint8_t* record, const Context& context, const ShowOptions& options, out::Fields& fields,
                    const Condition* condition = nullptr);
// The size of a disk or volume in bytes; false for objects without a size. A disk's is its
// sector count from the identify data times 512 (whole MiB only when there are no identify data).
bool sizeOf(const uint8_t* record, uint64_t& bytes);

void describeSystem(const uint8_t* record, const ShowOptions& options, out::Fields& fields);
out::Json systemJson(const uint8_t* record);

// SMART data rows (attribute id, name, current, worst, raw), empty when the block holds none.
struct SmartRow {
  uint32_t id;
  std::string name;
  uint32_t current, worst;
  uint64_t raw;
};
std::vector<SmartRow> smartRows(const uint8_t* smartData);

}  // namespace rec
