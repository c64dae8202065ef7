// The console's reading of the public records. A value whose driver meaning the records do not
// explain is named after the driver value it stands for, so nothing is guessed.
#include "records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "quor.h"

namespace rec {

namespace D = QuorRecord::Device;
namespace S = QuorRecord::System;
namespace W = QuorRecord::TextWidth;
using QuorRecord::readI32;
using QuorRecord::readU16;
using QuorRecord::readU32;
using QuorRecord::readU8;

namespace {

// One row of a number-to-text table. The name points at a string literal, so lookup can hand it
// out without copying and nobody has to free it.
struct Named {
  uint32_t value;
  const char* name;
};

// Scans the table from the start, so the first row with the value wins. Taking the table by array
// reference lets the compiler supply N, and a new row needs no count changed. A value without a
// row gives null, and the caller picks the fallback.
template <size_t N>
const char* lookup(const Named (&table)[N], uint32_t value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return nullptr;
}

// Keeps an unlisted number visible instead of dropping it: raidLevelName calls this with the
// prefix "level-", so level bit 12 comes out as "level-12".
template <size_t N>
std::string nameOr(const Named (&table)[N], uint32_t value, const char* prefix) {
  const char* name = lookup(table, value);
  return name != nullptr ? std::string(name) : std::string(prefix) + std::to_string(value);
}

// Lists the set bits from the lowest upwards, whatever the order of the table rows. A set bit
// without a row still appears, under its position: if bit 5 has no row, 0x20 gives "bit5". Since
// lookup is handed one bit at a time, a row whose value has two bits set would not match here.
template <size_t N>
std::vector<std::string> flagList(const Named (&table)[N], uint32_t flags) {
  std::vector<std::string> names;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    // The unsigned 1u matters for bit 31, which a signed int 1 could not be shifted into without
    // overflow.
    uint32_t mask = 1u << bit;
    if ((flags & mask) == 0) continue;
    const char* name = lookup(table, mask);
    names.push_back(name != nullptr ? std::string(name) : "bit" + std::to_string(bit));
  }
  return names;
}

// The text counterpart of jsonList: an empty list becomes the word "none", so the line in the
// output is not left blank.
std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

// Starts from an explicit array, so that a list without names is written as an empty array and
// scripts can loop over it without a test for null.
out::Json jsonList(const std::vector<std::string>& names) {
  out::Json j = out::Json::array();
  for (const std::string& n : names) j.push_back(n);
  return j;
}

// The names reach scripts through the JSON "flags" list as well as people, so changing one changes
// both outputs. Row order has no effect, because flagList walks the bits and not the rows.
const Named kDeviceFlags[] = {
    {QuorRecord::DeviceFlag::RowFlagWord, "row-flag-word"},
    {QuorRecord::DeviceFlag::Atapi, "atapi"},
    {QuorRecord::DeviceFlag::StateBit21, "config-status-bit21"},
    {QuorRecord::DeviceFlag::Ncq, "ncq"},
    {QuorRecord::DeviceFlag::MemberAtPosition, "member-at-sync-position"},
};

// The port capability bits behind the flags: 21 external, 18 hot plug, 17 port multiplier, 19
// mechanical presence switch, 20 cold presence detection.
const Named kPortFlags[] = {
    {QuorRecord::PortFlag::CapBit21, "external"},       {QuorRecord::PortFlag::DevicePresent, "device"},
    {QuorRecord::PortFlag::CapBit17, "port-multiplier"}, {QuorRecord::PortFlag::CapBit18, "hot-plug"},
    {QuorRecord::PortFlag::CapBit19, "presence-switch"}, {QuorRecord::PortFlag::CapBit20, "cold-presence"},
};

// Used by limitFields for the JSON "flags" of the system document and for a text line shown under
// --raw. controllerFields and versionFields test some of these flags again for their own lines.
const Named kSystemFlags[] = {
    {QuorRecord::SystemFlag::DriverAnswers, "driver-answers"},
    {QuorRecord::SystemFlag::RaidMode, "raid-mode"},
    {QuorRecord::SystemFlag::LimitsAgree2And1, "limits-agree-driver"},
    {QuorRecord::SystemFlag::LimitsAgree2And0, "limits-agree-record-0"},
    {QuorRecord::SystemFlag::LimitsAgree2And3, "limits-agree-record-3"},
    {QuorRecord::SystemFlag::RaidModeToo, "raid"},
    {QuorRecord::SystemFlag::Simulator, "simulator"},
    {QuorRecord::SystemFlag::EnclosureManagement, "enclosure-management"},
};

// These names go to "raw.flags" through volumeDriverFields. The plain "flags" member of a volume
// is a separate, empty list set in volumeFields.
const Named kVolumeFlags[] = {
    {QuorRecord::VolumeFlag::DeviceInfoBit0, "device-state-bit0"},
    {QuorRecord::VolumeFlag::VolStateSet, "volume-state-set"},
};

// Driver usage 0 is a member of an array, 1 a spare, 3 a disk claimed for RAID use but in no
// array, 5 a pass-through disk (no usage at all outside RAID mode); 2 and 4 have no meaning the
// records show.
std::string usageName(uint32_t usage, bool raidMode) {
  static const Named kNames[] = {
      {QuorRecord::DeviceUsage::NoRaid, "pass-through"}, {QuorRecord::DeviceUsage::Usage0, "member"},
      {QuorRecord::DeviceUsage::Usage1, "spare"},        {QuorRecord::DeviceUsage::Usage2, "usage-2"},
      {QuorRecord::DeviceUsage::Usage3, "claimed"},      {QuorRecord::DeviceUsage::Usage4, "usage-4"},
      {QuorRecord::DeviceUsage::SyncSource, "sync-source"}, {QuorRecord::DeviceUsage::SyncTarget, "sync-target"},
  };
  // Has to come before the table lookup, which would call NoRaid "pass-through" in either mode.
  // Outside RAID mode there is no usage to tell apart, so the answer is "none".
  if (usage == QuorRecord::DeviceUsage::NoRaid && !raidMode) return "none";
  return nameOr(kNames, usage, "usage-");
}

// Matches the whole number and not its single bits: a value that combines two of the listed ones
// finds no row and is shown with its number after "status-". Array status numbers have other
// meanings (see conditionOf), so they must not be passed here.
std::string volumeStatusName(uint32_t status) {
  static const Named kNames[] = {
      {1, "online"}, {2, "degraded"}, {4, "failed"}, {8, "rebuilding"}, {16, "migrating"},
      {QuorRecord::VolumeStatus::CnGPending, "sync-pending"},
  };
  return nameOr(kNames, status, "status-");
}

// The name does not carry an unlisted number, it just says "other". Nothing is lost by that,
// because volumeDriverFields stores the number itself as raw.cfg_migr_state.
std::string cfgMigrStateName(int32_t v) {
  switch (v) {
    case QuorRecord::CfgState::Migr0: return "idle";
    case QuorRecord::CfgState::Migr1: return "running";
    case QuorRecord::CfgState::NotReported: return "not reported";
    default: return "other";
  }
}

// The low and high parts of the map state have separate name functions because the same number
// differs in meaning: 1 is "degraded" here and "migrating" in mapStateHighName. Negative or
// unlisted values become "other".
std::string mapStateLowName(int32_t v) {
  switch (v) {
    case 0: return "normal";
    case 1: return "degraded";
    case 2: return "failed";
    case 3: return "map-state-3";
    default: return "other";
  }
}

std::string mapStateHighName(int32_t v) {
  switch (v) {
    case 0: return "normal";
    case 1: return "migrating";
    default: return "other";
  }
}

// A value without a case keeps its number, so 7 would read "sync-7" if no constant has that value.
// The result is used both as the text and as the JSON "sync" member.
std::string syncOptionName(uint32_t v) {
  switch (v) {
    case QuorRecord::SyncOption::None: return "none";
    case QuorRecord::SyncOption::OptionBit11: return "sync (option bits 10 and 11)";
    case QuorRecord::SyncOption::OptionBit10: return "sync (option bit 10)";
    default: return "sync-" + std::to_string(v);
  }
}

std::string migrationStateName(uint32_t v) { return v == 0 ? "-" : "cng-state-" + std::to_string(v); }

// Tells whether a block of the record was filled in at all. The identify output uses it to say
// "none" or null instead of writing out a block of zeros. A length of 0 counts as all zero.
bool allZero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Writes two lower-case digits per byte, high half first and without separators: 0x4A becomes
// "4a". The text is therefore twice as long as the block, and the order of the bytes is kept.
std::string hexBytes(const uint8_t* bytes, size_t length) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string versionText(const uint8_t* r, uint32_t offset) {
  return std::to_string(readU32(r, offset)) + "." + std::to_string(readU32(r, offset + 4)) + "." +
         std::to_string(readU32(r, offset + 8)) + "." + std::to_string(readU32(r, offset + 12));
}

// The name callback in the context is optional. Without it a reference still works but carries
// just its handle, because refText and refJson treat an empty name as unknown.
std::string nameOrEmpty(uint32_t handle, const Context& context) { return context.nameOf ? context.nameOf(handle) : std::string(); }

// A reference to another object: "-" and null for none, else its name beside its handle (the name
// null in the JSON when it has none).
std::string refText(uint32_t handle, const std::string& name) {
  // Handle 0 means no object and is tested first, so a name passed with it is ignored. Handle 7
  // named Data gives "Data (handle 7)", and without a name "handle 7".
  if (handle == 0) return "-";
  return name.empty() ? "handle " + std::to_string(handle) : name + " (handle " + std::to_string(handle) + ")";
}

// Both arms of the inner choice are made out::Json because a conditional expression needs one
// common type for null and string. A script can thus tell "no object" (the whole value null) from
// "object without a name" (just the name null).
out::Json refJson(uint32_t handle, const std::string& name) {
  if (handle == 0) return nullptr;
  return out::Json{{"handle", handle}, {"name", name.empty() ? out::Json(nullptr) : out::Json(name)}};
}

// The word is a code and not a speed. 0.0 stands for a code without a known speed: linkSpeedText
// turns it into an empty text and diskFields into a JSON null.
double gbps(uint32_t word) { return word == 1 ? 1.5 : word == 2 ? 3.0 : word == 3 ? 6.0 : 0.0; }

}  // namespace

// Returns a pointer to a literal, never null, so the result can be printed directly. The numbering
// has gaps, such as 15, 27 and 38, and those codes give "Unknown" like any code beyond the table.
const char* errorName(uint32_t code) {
  static const Named kNames[] = {
      {0, "Success"}, {1, "Failure"}, {2, "UnsupportedTableType"}, {3, "UnknownDeviceType"},
      {4, "UnknownDiskState"}, {5, "UnknownDiskUsage"}, {6, "UnknownArrayState"}, {7, "UnknownVolumeState"},
      {8, "UnknownRaidLevel"}, {9, "TableReadFailed"}, {10, "NotInitialised"}, {11, "UnsupportedTableSize"},
      {12, "InvalidHandle"}, {13, "OutOfMemory"}, {14, "BufferTooSmall"}, {16, "DiskActionNotAllowed"},
      {17, "DiskAction15Failed"}, {18, "MarkPassThroughFailed"}, {19, "DiskAction11Failed"},
      {20, "DiskAction4Failed"}, {21, "DiskAction5Failed"}, {22, "ClaimDiskFailed"}, {23, "ArrayFlagClearFailed"},
      {24, "ArrayFlagSetFailed"}, {25, "UnknownAction"}, {26, "VolumeAction2Failed"}, {28, "ActionDiskNotFound"},
      {29, "DiskAction3Failed"}, {30, "DiskAction14Failed"}, {31, "RaidLevelNotSupported"},
      {32, "DeleteVolumeFailed"}, {33, "VolumeNameEmpty"}, {34, "VolumeNameTooLong"}, {35, "VolumeNameNotUnique"},
      {36, "VolumeNameIllegalChar"}, {37, "VolumeNameMissing"}, {39, "MemberDiskNotFound"},
      {40, "BadDiskSelection"}, {41, "SourceDiskFailed"}, {42, "ClaimFailed"}, {43, "ConfigRejected"},
      {44, "SizeQueryFailed"}, {45, "CommitFailed"}, {46, "CleanupFailed"}, {47, "VolumeSizeTooSmall"},
      {48, "VolumeSizeTooLarge"}, {49, "InvalidStripSize"}, {50, "VolumeNotFound"}, {51, "VolumeNotModifiable"},
      {52, "TooManyMembers"}, {53, "TooFewMembers"}, {54, "EvenMemberCountRequired"},
      {55, "OddMemberCountRequired"}, {56, "ArrayVolumeLimitReached"}, {57, "MigrationNeedsAddedDisks"},
      {58, "MigrationNotSupported"}, {59, "StripChangeNeedsLevelChange"}, {60, "InvalidActionRecord"},
      {61, "VolumeAction9Failed"}, {62, "EventAlreadyExists"}, {63, "EventNotFound"}, {64, "EventStopTimeout"},
      {65, "VolumeAction3Failed"}, {66, "VolumeAction4Failed"}, {67, "DiskAction9Failed"},
      {68, "DiskAction10Failed"}, {69, "DiskTooSmall"}, {70, "VolumeAction10Failed"}, {71, "VolumeAction6Failed"},
      {73, "InvalidSyncStatus"}, {74, "VolumeAction13Failed"}, {75, "VolumeModeActionFailed"},
      {78, "UnknownMigrationState"},
  };
  const char* name = lookup(kNames, code);
  return name != nullptr ? name : "Unknown";
}

// Advice for the codes a person can act on by changing the request. Other codes, success included,
// give an empty string, so a caller has to test for that before printing and can use errorName for
// a short name.
std::string resultSentence(uint32_t code) {
  static const Named kSentences[] = {
      {31, "the driver does not support this RAID level; the levels it supports are those 'quorctl levels' lists"},
      {33, "a volume needs a name of 1 to 16 printable characters, starting with a letter"},
      {34, "a volume name has at most 16 characters"},
      {35, "another volume has this name; choose one that is not taken"},
      {36, "a volume name has printable characters without spaces or backslashes and starts with a letter"},
      {39, "a disk of the request is not there any more; read the objects again and name disks that are present"},
      {40, "the disks cannot be used together this way: give pass-through disks or claimed disks that are in no array"},
      {47, "the size is below the smallest volume the driver makes"},
      {48, "the size is above the largest these disks allow; max takes the largest"},
      {49, "the strip is not one the level allows; 'quorctl levels' lists the strips of each level"},
      {50, "the volume is not there any more"},
      {51, "the volume cannot be changed in its present state: its array must be stable (no rebuild or migration, no member missing)"},
      {52, "too many disks for this RAID level; 'quorctl levels' gives each level's disk count"},
      {53, "too few disks for this RAID level; 'quorctl levels' gives each level's disk count"},
      {54, "this RAID level needs an even number of disks"},
      {55, "this RAID level needs an odd number of disks"},
      {56, "the array of a disk already holds as many volumes as the driver allows in one array; give disks that are in no array"},
      {57, "this change of level needs disks added to the volume; give them with the change"},
      {58, "the driver does not migrate a volume between these levels; 'quorctl levels' lists where each level migrates to"},
      {59, "the strip changes only together with the RAID level; change the level too, or keep the strip"},
      {69, "a disk is too small for the array: an added disk must hold as much as each member"},
      {73, "a CnG volume's sync status is 1 or 2"},
  };
  const char* sentence = lookup(kSentences, code);
  return sentence != nullptr ? sentence : "";
}

// The word is the heading and the "kind" line in the text and the "kind" member in the JSON, so
// scripts depend on its spelling. The number stays available as raw.object_kind.
const char* kindName(uint32_t kind) {
  switch (kind) {
    case QuorKind::RaidDisk: return "raid-disk";  // a disk the RAID driver uses for its arrays
    case QuorKind::Disk: return "disk";           // a disk the system sees directly
    case QuorKind::Atapi: return "atapi";
    case QuorKind::Volume: return "volume";
    case QuorKind::Array: return "array";
    case QuorKind::Port: return "port";
    default: return "unknown";
  }
}

// There is no default case, so a compiler that checks enum switches can point out a newly added
// value. Unknown breaks out to the return at the end, which also serves a value outside the
// enumeration.
const char* healthName(Health h) {
  switch (h) {
    case Health::Ok: return "ok";
    case Health::Warning: return "warning";
    case Health::Critical: return "critical";
    case Health::Unknown: break;
  }
  return "unknown";
}

// These three kinds share the disk part of the record. Optical drives count as disks here, but
// sizeOf, mediaOf and diskFields treat them apart, so this test alone does not promise a size or a
// RAID usage.
bool isDiskKind(uint32_t kind) { return kind == QuorKind::RaidDisk || kind == QuorKind::Disk || kind == QuorKind::Atapi; }

// Returns the bytes as the driver wrote them, cut to the length textLength finds within width.
// Output goes through shown, which passes the bytes to out::utf8 first.
std::string text(const uint8_t* record, uint32_t offset, uint32_t width) {
  return std::string(QuorRecord::text(record, offset), QuorRecord::textLength(record, offset, width));
}

std::string shown(const uint8_t* record, uint32_t offset, uint32_t width) { return out::utf8(text(record, offset, width)); }

// The driver's rules for volume names, which it would otherwise only report as a failed size query.
NameVerdict volumeNameVerdict(const std::string& name) {
  const std::string rules = "a name has 1 to 16 printable characters without spaces or backslashes and starts with a letter";
  // The tests run in a fixed order and the first that fails decides the code and the sentence.
  // Empty comes first because the last test reads name[0].
  if (name.empty()) return {Quor::VolumeNameEmpty, "a volume needs a name (" + rules + ")"};
  std::string quoted = "volume name \"" + name + "\"";
  // The size counts bytes: a name of 16 passes and one of 17 is turned down.
  if (name.size() > 16) return {Quor::VolumeNameTooLong, quoted + " has " + std::to_string(name.size()) + " characters; " + rules};
  for (char c : name) {
    // Where char is signed, a byte above 0x7F would be negative. As unsigned it is above 0x7E, so
    // every byte of a non-ASCII UTF-8 character is rejected.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '\\') return {Quor::VolumeNameIllegalChar, quoted + " holds a character that is not allowed; " + rules};
  }
  // A space is 0x20 and passes the range test in the loop, so it is caught here and gets a message
  // that names it. A name such as "My Disk" ends up here.
  if (name.find(' ') != std::string::npos) return {Quor::VolumeNameIllegalChar, quoted + " holds a space; " + rules};
  // isalpha needs an unsigned char value. By now the loop has limited the name to printable ASCII,
  // so a name like "1data" fails on its digit and not on an odd byte.
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return {Quor::VolumeNameIllegalChar, quoted + " does not start with a letter; " + rules};
  return {Quor::Success, std::string()};
}

// Each kind keeps its name in another field. An optical drive is named by its alternate serial
// number, the other disks by their serial number. An unknown kind gives an empty name, which the
// reference functions then show as a bare handle.
std::string objectName(const uint8_t* r) {
  switch (readU32(r, D::objectKind)) {
    case QuorKind::Atapi: return shown(r, D::altSerialNumber, W::altSerialNumber);
    case QuorKind::RaidDisk:
    case QuorKind::Disk: return shown(r, D::serialNumber, W::serialNumber);
    case QuorKind::Volume: return shown(r, D::volumeName, W::volumeName);
    case QuorKind::Array: return shown(r, D::arrayName, W::arrayName);
    case QuorKind::Port: return shown(r, D::portName, W::portName);
    default: return std::string();
  }
}

// Differs from objectName for optical drives: this reads the ordinary serial field for all three
// disk kinds, while objectName takes the alternate one. Volumes, arrays and ports have no serial
// and give an empty string.
std::string serialOf(const uint8_t* r) {
  return isDiskKind(readU32(r, D::objectKind)) ? shown(r, D::serialNumber, W::serialNumber) : std::string();
}

// The handle of the array that a disk or volume belongs to. The two kinds store it in different
// fields, so the kind has to be read first. 0 means none, as it does for refText and refJson.
uint32_t parentOf(const uint8_t* r) {
  uint32_t kind = readU32(r, D::objectKind);
  if (isDiskKind(kind)) return readU32(r, D::arrayHandle);
  if (kind == QuorKind::Volume) return readU32(r, D::volumeArrayHandle);
  return 0;
}

// True means bytes holds a size. For a disk without a known size the result is false and bytes is
// 0; for optical drives, arrays, ports and unknown kinds it is false and bytes is left untouched.
// commonFields turns false into a JSON null.
bool sizeOf(const uint8_t* r, uint64_t& bytes) {
  uint32_t kind = readU32(r, D::objectKind);
  if (kind == QuorKind::RaidDisk || kind == QuorKind::Disk) {
    // Identify words 100-103 (48-bit addressing), else 60-61: the drive's own sector count.
    const uint8_t* id = r + D::identifyData;
    uint64_t sectors = 0;
    // Goes from word 103 down to word 100, because the words are stored lowest first. With word
    // 101 = 1, word 100 = 2 and the rest 0, the result is 1 * 65536 + 2 = 65538 sectors. The test
    // w-- > 0 lets the unsigned counter reach 0 and still stop.
    for (size_t w = 4; w-- > 0;) sectors = sectors << 16 | readU16(id, (100 + w) * 2);
    // The older 28-bit count, high word 61 first. The cast comes before the shift because a 16-bit
    // value would otherwise be widened to a signed int, which a high word of 0x8000 or more
    // overflows.
    if (sectors == 0) sectors = uint64_t(readU16(id, 61 * 2)) << 16 | readU16(id, 60 * 2);
    // The third source is the record's own capacity field, used when the identify data has no
    // count. It is multiplied in 64 bits; 32 bits would overflow from 4096 MiB upwards.
    bytes = sectors != 0 ? sectors * 512 : uint64_t(readU32(r, D::capacityMb)) * out::kMiB;
    return bytes != 0;  // a missing disk has no size the records know
  }
  if (kind == QuorKind::Volume) {
    // The configuration row's block count is exact; the MiB field is what the library rounds.
    uint64_t blocks = uint64_t(readU32(r, D::cfgTotalBlocksHigh)) << 32 | readU32(r, D::cfgTotalBlocksLow);
    // The same pattern as for a disk: an exact count of 512-byte blocks if there is one, else the
    // rounded field. Unlike a disk, a volume reports a size even when both are 0.
    bytes = blocks != 0 ? blocks * 512 : uint64_t(readU32(r, D::volumeSizeMb)) * out::kMiB;
    return true;
  }
  return false;
}

// The RAID disk state bits are the driver's: bit 7 a failed disk, bit 4 clear a missing member,
// bit 11 a spare, bit 2 a rebuild in progress, bit 9 a SMART event; bit 16 has no meaning the
// records show. The record reports the first of them that holds.
Condition conditionOf(const uint8_t* r) {
  namespace DS = QuorRecord::DeviceState;
  // Builds a condition whose two words agree. The first member is the state as people read it, the
  // fourth is the fixed word for scripts and for comparisons in diskFields and volumeFields. The
  // last is the progress, with -1 for none.
  auto is = [](const char* word, Health h, const char* reason) { return Condition{word, h, reason, word, -1}; };
  uint32_t kind = readU32(r, D::objectKind);
  if (isDiskKind(kind)) {
    // Taken from the usage and not from the state, because a spare can be missing or have no
    // condition to report, and in both cases the output should still say that it is a spare.
    bool spare = readU32(r, D::deviceUsage) == QuorRecord::DeviceUsage::Usage1;
    switch (readU32(r, D::deviceState)) {
      case DS::Bit7: return is("failed", Health::Critical, "the disk failed");
      // A missing member is as grave as the volumes it leaves behind; the snapshot raises it
      // when one of them failed.
      case DS::Bit4Clear: return is("missing", Health::Warning, spare ? "the spare is missing" : "the disk is missing");
      case DS::Bit11: return is("spare", Health::Ok, "");
      case DS::Bit2: return is("rebuilding", Health::Warning, "the disk is being rebuilt");
      // The disk still works, so its state stays "online", and just the health and the reason
      // carry the alarm. Code that looks at the state word alone will not notice it; the JSON has
      // smart_alarm for that.
      case DS::SmartAlarm: return is("online", Health::Critical, "SMART threshold exceeded");
      case DS::Bit16: return is("online", Health::Warning, "driver state bit 16");
      case DS::NoCondition: return is(spare ? "spare" : "online", Health::Ok, "");
      default: return is("unknown", Health::Warning, "the driver reported an unknown state");
    }
  }
  if (kind == QuorKind::Volume) {
    uint32_t status = readU32(r, D::volumeStatus);
    uint32_t progress = readU32(r, D::migrationProgress);
    // Progress counts hundredths of a percent, so 4250 is 42.5 % and 10000 is complete. The
    // minimum caps the stored number at 10000, which also makes the cast to a signed value fit. -1
    // marks progress that could not be read.
    int32_t known = progress == QuorRecord::kMigrationUnreadable ? -1 : static_cast<int32_t>(std::min<uint32_t>(progress, 10000));
    std::string progressText = known < 0 ? "?" : out::percent(progress);
    switch (status) {
      case 1: return is("online", Health::Ok, "");
      case 2: return is("degraded", Health::Warning, "the volume is degraded");
      case 4: return is("failed", Health::Critical, "the volume failed");
      // The state carries the percentage for people, while the word stays plain "rebuilding".
      // volumeFields compares that word to decide whether to show the progress line, so the
      // percentage must not get into it.
      case 8: return {"rebuilding " + progressText, Health::Warning, "the volume is rebuilding", "rebuilding", known};
      case 16: return {"migrating " + progressText, Health::Warning, "the volume is migrating", "migrating", known};
      case QuorRecord::VolumeStatus::CnGPending: return is("sync-pending", Health::Warning, "the volume waits for its synchronisation");
      default: {
        // For an unlisted status the script word stays "unknown", and the state and reason are
        // overwritten to carry the number. Scripts thus see a closed set of words while people can
        // still report the value.
        Condition c = is("unknown", Health::Warning, "");
        c.state = volumeStatusName(status);
        c.reason = "volume status " + std::to_string(status);
        return c;
      }
    }
  }
  if (kind == QuorKind::Array) {
    uint32_t s = readU32(r, D::arrayStatus);
    // Array status numbers are not the volume ones: here 4 is rebuilding and 8 is failed, while
    // for a volume 4 is failed and 8 is rebuilding. The two switches must not be merged.
    switch (s) {
      case 1: return is("online", Health::Ok, "");
      case 2: return is("degraded", Health::Warning, "the array is degraded");
      case 4: return is("rebuilding", Health::Warning, "the array is rebuilding");
      case 8: return is("failed", Health::Critical, "every member is missing");
      case 32: return is("migrating", Health::Warning, "the array is migrating");
      default: {
        // Handled like an unlisted volume status: 16 has no case here, so it gives the state
        // "status-16", the reason "array status 16" and the word "unknown".
        Condition c = is("unknown", Health::Warning, "");
        c.state = "status-" + std::to_string(s);
        c.reason = "array status " + std::to_string(s);
        return c;
      }
    }
  }
  if (kind == QuorKind::Port) {
    // The record's port status is always "present"; what tells ports apart is the device on it.
    bool device = (readU32(r, D::portFlags) & QuorRecord::PortFlag::DevicePresent) != 0;
    // An empty port is normal, so both answers have health Ok and no reason.
    return device ? is("connected", Health::Ok, "") : is("empty", Health::Ok, "");
  }
  return is("unknown", Health::Warning, "an object of an unknown kind");
}

// Optical drives are settled by their kind before the identify data is looked at. Volumes, arrays
// and ports have no medium and give an empty string, which differs from "unknown" for a disk that
// does not report its rotation rate.
std::string mediaOf(const uint8_t* r) {
  uint32_t kind = readU32(r, D::objectKind);
  if (kind == QuorKind::Atapi) return "optical";
  if (kind != QuorKind::RaidDisk && kind != QuorKind::Disk) return "";
  // Identify word 217, the nominal rotation rate: 1 a device that does not rotate, 0 not reported.
  uint16_t rate = readU16(r, D::identifyData + 217 * 2);
  // A rate of 7200 gives "HDD", and so does any other value above 1. Identify data that is all
  // zeros ends as "unknown", because its rate reads as 0.
  return rate == 0 ? "unknown" : rate == 1 ? "SSD" : "HDD";
}

// Empty for a code without a known speed; diskFields then shows "-". The longest text here, such
// as "6.0 Gb/s", has 8 characters, so the 16-byte buffer has room to spare.
std::string linkSpeedText(uint32_t word) {
  double g = gbps(word);
  if (g == 0.0) return "";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f Gb/s", g);
  return buffer;
}

// The argument is a bit position and not the RAID number: 4 is RAID 5, 5 is CnG and 2 is RAID 10.
// raidLevelId and levelBitOf use the same numbering, so a new level has to be added to all three.
std::string raidLevelName(uint32_t levelBit) {
  static const Named kNames[] = {{0, "RAID 0"}, {1, "RAID 1"},  {2, "RAID 10"}, {3, "RAID 1E"},
                                 {4, "RAID 5"}, {5, "CnG"},     {6, "RAID 3"},  {7, "RAID 6"},
                                 {8, "RAID 30"}, {9, "RAID 50"}, {10, "RAID 60"}};
  return nameOr(kNames, levelBit, "level-");
}

// The form for scripts, in lower case without spaces. levelBitOf reads the listed ids back to the
// same bit, but not the "level-" fallback, for which it returns -1.
std::string raidLevelId(uint32_t levelBit) {
  static const Named kIds[] = {{0, "raid0"}, {1, "raid1"},   {2, "raid10"},  {3, "raid1e"},  {4, "raid5"}, {5, "cng"},
                               {6, "raid3"}, {7, "raid6"},   {8, "raid30"},  {9, "raid50"},  {10, "raid60"}};
  return nameOr(kIds, levelBit, "level-");
}

// Accepts the names raidLevelName and raidLevelId give for the listed levels, and loose spellings
// of them. "RAID 1E" loses its space and capitals to become "raid1e", then its prefix to become
// "1e", and matches at index 3. Text that matches nothing gives -1.
int levelBitOf(const std::string& name) {
  std::string key;
  for (char ch : name)
    if (ch != ' ' && ch != '-' && ch != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // rfind with position 0 can match just at the start, so this is a prefix test. The word "raid"
  // alone leaves an empty key, which matches no level.
  if (key.rfind("raid", 0) == 0) key = key.substr(4);
  // The index is the result, so the order has to stay that of the level bits and not of the RAID
  // numbers. The loop's limit of 11 is the length of this list and has to grow with it.
  static const char* const kTexts[] = {"0", "1", "10", "1e", "5", "cng", "3", "6", "30", "50", "60"};
  for (int b = 0; b < 11; ++b)
    if (key == kTexts[b]) return b;
  return -1;
}

// Expects s at the start of the SMART block and reads within its first 2 + 30 * 12 = 362 bytes.
// Both smartSection and smartJson use the rows, so text and JSON agree. A block of zeros gives no
// rows.
std::vector<SmartRow> smartRows(const uint8_t* s) {
  // The SMART data block: a revision word, then 30 attribute entries of 12 bytes each (id, flags,
  // current and worst value, six raw bytes, one reserved byte).
  static const Named kAttributes[] = {
      {1, "Raw read error rate"},   {3, "Spin-up time"},        {4, "Start/stop count"},
      {5, "Reallocated sectors"},   {7, "Seek error rate"},     {9, "Power-on hours"},
      {10, "Spin retry count"},     {12, "Power cycle count"},  {177, "Wear levelling count"},
      {187, "Reported uncorrectable"}, {190, "Airflow temperature"}, {194, "Temperature"},
      {196, "Reallocation events"}, {197, "Pending sectors"},   {198, "Offline uncorrectable"},
      {199, "Interface CRC errors"},
  };
  std::vector<SmartRow> rows;
  for (uint32_t k = 0; k < 30; ++k) {
    const uint8_t* e = s + 2 + 12 * k;
    // An id of 0 marks an unused entry. The loop skips it and goes on, since a used entry may
    // follow a free one.
    if (e[0] == 0) continue;
    uint64_t raw = 0;
    // The six raw bytes are stored lowest first, from e[5] to e[10], so the loop starts at the
    // highest. With e[5] = 0x10, e[6] = 0x27 and the rest 0, the value is 0x2710 = 10000.
    for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
    const char* name = lookup(kAttributes, e[0]);
    rows.push_back({e[0], name != nullptr ? name : "attribute " + std::to_string(e[0]), e[3], e[4], raw});
  }
  return rows;
}

// ---- the field model ------------------------------------------------------------------------
//
// Each record is read once into fields; show and status print them as "label  value" lines, the
// JSON takes their members. The text keeps the fields' order, the JSON the key order of its
// documents (below), so people's order and the scripts' order stay apart without a second reading.

namespace {

using Members = std::vector<std::pair<std::string, out::Json>>;

// One value as both outputs show it. A field without a label is only in the JSON, one without
// members only in the text. A member's path "raw.device_usage" is device_usage inside "raw".
struct Field {
  // Bits that steer writeText alone: RawOnly hides the line unless --raw is given, Size formats
  // bytes instead of text, and Section makes the label a heading. writeJson does not look at them.
  enum : unsigned { RawOnly = 1, Size = 2, Section = 4 };
  std::string label, text;
  std::string note;  // the driver's own value, after the text under --raw: "member (2)"
  unsigned flags = 0;
  uint64_t bytes = 0;  // a Size field's value: binary units, or exact under --bytes
  Members json;

  // Returns the field itself so that calls can be chained after Model::line, as in
  // line(...).noted(flags).rawOnly().
  Field& noted(std::string value) {
    note = std::move(value);
    return *this;
  }
  Field& noted(uint32_t value) { return noted(std::to_string(value)); }
  // Hides the text line alone. The JSON members stay in the field, and whether they are written
  // depends on the key lists.
  Field& rawOnly() {
    flags |= RawOnly;
    return *this;
  }
  // Leaves the line out while the JSON keeps its members (a missing disk's queue depth is null).
  Field& shownIf(bool shown) {
    // An empty label is what writeText takes as "not in the text", so clearing it is enough and
    // the members are left alone.
    if (!shown) label.clear();
    return *this;
  }
};

// Collects the fields of one record in the order people read them. The two writers then go over
// the same list, writeText in this order and writeJson in the order of its keys.
struct Model {
  std::vector<Field> fields;

  // The returned reference points into the vector, and the next field added may move it. Use it at
  // once in a chain, and do not keep it while adding more fields.
  Field& line(std::string label, std::string text, Members json = {}) {
    fields.push_back({std::move(label), std::move(text), "", 0, 0, std::move(json)});
    return fields.back();
  }
  void json(const char* key, out::Json value) { line("", "", {{key, std::move(value)}}); }
  void section(const std::string& title) { line(title, "").flags = Field::Section; }
  // Stores the number and leaves the text empty, because whether to show exact bytes is known just
  // when writeText gets the options.
  void size(const char* label, uint64_t bytes, Members json) {
    fields.push_back({label, "", "", Field::Size, bytes, std::move(json)});
  }
  Field& number(const char* label, const char* key, uint32_t value) { return line(label, std::to_string(value), {{key, value}}); }
  // A device text: "-" for people and null for scripts when the driver left it empty.
  Field& text(const char* label, const uint8_t* r, uint32_t offset, uint32_t width, const char* key) {
    std::string t = shown(r, offset, width);
    return line(label, t.empty() ? "-" : t, {{key, t.empty() ? out::Json(nullptr) : out::Json(t)}});
  }
  // A driver number people read by its name: the name in both outputs, the number under "raw"
  // and beside the name under --raw.
  Field& named(const char* label, const std::string& name, const char* key, const char* rawKey, int64_t number) {
    return line(label, name, {{key, name}, {rawKey, number}}).noted(static_cast<uint32_t>(number));
  }
  // The name is asked once: naming an object the console has not read yet reads its record.
  Field& reference(const char* label, const char* key, uint32_t handle, const Context& context) {
    // Handle 0 does not reach the name callback. The name is then used for both the text and the
    // JSON.
    std::string name = handle != 0 ? nameOrEmpty(handle, context) : std::string();
    return line(label, refText(handle, name), {{key, refJson(handle, name)}});
  }
};

// Section headings are written first and skip the other tests, so a heading appears whether or not
// lines follow it.
void writeText(const Model& m, const ShowOptions& o, out::Fields& f) {
  for (const Field& d : m.fields) {
    if (d.flags & Field::Section) {
      f.section(d.label);
      continue;
    }
    if (d.label.empty() || ((d.flags & Field::RawOnly) && !o.raw)) continue;
    std::string value = (d.flags & Field::Size) ? out::size(d.bytes, o.exactSizes) : d.text;
    // The driver's value is added in brackets under --raw: link speed code 3 reads "6.0 Gb/s"
    // normally and "6.0 Gb/s (3)" with --raw.
    f.add(d.label, o.raw && !d.note.empty() ? value + " (" + d.note + ")" : value);
  }
}

// Follows a dotted path one step per call and creates the objects on the way: "limits.third_limit"
// ends at j["limits"]["third_limit"]. A key that itself contains a dot could therefore not be
// written.
out::Json& at(out::Json& j, const std::string& path) {
  size_t dot = path.find('.');
  return dot == std::string::npos ? j[path] : at(j[path.substr(0, dot)], path.substr(dot + 1));
}

typedef std::vector<const char*> Keys;

// The members named by keys, in that order (a JSON object keeps the order it is written in).
void writeJson(const Model& m, const Keys& keys, out::Json& j) {
  // The key list decides both the order and what is written. A member whose key is not listed is
  // silently left out, and a listed key without a member is skipped, so a new member has to be
  // added in both places. If two fields hold the same key, the later one wins.
  for (const char* key : keys)
    for (const Field& f : m.fields)
      for (const auto& member : f.json)
        if (member.first == key) at(j, key) = member.second;
}

// The JSON key order of a device record: the common keys, then its kind's, and the same for "raw".
struct KindKeys {
  Keys top, raw;
};

// Written first for every kind. "parent" is here although commonFields does not set it: each
// branch of deviceModel adds it, as a reference or as null, so that the key is present whatever
// the kind.
const KindKeys kCommonKeys = {{"handle", "kind", "name", "state", "health", "health_reason", "size_bytes", "parent"},
                              {"raw.object_kind", "raw.standalone"}};

// The returned reference is to a static list and stays valid. The keys have to match those the
// field functions use. An unknown kind gets empty lists, so its document has the common keys
// alone.
const KindKeys& keysOf(uint32_t kind) {
  static const KindKeys kDisk = {
      {"usage", "serial", "alt_serial", "model", "firmware", "drive_path", "media", "link_speed_gbps", "queue_depth",
       "port_number", "target_id", "port", "flags", "smart_alarm"},
      {"raw.device_state", "raw.device_usage", "raw.device_address", "raw.device_flags", "raw.link_speed"}};
  static const KindKeys kVolume = {
      {"level", "level_name", "strip_bytes", "member_count", "domains", "progress_percent", "sync", "flags"},
      {"raw.level_bit", "raw.second_state", "raw.migration", "raw.map_state", "raw.map_migrating", "raw.flags",
       "raw.volume_status", "raw.volume_status2", "raw.volume_size_mb", "raw.migration_progress", "raw.migration_scale",
       "raw.cfg_migr_state", "raw.cfg_map_state_high", "raw.cfg_map_state_low", "raw.volume_flags", "raw.sync_option",
       "raw.migration_state"}};
  static const KindKeys kArray = {{"disk_count", "volume_count", "free_bytes_per_member", "flags"},
                                  {"raw.array_status", "raw.array_field165", "raw.array_field167", "raw.array_flags"}};
  static const KindKeys kPort = {{"number", "flags"}, {"raw.port_status", "raw.port_address", "raw.port_flags"}};
  static const KindKeys kNone;
  if (isDiskKind(kind)) return kDisk;
  return kind == QuorKind::Volume ? kVolume : kind == QuorKind::Array ? kArray : kind == QuorKind::Port ? kPort : kNone;
}

// ---- device record --------------------------------------------------------------------------

void commonFields(Model& m, const uint8_t* r, const Condition& c) {
  uint32_t kind = readU32(r, D::objectKind);
  m.number("handle", "handle", readU32(r, D::handle));
  m.named("kind", kindName(kind), "kind", "raw.object_kind", kind);
  // Not a text line, because describeDevice already puts the name in the section heading.
  m.json("name", objectName(r));
  // The text shows the state, which may include a percentage, and the JSON gets the fixed word. A
  // rebuilding volume reads "rebuilding" with its progress in one and plain "rebuilding" in the
  // other.
  m.line("state", c.state, {{"state", c.word}});
  m.line("health", std::string(healthName(c.health)) + (c.reason.empty() ? "" : " (" + c.reason + ")"),
         {{"health", healthName(c.health)}, {"health_reason", c.reason.empty() ? out::Json(nullptr) : out::Json(c.reason)}});
  uint64_t bytes = 0;
  if (sizeOf(r, bytes)) {
    m.size("size", bytes, {{"size_bytes", bytes}});
  } else {
    // The key is written even without a size, so scripts find null and do not have to test whether
    // it exists.
    m.json("size_bytes", nullptr);
  }
  m.json("raw.standalone", readU32(r, D::standalone));
}

// The port a disk sits on; a missing member sits on none, so only its raw address is left.
void addressFields(Model& m, const uint8_t* r, bool missing, const Context& context) {
  uint32_t address = readU32(r, D::deviceAddress);
  // Both paths give the same JSON keys. For a missing disk the port, port number and target are
  // null, because the address would decode into numbers that name no real place.
  if (missing) {
    m.json("port", nullptr);
    m.line("address", out::hex(address, 8), {{"port_number", nullptr}, {"target_id", nullptr}, {"raw.device_address", address}})
        .rawOnly();
    return;
  }
  m.reference("port", "port", readU32(r, D::portHandle), context);
  // The port number is the second-lowest byte and the target the one above it: 0x00020300 gives
  // port 3, target 2. The other two bytes are not decoded but stay visible in raw.device_address.
  uint32_t port = (address >> 8) & 0xFF, target = (address >> 16) & 0xFF;
  m.line("address", "port " + std::to_string(port) + ", target " + std::to_string(target),
         {{"port_number", port}, {"target_id", target}, {"raw.device_address", address}})
      .noted(out::hex(address, 8));
}

// Takes the condition as well as the record, because whether the disk is missing decides which
// fields have a value. The order of the calls is the order of the lines.
void diskFields(Model& m, const uint8_t* r, const Condition& c, const Context& context) {
  uint32_t kind = readU32(r, D::objectKind), speed = readU32(r, D::linkSpeed), usage = readU32(r, D::deviceUsage);
  m.text("model", r, D::modelName, W::modelName, "model");
  m.text("serial", r, D::serialNumber, W::serialNumber, "serial");
  // The line is shown for optical drives, which are named by this serial, but the JSON has
  // alt_serial for all disk kinds.
  m.text("alternate serial", r, D::altSerialNumber, W::altSerialNumber, "alt_serial").shownIf(kind == QuorKind::Atapi);
  m.text("firmware", r, D::firmwareRevision, W::firmwareRevision, "firmware");
  std::string media = mediaOf(r);
  m.line("media", media, {{"media", media}});
  std::string link = linkSpeedText(speed);
  double g = gbps(speed);
  m.line("link speed", link.empty() ? "-" : link,
         {{"link_speed_gbps", g == 0.0 ? out::Json(nullptr) : out::Json(g)}, {"raw.link_speed", speed}})
      .noted(speed);
  // A missing member has no queue and sits on no port: its address is the driver's "no device" value.
  bool missing = c.word == "missing";
  // A depth of 0 means that a disk which is present has no command queueing. For a missing disk
  // the number says nothing, so it becomes null in the JSON and the line is left out.
  uint32_t depth = readU32(r, D::queueDepth);
  m.line("queue depth", depth == 0 ? "no command queueing" : std::to_string(depth),
         {{"queue_depth", missing ? out::Json(nullptr) : out::Json(depth)}})
      .shownIf(!missing);
  // The usage number of an optical drive is not interpreted; it reads "none", and raw.device_usage
  // keeps the number.
  std::string usageText = kind == QuorKind::Atapi ? "none" : usageName(usage, context.raidMode);
  m.named("usage", usageText, "usage", "raw.device_usage", usage);
  m.reference("array", "parent", readU32(r, D::arrayHandle), context);
  addressFields(m, r, missing, context);
  m.text("drive path", r, D::drivePath, W::drivePath, "drive_path");
  uint32_t flags = readU32(r, D::deviceFlags), state = readU32(r, D::deviceState);
  std::vector<std::string> names = flagList(kDeviceFlags, flags);
  m.line("flags", joined(names), {{"flags", jsonList(names)}, {"raw.device_flags", flags}}).noted(flags);
  // The state field reports one condition at a time, so smart_alarm is true just when that one is
  // the SMART event. A disk reported as failed has false here.
  m.line("device state", std::to_string(state),
         {{"smart_alarm", state == QuorRecord::DeviceState::SmartAlarm}, {"raw.device_state", state}})
      .rawOnly();
}

// The driver's own words for the configuration row: they say nothing an administrator acts on,
// so people see them only under --raw.
void volumeDriverFields(Model& m, const uint8_t* r) {
  int32_t migration = readI32(r, D::cfgMigrState), low = readI32(r, D::cfgMapStateLow), high = readI32(r, D::cfgMapStateHigh);
  m.named("migration", cfgMigrStateName(migration), "raw.migration", "raw.cfg_migr_state", migration).rawOnly();
  m.named("map state", mapStateLowName(low), "raw.map_state", "raw.cfg_map_state_low", low).rawOnly();
  m.named("map migrating", mapStateHighName(high), "raw.map_migrating", "raw.cfg_map_state_high", high).rawOnly();
  uint32_t status2 = readU32(r, D::volumeStatus2), flags = readU32(r, D::volumeFlags);
  m.named("second state", volumeStatusName(status2), "raw.second_state", "raw.volume_status2", status2).rawOnly();
  std::vector<std::string> names = flagList(kVolumeFlags, flags);
  // The key is "raw.flags" because the plain "flags" of a volume is the empty list from
  // volumeFields. The names and the number are separate members, so scripts can use either.
  m.line("flags", joined(names), {{"raw.flags", jsonList(names)}, {"raw.volume_flags", flags}}).noted(flags).rawOnly();
  m.number("volume status", "raw.volume_status", readU32(r, D::volumeStatus)).rawOnly();
  m.number("size (MiB field)", "raw.volume_size_mb", readU32(r, D::volumeSizeMb)).rawOnly();
  uint32_t progress = readU32(r, D::migrationProgress), scale = readU32(r, D::migrationScale);
  m.line("migration progress", std::to_string(progress) + " of " + std::to_string(scale),
         {{"raw.migration_progress", progress}, {"raw.migration_scale", scale}})
      .rawOnly();
}

// The condition supplies the state word and the capped progress, so this function does not
// interpret the volume status again. It ends with the driver's own fields, which puts them last
// under --raw.
void volumeFields(Model& m, const uint8_t* r, const Condition& c, const Context& context) {
  uint32_t level = readU32(r, D::raidLevelCode);
  m.line("level", raidLevelName(level),
         {{"level", raidLevelId(level)}, {"level_name", raidLevelName(level)}, {"raw.level_bit", level}})
      .noted(level);
  // Widened before the multiplication so that a large KiB number cannot overflow. A strip of 64
  // gives 65536 bytes.
  uint64_t strip = uint64_t(readU32(r, D::stripSizeKb)) * 1024;
  m.size("strip", strip, {{"strip_bytes", strip}});
  m.json("member_count", readU32(r, D::memberCount));
  m.number("domains", "domains", readU32(r, D::domainCount));
  m.reference("array", "parent", readU32(r, D::volumeArrayHandle), context);
  // The progress of a rebuild or migration; null while none runs or when it cannot be read.
  uint32_t progress = readU32(r, D::migrationProgress);
  // Hundredths become percent by dividing by 100.0: 4250 gives 42.5. The JSON takes its number
  // from the condition, where it is -1 unless a rebuild or migration runs and can be read, so a
  // progress number left in the record of an online volume comes out as null.
  m.line("progress", progress == QuorRecord::kMigrationUnreadable ? "unreadable" : out::percent(progress),
         {{"progress_percent", c.progress < 0 ? out::Json(nullptr) : out::Json(c.progress / 100.0)}})
      .shownIf(c.word == "rebuilding" || c.word == "migrating");
  uint32_t sync = readU32(r, D::syncOption), cng = readU32(r, D::migrationState);
  m.named("sync", syncOptionName(sync), "sync", "raw.sync_option", sync);
  // The line makes sense for CnG volumes alone and is hidden for others, but raw.migration_state
  // is kept for every volume.
  m.line("cng state", migrationStateName(cng), {{"raw.migration_state", cng}})
      .noted(cng)
      .shownIf(level == QuorRecord::RaidLevelCode::CnG);
  // Disks, arrays and ports have a "flags" list too. The empty one here lets scripts read the key
  // for these kinds alike, while the driver's volume flags are under "raw".
  m.json("flags", out::Json::array());
  volumeDriverFields(m, r);
}

void arrayFields(Model& m, const uint8_t* r) {
  m.json("parent", nullptr);
  m.number("disks", "disk_count", readU32(r, D::arrayDiskCount));
  m.number("volumes", "volume_count", readU32(r, D::arrayVolumeCount));
  uint32_t freeMb = readU32(r, D::arrayField167);
  // The field counts MiB. The text and free_bytes_per_member use bytes, and the unconverted number
  // is kept as raw.array_field167.
  m.size("free per member", freeMb * out::kMiB, {{"free_bytes_per_member", freeMb * out::kMiB}, {"raw.array_field167", freeMb}});
  uint32_t flags = readU32(r, D::arrayFlags);
  bool set = (flags & QuorRecord::ArrayFlag::Flag) != 0;
  // Both arms spell out the vector type because a conditional expression cannot deduce one from
  // bare braces. The list has one word or none, in the same form as the flags of other kinds.
  m.line("array flag", set ? "set" : "clear",
         {{"flags", jsonList(set ? std::vector<std::string>{"array-flag"} : std::vector<std::string>{})}, {"raw.array_flags", flags}});
  m.number("driver field 165", "raw.array_field165", readU32(r, D::arrayField165)).rawOnly();
  m.number("array status", "raw.array_status", readU32(r, D::arrayStatus)).rawOnly();
}

void portFields(Model& m, const uint8_t* r) {
  m.json("parent", nullptr);
  uint32_t address = readU32(r, D::portAddress), flags = readU32(r, D::portFlags);
  // The port number is everything above the lowest byte: 0x300 gives 3. A disk address is laid out
  // differently, with the target above the port, and so needs the mask used in addressFields.
  m.line("number", std::to_string(address >> 8), {{"number", address >> 8}, {"raw.port_address", address}});
  std::vector<std::string> names = flagList(kPortFlags, flags);
  m.line("flags", joined(names), {{"flags", jsonList(names)}, {"raw.port_flags", flags}}).noted(flags);
  m.number("port status", "raw.port_status", readU32(r, D::portStatus)).rawOnly();
}

// The condition is passed in and not worked out here, so that a caller can show one that differs
// from what the record alone says. The common fields come first, then those of the kind.
Model deviceModel(const uint8_t* r, const Condition& c, const Context& context) {
  Model m;
  commonFields(m, r, c);
  uint32_t kind = readU32(r, D::objectKind);
  if (isDiskKind(kind)) {
    diskFields(m, r, c, context);
  } else if (kind == QuorKind::Volume) {
    volumeFields(m, r, c, context);
  } else if (kind == QuorKind::Array) {
    arrayFields(m, r);
  } else if (kind == QuorKind::Port) {
    portFields(m, r);
  } else {
    m.json("parent", nullptr);  // an object of a kind the console does not know belongs to nothing
  }
  return m;
}

void smartSection(const uint8_t* r, out::Fields& f) {
  std::vector<SmartRow> rows = smartRows(r + D::smartData);
  // Without attributes the heading is left out too. Since an unused entry has id 0, a disk without
  // SMART data has no rows.
  if (rows.empty()) return;
  f.section("SMART attributes");
  out::Table t({"ID", "ATTRIBUTE", "VALUE", "WORST", "RAW"});
  for (const SmartRow& row : rows)
    t.add({std::to_string(row.id), row.name, std::to_string(row.current), std::to_string(row.worst), std::to_string(row.raw)});
  std::string table = t.render(), indented;
  size_t start = 0;
  while (start < table.size()) {
    size_t end = table.find('\n', start);
    // Copies one table line at a time behind two spaces, so that the table lines up under the
    // section. The + 1 takes the newline along, and the next start is the character after it.
    indented += "  " + table.substr(start, end - start + 1);
    start = end + 1;
  }
  f.raw(indented);
}

void identifySection(const uint8_t* r, out::Fields& f) {
  f.section("Identify data");
  if (allZero(r + D::identifyData, W::identifyData)) {
    f.add("identify data", "none");
  } else {
    f.raw(out::hexDump(r + D::identifyData, W::identifyData, 16, "  "));
  }
}

// A disk without SMART data gives an empty array, not null. The rows come from smartRows, the same
// source the text table uses.
out::Json smartJson(const uint8_t* r) {
  out::Json smart = out::Json::array();
  for (const SmartRow& row : smartRows(r + D::smartData))
    smart.push_back({{"id", row.id}, {"name", row.name}, {"current", row.current}, {"worst", row.worst}, {"raw", row.raw}});
  return smart;
}

}  // namespace

out::Json deviceJson(const uint8_t* r, const Context& context, bool full, bool identify) {
  uint32_t kind = readU32(r, D::objectKind);
  Model m = deviceModel(r, conditionOf(r), context);
  out::Json j;
  // The order of the calls is the order of the keys: common, then kind, then SMART and identify
  // data, and "raw" at the end. Both raw lists write into the same nested object, the common ones
  // first.
  writeJson(m, kCommonKeys.top, j);
  writeJson(m, keysOf(kind).top, j);
  // The short form ends here. The model holds the raw members already, but without the calls below
  // they are not written. identify has no effect unless full is set and the object is a disk.
  if (!full) return j;
  if (isDiskKind(kind)) {
    j["smart_attributes"] = smartJson(r);
    if (identify)
      j["identify_data"] = allZero(r + D::identifyData, W::identifyData) ? out::Json(nullptr)
                                                                           : out::Json(hexBytes(r + D::identifyData, W::identifyData));
  }
  writeJson(m, kCommonKeys.raw, j);
  writeJson(m, keysOf(kind).raw, j);
  return j;
}

// A given condition replaces the one read from the record, for instance one raised because of
// other objects. With null it is worked out here. given is read during the call and not kept.
void describeDevice(const uint8_t* r, const Context& context, const ShowOptions& o, out::Fields& f, const Condition* given) {
  uint32_t kind = readU32(r, D::objectKind);
  f.section(std::string(kindName(kind)) + " " + objectName(r));
  writeText(deviceModel(r, given != nullptr ? *given : conditionOf(r), context), o, f);
  // Volumes, arrays and ports end here, because the SMART and identify blocks are read for disk
  // kinds alone.
  if (!isDiskKind(kind)) return;
  smartSection(r, f);
  if (o.identify) identifySection(r, f);
}

// ---- system record --------------------------------------------------------------------------

namespace {

bool hasFlag(const uint8_t* r, uint32_t flag) { return (readU32(r, S::systemFlags) & flag) != 0; }

void controllerFields(Model& m, const uint8_t* r) {
  namespace SF = QuorRecord::SystemFlag;
  uint8_t subClass = readU8(r, S::pciSubClass), revision = readU8(r, S::pciRevisionId);
  uint16_t vendor = readU16(r, S::pciVendorId), device = readU16(r, S::pciDeviceId);
  uint16_t subVendor = readU16(r, S::pciSubsystemVendorId), subsystem = readU16(r, S::pciSubsystemId);
  m.section("Controller");
  // PCI sub-class 4 of the mass storage class is a RAID controller. Any other value is shown as
  // AHCI, and pci.sub_class keeps the number to tell them apart.
  m.line("mode", subClass == 4 ? "RAID" : "AHCI (no RAID)", {{"mode", subClass == 4 ? "raid" : "ahci"}, {"pci.sub_class", subClass}})
      .noted(subClass);
  // The text has the ids in hexadecimal, as PCI ids are usually written, and the JSON has them as
  // plain numbers.
  m.line("PCI id", out::hex(vendor, 4) + ":" + out::hex(device, 4) + " revision " + out::hex(revision, 2),
         {{"pci.vendor_id", vendor}, {"pci.device_id", device}, {"pci.revision_id", revision}});
  m.line("subsystem", out::hex(subVendor, 4) + ":" + out::hex(subsystem, 4),
         {{"pci.subsystem_vendor_id", subVendor}, {"pci.subsystem_id", subsystem}});
  m.number("ports", "port_count", readU32(r, S::portCount));
  bool answers = hasFlag(r, SF::DriverAnswers), simulator = hasFlag(r, SF::Simulator);
  m.line("driver", answers ? "answers" : "does not answer", {{"driver_answers", answers}});
  m.line("simulator", simulator ? "in use" : "not in use", {{"simulator", simulator}});
  m.line("enclosure management", hasFlag(r, SF::EnclosureManagement) ? "yes" : "no");  // the JSON has it among the flags
}

void versionFields(Model& m, const uint8_t* r) {
  // Shared by the three versions: the text gets the dotted form from versionText, the JSON an
  // array of the same four words, which scripts can compare number by number.
  auto version = [&m, r](const char* label, const char* key, uint32_t offset) {
    out::Json words = out::Json::array();
    for (uint32_t k = 0; k < 4; ++k) words.push_back(readU32(r, offset + 4 * k));
    m.line(label, versionText(r, offset), {{key, words}});
  };
  m.section("Versions");
  version("RAID driver", "versions.raid_driver", S::record1Version);
  version("RAID driver, record 0", "versions.raid_driver_record0", S::record0Version);
  version("library", "versions.library", S::libraryVersion);
  // Builds one line from three flags. The separators are part of the names passed in, which gives
  // for instance "driver yes, record 0 no, record 3 yes". The line has no members, because the
  // same flags are in the JSON "flags" list.
  auto agree = [r](uint32_t flag, const char* with) { return std::string(with) + (hasFlag(r, flag) ? " yes" : " no"); };
  namespace SF = QuorRecord::SystemFlag;
  m.line("limits agree", agree(SF::LimitsAgree2And1, "driver") + agree(SF::LimitsAgree2And0, ", record 0") +
                             agree(SF::LimitsAgree2And3, ", record 3"));
}

void limitFields(Model& m, const uint8_t* r) {
  m.section("Limits");
  m.number("members per volume", "limits.members_per_volume", readU32(r, S::maxMembersLimit));
  m.number("volumes per array", "limits.volumes_per_array", readU32(r, S::volumesPerArrayLimit));
  // The second and third limits appear in the text under --raw alone, but systemJson writes both,
  // since the raw mark does not affect the JSON.
  m.number("second limit", "limits.second_limit", readU32(r, S::secondLimit)).rawOnly();
  m.number("third limit", "limits.third_limit", readU32(r, S::thirdLimit)).rawOnly();
  uint32_t flags = readU32(r, S::systemFlags);
  std::vector<std::string> names = flagList(kSystemFlags, flags);
  m.line("system flags", out::hex(flags, 2) + " (" + joined(names) + ")", {{"flags", jsonList(names)}, {"raw.system_flags", flags}})
      .rawOnly();
}

Model systemModel(const uint8_t* r) {
  Model m;
  controllerFields(m, r);
  versionFields(m, r);
  limitFields(m, r);
  return m;
}

// The order of the system document, which differs from the order of the text lines. Keys that
// share a prefix form one nested object, and that object stands where its first key is written. A
// member added to the model but not listed here does not reach the JSON.
const Keys kSystemKeys = {"mode", "driver_answers", "simulator", "port_count", "pci.vendor_id", "pci.device_id",
                          "pci.subsystem_vendor_id", "pci.subsystem_id", "pci.revision_id", "pci.sub_class",
                          "versions.raid_driver", "versions.raid_driver_record0", "versions.library",
                          "limits.members_per_volume", "limits.second_limit", "limits.volumes_per_array",
                          "limits.third_limit", "flags", "raw.system_flags"};

}  // namespace

void describeSystem(const uint8_t* r, const ShowOptions& o, out::Fields& f) { writeText(systemModel(r), o, f); }

out::Json systemJson(const uint8_t* r) {
  out::Json j;
  writeJson(systemModel(r), kSystemKeys, j);
  return j;
}

std::vector<uint8_t> volumeChangeRecord(uint32_t firstHandle, const std::vector<uint32_t>& disks, const std::string& name,
                                        uint32_t stripKb, uint32_t levelBit) {
  namespace R = QuorRecord::VolumeChange;
  // Starts from zeros, so bytes that are not set below, including the rest of the name field after
  // a short name, are 0.
  std::vector<uint8_t> record(R::Size, 0);
  QuorRecord::writeU32(record.data(), R::firstHandle, firstHandle);
  // The record holds the address of the caller's handles and not a copy. The vector passed as
  // disks has to stay alive and unchanged for as long as the record is in use, and a temporary
  // would be gone too early.
  QuorRecord::writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(disks.data())));
  // The size is in bytes, four for each handle: three disks give 12. An empty list gives 0.
  QuorRecord::writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(disks.size() * 4));
  // Copies at most 19 characters and cuts a longer name without a message. A name that passed
  // volumeNameVerdict has at most 16 and is copied whole.
  for (size_t i = 0; i < name.size() && i < 19; ++i) record[R::volumeName + i] = static_cast<uint8_t>(name[i]);
  QuorRecord::writeU32(record.data(), R::stripSizeKb, stripKb);
  // Takes the bit position that levelBitOf returns, not the RAID number: 4 asks for RAID 5. The -1
  // of an unknown name has to be dealt with before this call.
  QuorRecord::writeU32(record.data(), R::raidLevelBit, levelBit);
  return record;
}

}  // namespace rec
