// The console's reading of the public records. A value whose driver meaning the records do not
// explain is named after the driver value it stands for, so nothing is guessed.
#include "records.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "console.h"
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

struct Named {
  uint32_t value;
  const char* name;
};

template <size_t N>
const char* lookup(const Named (&table)[N], uint32_t value) {
  for (const Named& n : table)
    if (n.value == value) return n.name;
  return nullptr;
}

template <size_t N>
std::string nameOr(const Named (&table)[N], uint32_t value, const char* prefix) {
  const char* name = lookup(table, value);
  return name != nullptr ? std::string(name) : std::string(prefix) + std::to_string(value);
}

template <size_t N>
std::vector<std::string> flagList(const Named (&table)[N], uint32_t flags) {
  std::vector<std::string> names;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t mask = 1u << bit;
    if ((flags & mask) == 0) continue;
    const char* name = lookup(table, mask);
    names.push_back(name != nullptr ? std::string(name) : "bit" + std::to_string(bit));
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  if (names.empty()) return "none";
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
  return text;
}

out::Json jsonList(const std::vector<std::string>& names) {
  out::Json j = out::Json::array();
  for (const std::string& n : names) j.push_back(n);
  return j;
}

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

const Named kVolumeFlags[] = {
    {QuorRecord::VolumeFlag::DeviceInfoBit0, "device-state-bit0"},
    {QuorRecord::VolumeFlag::VolStateSet, "volume-state-set"},
};

// Driver usage 0 is a member of an array, 1 a spare, 3 a disk claimed for RAID use but in no
// array, 5 a pass-through disk; 2 and 4 have no meaning the records show.
std::string usageName(uint32_t usage) {
  static const Named kNames[] = {
      {QuorRecord::DeviceUsage::NoRaid, "pass-through"}, {QuorRecord::DeviceUsage::Usage0, "member"},
      {QuorRecord::DeviceUsage::Usage1, "spare"},        {QuorRecord::DeviceUsage::Usage2, "usage-2"},
      {QuorRecord::DeviceUsage::Usage3, "claimed"},      {QuorRecord::DeviceUsage::Usage4, "usage-4"},
      {QuorRecord::DeviceUsage::SyncSource, "sync-source"}, {QuorRecord::DeviceUsage::SyncTarget, "sync-target"},
  };
  if (usage == QuorRecord::DeviceUsage::NoRaid && !con::raidMode()) return "none";
  return nameOr(kNames, usage, "usage-");
}

std::string volumeStatusName(uint32_t status) {
  static const Named kNames[] = {
      {1, "online"}, {2, "degraded"}, {4, "failed"}, {8, "rebuilding"}, {16, "migrating"},
      {QuorRecord::VolumeStatus::CnGPending, "sync-pending"},
  };
  return nameOr(kNames, status, "status-");
}

std::string cfgMigrStateName(int32_t v) {
  switch (v) {
    case QuorRecord::CfgState::Migr0: return "idle";
    case QuorRecord::CfgState::Migr1: return "running";
    case QuorRecord::CfgState::NotReported: return "not reported";
    default: return "other";
  }
}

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

std::string syncOptionName(uint32_t v) {
  switch (v) {
    case QuorRecord::SyncOption::None: return "none";
    case QuorRecord::SyncOption::OptionBit11: return "sync (option bits 10 and 11)";
    case QuorRecord::SyncOption::OptionBit10: return "sync (option bit 10)";
    default: return "sync-" + std::to_string(v);
  }
}

std::string migrationStateName(uint32_t v) { return v == 0 ? "-" : "cng-state-" + std::to_string(v); }

bool allZero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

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

std::string handleText(uint32_t handle, HandleNamer nameOf) {
  if (handle == 0) return "-";
  std::string name = nameOf != nullptr ? nameOf(handle) : std::string();
  return name.empty() ? "handle " + std::to_string(handle) : name + " (handle " + std::to_string(handle) + ")";
}

std::string withRaw(const std::string& name, uint32_t value, bool raw) {
  return raw ? name + " (" + std::to_string(value) + ")" : name;
}

double gbps(uint32_t word) { return word == 1 ? 1.5 : word == 2 ? 3.0 : word == 3 ? 6.0 : 0.0; }

std::string sizeText(uint64_t bytes, const ShowOptions& o) { return out::size(bytes, o.exactSizes); }

}  // namespace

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

const char* healthName(Health h) { return h == Health::Ok ? "ok" : h == Health::Warning ? "warning" : "critical"; }

bool isDiskKind(uint32_t kind) { return kind == QuorKind::RaidDisk || kind == QuorKind::Disk || kind == QuorKind::Atapi; }

std::string text(const uint8_t* record, uint32_t offset, uint32_t width) {
  return std::string(QuorRecord::text(record, offset), QuorRecord::textLength(record, offset, width));
}

std::string shown(const uint8_t* record, uint32_t offset, uint32_t width) { return out::utf8(text(record, offset, width)); }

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

std::string serialOf(const uint8_t* r) {
  return isDiskKind(readU32(r, D::objectKind)) ? shown(r, D::serialNumber, W::serialNumber) : std::string();
}

uint32_t parentOf(const uint8_t* r) {
  uint32_t kind = readU32(r, D::objectKind);
  if (isDiskKind(kind)) return readU32(r, D::arrayHandle);
  if (kind == QuorKind::Volume) return readU32(r, D::volumeArrayHandle);
  return 0;
}

bool sizeOf(const uint8_t* r, uint64_t& bytes) {
  uint32_t kind = readU32(r, D::objectKind);
  if (kind == QuorKind::RaidDisk || kind == QuorKind::Disk) {
    // Identify words 100-103 (48-bit addressing), else 60-61: the drive's own sector count.
    const uint8_t* id = r + D::identifyData;
    uint64_t sectors = 0;
    for (size_t w = 4; w-- > 0;) sectors = sectors << 16 | readU16(id, (100 + w) * 2);
    if (sectors == 0) sectors = uint64_t(readU16(id, 61 * 2)) << 16 | readU16(id, 60 * 2);
    bytes = sectors != 0 ? sectors * 512 : uint64_t(readU32(r, D::capacityMb)) * out::kMiB;
    return bytes != 0;  // a missing disk has no size the records know
  }
  if (kind == QuorKind::Volume) {
    // The configuration row's block count is exact; the MiB field is what the library rounds.
    uint64_t blocks = uint64_t(readU32(r, D::cfgTotalBlocksHigh)) << 32 | readU32(r, D::cfgTotalBlocksLow);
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
  auto is = [](const char* word, Health h, const char* reason) { return Condition{word, h, reason, word, -1}; };
  uint32_t kind = readU32(r, D::objectKind);
  if (isDiskKind(kind)) {
    bool spare = readU32(r, D::deviceUsage) == QuorRecord::DeviceUsage::Usage1;
    switch (readU32(r, D::deviceState)) {
      case DS::Bit7: return is("failed", Health::Critical, "the disk failed");
      // A missing member is as grave as the volumes it leaves behind; the snapshot raises it
      // when one of them failed.
      case DS::Bit4Clear: return is("missing", Health::Warning, spare ? "the spare is missing" : "the disk is missing");
      case DS::Bit11: return is("spare", Health::Ok, "");
      case DS::Bit2: return is("rebuilding", Health::Warning, "the disk is being rebuilt");
      case DS::SmartAlarm: return is("online", Health::Critical, "SMART threshold exceeded");
      case DS::Bit16: return is("online", Health::Warning, "driver state bit 16");
      case DS::NoCondition: return is(spare ? "spare" : "online", Health::Ok, "");
      default: return is("unknown", Health::Warning, "the driver reported an unknown state");
    }
  }
  if (kind == QuorKind::Volume) {
    uint32_t status = readU32(r, D::volumeStatus);
    uint32_t progress = readU32(r, D::migrationProgress);
    int32_t known = progress == QuorRecord::kMigrationUnreadable ? -1 : static_cast<int32_t>(std::min<uint32_t>(progress, 10000));
    std::string progressText = known < 0 ? "?" : out::percent(progress);
    switch (status) {
      case 1: return is("online", Health::Ok, "");
      case 2: return is("degraded", Health::Warning, "the volume is degraded");
      case 4: return is("failed", Health::Critical, "the volume failed");
      case 8: return {"rebuilding " + progressText, Health::Warning, "the volume is rebuilding", "rebuilding", known};
      case 16: return {"migrating " + progressText, Health::Warning, "the volume is migrating", "migrating", known};
      case QuorRecord::VolumeStatus::CnGPending: return is("sync-pending", Health::Warning, "the volume waits for its synchronisation");
      default: {
        Condition c = is("unknown", Health::Warning, "");
        c.state = volumeStatusName(status);
        c.reason = "volume status " + std::to_string(status);
        return c;
      }
    }
  }
  if (kind == QuorKind::Array) {
    uint32_t s = readU32(r, D::arrayStatus);
    switch (s) {
      case 1: return is("online", Health::Ok, "");
      case 2: return is("degraded", Health::Warning, "the array is degraded");
      case 4: return is("rebuilding", Health::Warning, "the array is rebuilding");
      case 8: return is("failed", Health::Critical, "every member is missing");
      case 32: return is("migrating", Health::Warning, "the array is migrating");
      default: {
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
    return device ? is("connected", Health::Ok, "") : is("empty", Health::Ok, "");
  }
  return is("unknown", Health::Warning, "an object of an unknown kind");
}

std::string mediaOf(const uint8_t* r) {
  uint32_t kind = readU32(r, D::objectKind);
  if (kind == QuorKind::Atapi) return "optical";
  if (kind != QuorKind::RaidDisk && kind != QuorKind::Disk) return "";
  // Identify word 217, the nominal rotation rate: 1 a device that does not rotate, 0 not reported.
  uint16_t rate = readU16(r, D::identifyData + 217 * 2);
  return rate == 0 ? "unknown" : rate == 1 ? "SSD" : "HDD";
}

std::string linkSpeedText(uint32_t word) {
  double g = gbps(word);
  if (g == 0.0) return "";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.1f Gb/s", g);
  return buffer;
}

std::string raidLevelName(uint32_t levelBit) {
  static const Named kNames[] = {{0, "RAID 0"}, {1, "RAID 1"},  {2, "RAID 10"}, {3, "RAID 1E"},
                                 {4, "RAID 5"}, {5, "CnG"},     {6, "RAID 3"},  {7, "RAID 6"},
                                 {8, "RAID 30"}, {9, "RAID 50"}, {10, "RAID 60"}};
  return nameOr(kNames, levelBit, "level-");
}

std::string raidLevelId(uint32_t levelBit) {
  static const Named kIds[] = {{0, "raid0"}, {1, "raid1"},   {2, "raid10"},  {3, "raid1e"},  {4, "raid5"}, {5, "cng"},
                               {6, "raid3"}, {7, "raid6"},   {8, "raid30"},  {9, "raid50"},  {10, "raid60"}};
  return nameOr(kIds, levelBit, "level-");
}

int levelBitOf(const std::string& name) {
  std::string key;
  for (char ch : name)
    if (ch != ' ' && ch != '-' && ch != '_') key += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  if (key.rfind("raid", 0) == 0) key = key.substr(4);
  static const char* const kTexts[] = {"0", "1", "10", "1e", "5", "cng", "3", "6", "30", "50", "60"};
  for (int b = 0; b < 11; ++b)
    if (key == kTexts[b]) return b;
  return -1;
}

out::Json handleRef(uint32_t handle, HandleNamer nameOf) {
  if (handle == 0) return nullptr;
  std::string name = nameOf != nullptr ? nameOf(handle) : std::string();
  return out::Json{{"handle", handle}, {"name", name.empty() ? out::Json(nullptr) : out::Json(name)}};
}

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
    if (e[0] == 0) continue;
    uint64_t raw = 0;
    for (int b = 5; b >= 0; --b) raw = raw << 8 | e[5 + b];
    const char* name = lookup(kAttributes, e[0]);
    rows.push_back({e[0], name != nullptr ? name : "attribute " + std::to_string(e[0]), e[3], e[4], raw});
  }
  return rows;
}

// ---- device record --------------------------------------------------------------------------

out::Json deviceJson(const uint8_t* r, HandleNamer nameOf, bool full, bool identify) {
  uint32_t kind = readU32(r, D::objectKind);
  Condition c = conditionOf(r);
  out::Json j;
  j["handle"] = readU32(r, D::handle);
  j["kind"] = kindName(kind);
  j["name"] = objectName(r);
  j["state"] = c.word;
  j["health"] = healthName(c.health);
  j["health_reason"] = c.reason.empty() ? out::Json(nullptr) : out::Json(c.reason);
  uint64_t bytes = 0;
  j["size_bytes"] = sizeOf(r, bytes) ? out::Json(bytes) : out::Json(nullptr);
  j["parent"] = handleRef(parentOf(r), nameOf);
  out::Json raw;
  raw["object_kind"] = kind;
  raw["standalone"] = readU32(r, D::standalone);

  if (isDiskKind(kind)) {
    uint32_t usage = readU32(r, D::deviceUsage);
    j["usage"] = kind == QuorKind::Atapi ? "none" : usageName(usage);
    auto textOrNull = [r](uint32_t offset, uint32_t width) {
      std::string t = shown(r, offset, width);
      return t.empty() ? out::Json(nullptr) : out::Json(t);
    };
    j["serial"] = textOrNull(D::serialNumber, W::serialNumber);
    j["alt_serial"] = textOrNull(D::altSerialNumber, W::altSerialNumber);
    j["model"] = textOrNull(D::modelName, W::modelName);
    j["firmware"] = textOrNull(D::firmwareRevision, W::firmwareRevision);
    j["drive_path"] = textOrNull(D::drivePath, W::drivePath);
    j["media"] = mediaOf(r);
    double g = gbps(readU32(r, D::linkSpeed));
    j["link_speed_gbps"] = g == 0.0 ? out::Json(nullptr) : out::Json(g);
    // A missing member sits on no port: its address is the driver's "no device" value.
    bool missing = c.word == "missing";
    uint32_t address = readU32(r, D::deviceAddress);
    j["queue_depth"] = missing ? out::Json(nullptr) : out::Json(readU32(r, D::queueDepth));
    j["port_number"] = missing ? out::Json(nullptr) : out::Json((address >> 8) & 0xFF);
    j["target_id"] = missing ? out::Json(nullptr) : out::Json((address >> 16) & 0xFF);
    j["port"] = missing ? out::Json(nullptr) : handleRef(readU32(r, D::portHandle), nameOf);
    j["flags"] = jsonList(flagList(kDeviceFlags, readU32(r, D::deviceFlags)));
    j["smart_alarm"] = readU32(r, D::deviceState) == QuorRecord::DeviceState::SmartAlarm;
    raw["device_state"] = readU32(r, D::deviceState);
    raw["device_usage"] = usage;
    raw["device_address"] = address;
    raw["device_flags"] = readU32(r, D::deviceFlags);
    raw["link_speed"] = readU32(r, D::linkSpeed);
    if (full) {
      out::Json smart = out::Json::array();
      for (const SmartRow& row : smartRows(r + D::smartData))
        smart.push_back({{"id", row.id}, {"name", row.name}, {"current", row.current}, {"worst", row.worst}, {"raw", row.raw}});
      j["smart_attributes"] = smart;
      if (identify)
        j["identify_data"] = allZero(r + D::identifyData, W::identifyData) ? out::Json(nullptr)
                                                                             : out::Json(hexBytes(r + D::identifyData, W::identifyData));
    }
  } else if (kind == QuorKind::Volume) {
    uint32_t level = readU32(r, D::raidLevelCode);
    uint32_t progress = readU32(r, D::migrationProgress);
    j["level"] = raidLevelId(level);
    j["level_name"] = raidLevelName(level);
    j["strip_bytes"] = uint64_t(readU32(r, D::stripSizeKb)) * 1024;
    j["member_count"] = readU32(r, D::memberCount);
    j["domains"] = readU32(r, D::domainCount);
    // The progress of a rebuild or migration; null while none runs or when it cannot be read.
    j["progress_percent"] = c.progress < 0 ? out::Json(nullptr) : out::Json(c.progress / 100.0);
    j["sync"] = syncOptionName(readU32(r, D::syncOption));
    j["flags"] = out::Json::array();
    raw["level_bit"] = level;
    raw["second_state"] = volumeStatusName(readU32(r, D::volumeStatus2));
    raw["migration"] = cfgMigrStateName(readI32(r, D::cfgMigrState));
    raw["map_state"] = mapStateLowName(readI32(r, D::cfgMapStateLow));
    raw["map_migrating"] = mapStateHighName(readI32(r, D::cfgMapStateHigh));
    raw["flags"] = jsonList(flagList(kVolumeFlags, readU32(r, D::volumeFlags)));
    raw["volume_status"] = readU32(r, D::volumeStatus);
    raw["volume_status2"] = readU32(r, D::volumeStatus2);
    raw["volume_size_mb"] = readU32(r, D::volumeSizeMb);
    raw["migration_progress"] = progress;
    raw["migration_scale"] = readU32(r, D::migrationScale);
    raw["cfg_migr_state"] = readI32(r, D::cfgMigrState);
    raw["cfg_map_state_high"] = readI32(r, D::cfgMapStateHigh);
    raw["cfg_map_state_low"] = readI32(r, D::cfgMapStateLow);
    raw["volume_flags"] = readU32(r, D::volumeFlags);
    raw["sync_option"] = readU32(r, D::syncOption);
    raw["migration_state"] = readU32(r, D::migrationState);
  } else if (kind == QuorKind::Array) {
    j["disk_count"] = readU32(r, D::arrayDiskCount);
    j["volume_count"] = readU32(r, D::arrayVolumeCount);
    j["free_bytes_per_member"] = uint64_t(readU32(r, D::arrayField167)) * out::kMiB;
    j["flags"] = jsonList((readU32(r, D::arrayFlags) & QuorRecord::ArrayFlag::Flag) ? std::vector<std::string>{"array-flag"}
                                                                                       : std::vector<std::string>{});
    raw["array_status"] = readU32(r, D::arrayStatus);
    raw["array_field165"] = readU32(r, D::arrayField165);
    raw["array_field167"] = readU32(r, D::arrayField167);
    raw["array_flags"] = readU32(r, D::arrayFlags);
  } else if (kind == QuorKind::Port) {
    j["number"] = readU32(r, D::portAddress) >> 8;
    j["flags"] = jsonList(flagList(kPortFlags, readU32(r, D::portFlags)));
    raw["port_status"] = readU32(r, D::portStatus);
    raw["port_address"] = readU32(r, D::portAddress);
    raw["port_flags"] = readU32(r, D::portFlags);
  }
  if (full) j["raw"] = raw;
  return j;
}

void describeDevice(const uint8_t* r, HandleNamer nameOf, const ShowOptions& o, out::Fields& f, const Condition* given) {
  uint32_t kind = readU32(r, D::objectKind);
  Condition c = given != nullptr ? *given : conditionOf(r);
  f.section(std::string(kindName(kind)) + " " + objectName(r));
  f.add("handle", std::to_string(readU32(r, D::handle)));
  f.add("kind", withRaw(kindName(kind), kind, o.raw));
  f.add("state", c.state);
  f.add("health", std::string(healthName(c.health)) + (c.reason.empty() ? "" : " (" + c.reason + ")"));
  uint64_t bytes = 0;
  if (sizeOf(r, bytes)) f.add("size", sizeText(bytes, o));

  if (isDiskKind(kind)) {
    uint32_t usage = readU32(r, D::deviceUsage);
    uint32_t address = readU32(r, D::deviceAddress);
    std::string media = mediaOf(r), link = linkSpeedText(readU32(r, D::linkSpeed));
    auto orDash = [](const std::string& t) { return t.empty() ? std::string("-") : t; };
    bool missing = c.word == "missing";
    f.add("model", orDash(shown(r, D::modelName, W::modelName)));
    f.add("serial", orDash(shown(r, D::serialNumber, W::serialNumber)));
    if (kind == QuorKind::Atapi) f.add("alternate serial", orDash(shown(r, D::altSerialNumber, W::altSerialNumber)));
    f.add("firmware", orDash(shown(r, D::firmwareRevision, W::firmwareRevision)));
    f.add("media", media);
    f.add("link speed", withRaw(link.empty() ? "-" : link, readU32(r, D::linkSpeed), o.raw));
    uint32_t depth = readU32(r, D::queueDepth);
    if (!missing) f.add("queue depth", depth == 0 ? "no command queueing" : std::to_string(depth));
    f.add("usage", withRaw(kind == QuorKind::Atapi ? "none" : usageName(usage), usage, o.raw));
    f.add("array", handleText(readU32(r, D::arrayHandle), nameOf));
    if (!missing) {
      f.add("port", handleText(readU32(r, D::portHandle), nameOf));
      f.add("address", "port " + std::to_string((address >> 8) & 0xFF) + ", target " + std::to_string((address >> 16) & 0xFF) +
                           (o.raw ? " (" + out::hex(address, 8) + ")" : ""));
    } else if (o.raw) {
      f.add("address", out::hex(address, 8));
    }
    std::string path = shown(r, D::drivePath, W::drivePath);
    f.add("drive path", path.empty() ? "-" : path);
    f.add("flags", withRaw(joined(flagList(kDeviceFlags, readU32(r, D::deviceFlags))), readU32(r, D::deviceFlags), o.raw));
    if (o.raw) f.add("device state", std::to_string(readU32(r, D::deviceState)));
    std::vector<SmartRow> rows = smartRows(r + D::smartData);
    if (!rows.empty()) {
      f.section("SMART attributes");
      out::Table t({"ID", "ATTRIBUTE", "VALUE", "WORST", "RAW"});
      for (const SmartRow& row : rows)
        t.add({std::to_string(row.id), row.name, std::to_string(row.current), std::to_string(row.worst), std::to_string(row.raw)});
      std::string table = t.render(), indented;
      size_t start = 0;
      while (start < table.size()) {
        size_t end = table.find('\n', start);
        indented += "  " + table.substr(start, end - start + 1);
        start = end + 1;
      }
      f.raw(indented);
    }
    bool identify = !allZero(r + D::identifyData, W::identifyData);
    if (o.identify) {
      f.section("Identify data");
      if (identify) {
        f.raw(out::hexDump(r + D::identifyData, W::identifyData, 16, "  "));
      } else {
        f.add("identify data", "none");
      }
    }
  } else if (kind == QuorKind::Volume) {
    uint32_t level = readU32(r, D::raidLevelCode);
    uint32_t progress = readU32(r, D::migrationProgress);
    f.add("level", withRaw(raidLevelName(level), level, o.raw));
    f.add("strip", sizeText(uint64_t(readU32(r, D::stripSizeKb)) * 1024, o));
    f.add("domains", std::to_string(readU32(r, D::domainCount)));
    f.add("array", handleText(readU32(r, D::volumeArrayHandle), nameOf));
    if (c.word == "rebuilding" || c.word == "migrating")
      f.add("progress", progress == QuorRecord::kMigrationUnreadable ? "unreadable" : out::percent(progress));
    f.add("sync", withRaw(syncOptionName(readU32(r, D::syncOption)), readU32(r, D::syncOption), o.raw));
    if (level == QuorRecord::RaidLevelCode::CnG) f.add("cng state", withRaw(migrationStateName(readU32(r, D::migrationState)), readU32(r, D::migrationState), o.raw));
    if (o.raw) {
      // The driver's own words for the configuration row; they say nothing an administrator acts on.
      f.add("migration", withRaw(cfgMigrStateName(readI32(r, D::cfgMigrState)), static_cast<uint32_t>(readI32(r, D::cfgMigrState)), true));
      f.add("map state", withRaw(mapStateLowName(readI32(r, D::cfgMapStateLow)), static_cast<uint32_t>(readI32(r, D::cfgMapStateLow)), true));
      f.add("map migrating", withRaw(mapStateHighName(readI32(r, D::cfgMapStateHigh)), static_cast<uint32_t>(readI32(r, D::cfgMapStateHigh)), true));
      f.add("second state", withRaw(volumeStatusName(readU32(r, D::volumeStatus2)), readU32(r, D::volumeStatus2), true));
      f.add("flags", withRaw(joined(flagList(kVolumeFlags, readU32(r, D::volumeFlags))), readU32(r, D::volumeFlags), true));
      f.add("volume status", std::to_string(readU32(r, D::volumeStatus)));
      f.add("size (MiB field)", std::to_string(readU32(r, D::volumeSizeMb)));
      f.add("migration progress", std::to_string(progress) + " of " + std::to_string(readU32(r, D::migrationScale)));
    }
  } else if (kind == QuorKind::Array) {
    f.add("disks", std::to_string(readU32(r, D::arrayDiskCount)));
    f.add("volumes", std::to_string(readU32(r, D::arrayVolumeCount)));
    f.add("free per member", sizeText(uint64_t(readU32(r, D::arrayField167)) * out::kMiB, o));
    f.add("array flag", (readU32(r, D::arrayFlags) & QuorRecord::ArrayFlag::Flag) ? "set" : "clear");
    if (o.raw) {
      f.add("driver field 165", std::to_string(readU32(r, D::arrayField165)));
      f.add("array status", std::to_string(readU32(r, D::arrayStatus)));
    }
  } else if (kind == QuorKind::Port) {
    f.add("number", std::to_string(readU32(r, D::portAddress) >> 8));
    f.add("flags", withRaw(joined(flagList(kPortFlags, readU32(r, D::portFlags))), readU32(r, D::portFlags), o.raw));
    if (o.raw) f.add("port status", std::to_string(readU32(r, D::portStatus)));
  }
}

// ---- system record --------------------------------------------------------------------------

void describeSystem(const uint8_t* r, const ShowOptions& o, out::Fields& f) {
  uint32_t flags = readU32(r, S::systemFlags);
  uint8_t subClass = readU8(r, S::pciSubClass);
  f.section("Controller");
  f.add("mode", withRaw(subClass == 4 ? "RAID" : "AHCI (no RAID)", subClass, o.raw));
  f.add("PCI id", out::hex(readU16(r, S::pciVendorId), 4) + ":" + out::hex(readU16(r, S::pciDeviceId), 4) + " revision " +
                      out::hex(readU8(r, S::pciRevisionId), 2));
  f.add("subsystem", out::hex(readU16(r, S::pciSubsystemVendorId), 4) + ":" + out::hex(readU16(r, S::pciSubsystemId), 4));
  f.add("ports", std::to_string(readU32(r, S::portCount)));
  f.add("driver", (flags & QuorRecord::SystemFlag::DriverAnswers) ? "answers" : "does not answer");
  f.add("simulator", (flags & QuorRecord::SystemFlag::Simulator) ? "in use" : "not in use");
  f.add("enclosure management", (flags & QuorRecord::SystemFlag::EnclosureManagement) ? "yes" : "no");
  f.section("Versions");
  f.add("RAID driver", versionText(r, S::record1Version));
  f.add("RAID driver, record 0", versionText(r, S::record0Version));
  f.add("library", versionText(r, S::libraryVersion));
  f.add("limits agree", std::string((flags & QuorRecord::SystemFlag::LimitsAgree2And1) ? "driver yes" : "driver no") +
                             ((flags & QuorRecord::SystemFlag::LimitsAgree2And0) ? ", record 0 yes" : ", record 0 no") +
                             ((flags & QuorRecord::SystemFlag::LimitsAgree2And3) ? ", record 3 yes" : ", record 3 no"));
  f.section("Limits");
  f.add("members per volume", std::to_string(readU32(r, S::maxMembersLimit)));
  f.add("volumes per array", std::to_string(readU32(r, S::volumesPerArrayLimit)));
  if (o.raw) {
    f.add("second limit", std::to_string(readU32(r, S::secondLimit)));
    f.add("third limit", std::to_string(readU32(r, S::thirdLimit)));
  }
  if (o.raw) f.add("system flags", out::hex(flags, 2) + " (" + joined(flagList(kSystemFlags, flags)) + ")");
}

out::Json systemJson(const uint8_t* r) {
  auto version = [r](uint32_t offset) {
    out::Json j = out::Json::array();
    for (uint32_t k = 0; k < 4; ++k) j.push_back(readU32(r, offset + 4 * k));
    return j;
  };
  uint32_t flags = readU32(r, S::systemFlags);
  out::Json j;
  j["mode"] = readU8(r, S::pciSubClass) == 4 ? "raid" : "ahci";
  j["driver_answers"] = (flags & QuorRecord::SystemFlag::DriverAnswers) != 0;
  j["simulator"] = (flags & QuorRecord::SystemFlag::Simulator) != 0;
  j["port_count"] = readU32(r, S::portCount);
  j["pci"] = {{"vendor_id", readU16(r, S::pciVendorId)},
              {"device_id", readU16(r, S::pciDeviceId)},
              {"subsystem_vendor_id", readU16(r, S::pciSubsystemVendorId)},
              {"subsystem_id", readU16(r, S::pciSubsystemId)},
              {"revision_id", readU8(r, S::pciRevisionId)},
              {"sub_class", readU8(r, S::pciSubClass)}};
  j["versions"] = {{"raid_driver", version(S::record1Version)},
                   {"raid_driver_record0", version(S::record0Version)},
                   {"library", version(S::libraryVersion)}};
  j["limits"] = {{"members_per_volume", readU32(r, S::maxMembersLimit)},
                 {"second_limit", readU32(r, S::secondLimit)},
                 {"volumes_per_array", readU32(r, S::volumesPerArrayLimit)},
                 {"third_limit", readU32(r, S::thirdLimit)}};
  j["flags"] = jsonList(flagList(kSystemFlags, flags));
  j["raw"] = {{"system_flags", flags}};
  return j;
}

}  // namespace rec
