// The console's reading of the public records. Values are shown by name; the names say what the
// driver's condition behind a value means as far as the records show it, and a value whose
// condition the records do not explain is named after the driver value it stands for.
#include "records.h"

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
  if (name != nullptr) return name;
  return std::string(prefix) + std::to_string(value);
}

template <size_t N>
std::string flagNames(const Named (&table)[N], uint32_t flags) {
  if (flags == 0) return "none";
  std::string text;
  for (uint32_t bit = 0; bit < 32; ++bit) {
    uint32_t mask = 1u << bit;
    if ((flags & mask) == 0) continue;
    if (!text.empty()) text += ", ";
    const char* name = lookup(table, mask);
    text += name != nullptr ? std::string(name) : "bit" + std::to_string(bit);
  }
  return text;
}

std::string number(uint32_t value) { return std::to_string(value); }

std::string megabytes(uint32_t mb) { return std::to_string(mb) + " MB"; }

std::string handleText(uint32_t handle, HandleNamer nameOf) {
  if (handle == 0) return "-";
  std::string name = nameOf != nullptr ? nameOf(handle) : std::string();
  return name.empty() ? std::to_string(handle) : std::to_string(handle) + " (" + name + ")";
}

out::Json handleJson(uint32_t handle, HandleNamer nameOf) {
  out::Json j = out::Json::object();
  j.set("handle", handle);
  std::string name = handle != 0 && nameOf != nullptr ? nameOf(handle) : std::string();
  j.set("name", name.empty() ? out::Json::null() : out::Json::string(name));
  return j;
}

bool allZero(const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

std::string hexBytes(const uint8_t* bytes, size_t length) {
  static const char* const kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

std::string versionText(const uint8_t* record, uint32_t offset) {
  return std::to_string(readU32(record, offset)) + "." + std::to_string(readU32(record, offset + 4)) + "." +
         std::to_string(readU32(record, offset + 8)) + "." + std::to_string(readU32(record, offset + 12));
}

out::Json versionJson(const uint8_t* record, uint32_t offset) {
  out::Json j = out::Json::array();
  for (uint32_t k = 0; k < 4; ++k) j.push(out::Json::integer(readU32(record, offset + 4 * k)));
  return j;
}

bool isDiskKind(uint32_t kind) { return kind == QuorKind::RaidDisk || kind == QuorKind::Disk || kind == QuorKind::Atapi; }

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

// The RAID disk state bits are the driver's: bit 7 a failed disk, bit 4 a disk that is online (a
// missing member has it clear: offline), bit 11 a spare, bit 2 a rebuild in progress, bit 9 a SMART
// event; bit 16 has no meaning the records show. The record reports the first of them that holds;
// "normal" is none of them (a working member, a claimed or pass-through disk, an ATAPI device
// without a SMART alarm).
std::string deviceStateName(uint32_t state) {
  static const Named kNames[] = {
      {QuorRecord::DeviceState::Unknown, "unknown"},
      {QuorRecord::DeviceState::Bit7, "failed"},
      {QuorRecord::DeviceState::Bit4Clear, "offline"},
      {QuorRecord::DeviceState::Bit11, "spare"},
      {QuorRecord::DeviceState::Bit2, "rebuilding"},
      {QuorRecord::DeviceState::SmartAlarm, "smart-alarm"},
      {QuorRecord::DeviceState::Bit16, "state-bit16"},
      {QuorRecord::DeviceState::NoCondition, "normal"},
  };
  return nameOr(kNames, state, "state-");
}

// Driver usage 0 is a member of an array, 1 a spare, 3 a disk claimed for RAID use but in no array,
// 5 a pass-through disk
// (shown as "none", with non-RAID controllers and ATAPI devices); 2 and 4 have no meaning the
// records show. The two sync values mark the two rows of one disk while a volume with a
// synchronisation option is synchronised.
std::string deviceUsageName(uint32_t usage) {
  static const Named kNames[] = {
      {QuorRecord::DeviceUsage::NoRaid, "none"},        {QuorRecord::DeviceUsage::Usage0, "member"},
      {QuorRecord::DeviceUsage::Usage1, "spare"},       {QuorRecord::DeviceUsage::Usage2, "usage-2"},
      {QuorRecord::DeviceUsage::Usage3, "claimed"},        {QuorRecord::DeviceUsage::Usage4, "usage-4"},
      {QuorRecord::DeviceUsage::SyncSource, "sync-source"}, {QuorRecord::DeviceUsage::SyncTarget, "sync-target"},
  };
  if (usage == 0) return "-";
  return nameOr(kNames, usage, "usage-");
}

// Volume states of the driver: 0 normal, 1 degraded, 2 failed, 3 rebuilding, 4 migrating; the
// others are named by their number.
std::string volumeStatusName(uint32_t status) {
  static const Named kNames[] = {
      {1, "normal"},     {2, "degraded"},   {4, "failed"},     {8, "rebuilding"},
      {16, "migrating"}, {32, "status-5"},  {64, "status-6"},  {128, "status-7"},
      {256, "status-8"}, {512, "status-9"}, {4096, "status-10"}, {1024, "status-11"},
      {2048, "status-12"}, {QuorRecord::VolumeStatus::CnGPending, "cng-pending"},
  };
  return nameOr(kNames, status, "status-");
}

// Array states of the driver: 0 normal (the only state in which its volumes may be modified),
// 1 degraded, 2 rebuilding, 3 failed, 5 migrating.
std::string arrayStatusName(uint32_t status) {
  static const Named kNames[] = {
      {1, "normal"}, {2, "degraded"}, {4, "rebuilding"}, {8, "failed"}, {16, "state-4"}, {32, "migrating"},
      {64, "state-6"},
  };
  return nameOr(kNames, status, "status-");
}

std::string portStatusName(uint32_t status) { return status == QuorRecord::PortStatus::Present ? "present" : "status-" + std::to_string(status); }

std::string raidLevelName(uint32_t levelCode) {
  static const Named kNames[] = {{0, "RAID 0"}, {1, "RAID 1"}, {2, "RAID 10"}, {3, "RAID 1E"}, {4, "RAID 5"}, {5, "CnG"}};
  return nameOr(kNames, levelCode, "level-");
}

std::string migrationStateName(uint32_t state) {
  if (state == 0) return "-";
  return "state-" + std::to_string(state);
}

std::string deviceFlagNames(uint32_t flags) {
  static const Named kNames[] = {
      {QuorRecord::DeviceFlag::RowFlagWord, "row-flag"},
      {QuorRecord::DeviceFlag::Atapi, "atapi"},
      {QuorRecord::DeviceFlag::StateBit21, "bit21"},
      {QuorRecord::DeviceFlag::Ncq, "ncq"},
      {QuorRecord::DeviceFlag::MemberAtPosition, "member-at-position"},
  };
  return flagNames(kNames, flags);
}

std::string portFlagNames(uint32_t flags) {
  static const Named kNames[] = {
      {QuorRecord::PortFlag::CapBit21, "cap-bit21"}, {QuorRecord::PortFlag::DevicePresent, "device-present"},
      {QuorRecord::PortFlag::CapBit17, "cap-bit17"}, {QuorRecord::PortFlag::CapBit18, "cap-bit18"},
      {QuorRecord::PortFlag::CapBit19, "cap-bit19"}, {QuorRecord::PortFlag::CapBit20, "cap-bit20"},
  };
  return flagNames(kNames, flags);
}

std::string systemFlagNames(uint32_t flags) {
  namespace F = QuorRecord::SystemFlag;
  static const Named kNames[] = {
      {F::DriverAnswers, "driver"},           {F::RaidMode, "raid-mode"},
      {F::LimitsAgree2And1, "limits-agree-1"}, {F::LimitsAgree2And0, "limits-agree-0"},
      {F::LimitsAgree2And3, "limits-agree-3"}, {F::RaidModeToo, "raid"},
      {F::Simulator, "simulator"},             {F::EnclosureManagement, "enclosure-management"},
  };
  return flagNames(kNames, flags);
}

std::string levelFlagNames(uint32_t flags) {
  namespace F = QuorRecord::LevelFlag;
  static const Named kNames[] = {
      {F::Supported, "supported"}, {F::EvenCount, "even-members"}, {F::OddCount, "odd-members"},
      {F::SeveralStrips, "strip-choice"},
  };
  return flagNames(kNames, flags);
}

std::string text(const uint8_t* record, uint32_t offset, uint32_t width) {
  return std::string(QuorRecord::text(record, offset), QuorRecord::textLength(record, offset, width));
}

std::string objectName(const uint8_t* record) {
  switch (readU32(record, D::objectKind)) {
    case QuorKind::Atapi: return text(record, D::altSerialNumber, W::altSerialNumber);
    case QuorKind::RaidDisk:
    case QuorKind::Disk: return text(record, D::serialNumber, W::serialNumber);
    case QuorKind::Volume: return text(record, D::volumeName, W::volumeName);
    case QuorKind::Array: return text(record, D::arrayName, W::arrayName);
    case QuorKind::Port: return text(record, D::portName, W::portName);
    default: return std::string();
  }
}

uint32_t objectState(const uint8_t* record) {
  switch (readU32(record, D::objectKind)) {
    case QuorKind::Volume: return readU32(record, D::volumeStatus);
    case QuorKind::Array: return readU32(record, D::arrayStatus);
    case QuorKind::Port: return readU32(record, D::portStatus);
    default: return readU32(record, D::deviceState);
  }
}

std::string objectStateName(const uint8_t* record) {
  uint32_t state = objectState(record);
  switch (readU32(record, D::objectKind)) {
    case QuorKind::Volume: return volumeStatusName(state);
    case QuorKind::Array: return arrayStatusName(state);
    case QuorKind::Port: return portStatusName(state);
    default: return deviceStateName(state);
  }
}

// ---- device record --------------------------------------------------------------------------

void describeDevice(const uint8_t* r, HandleNamer nameOf, out::Fields& f, bool withDumps) {
  uint32_t kind = readU32(r, D::objectKind);
  f.section("Header");
  f.add("recordSize", number(readU32(r, D::recordSize)));
  f.add("handle", number(readU32(r, D::handle)));
  f.add("objectKind", number(kind) + " (" + kindName(kind) + ")");
  f.add("standalone", number(readU32(r, D::standalone)));

  if (isDiskKind(kind)) {
    f.section("Disk");
    f.add("serialNumber", text(r, D::serialNumber, W::serialNumber));
    f.add("altSerialNumber", text(r, D::altSerialNumber, W::altSerialNumber));
    f.add("modelName", text(r, D::modelName, W::modelName));
    f.add("firmwareRevision", text(r, D::firmwareRevision, W::firmwareRevision));
    f.add("drivePath", text(r, D::drivePath, W::drivePath));
    f.add("arrayHandle", handleText(readU32(r, D::arrayHandle), nameOf));
    f.add("deviceState", number(readU32(r, D::deviceState)) + " (" + deviceStateName(readU32(r, D::deviceState)) + ")");
    f.add("deviceUsage", number(readU32(r, D::deviceUsage)) + " (" + deviceUsageName(readU32(r, D::deviceUsage)) + ")");
    f.add("capacityMb", megabytes(readU32(r, D::capacityMb)));
    uint32_t address = readU32(r, D::deviceAddress);
    f.add("deviceAddress", out::hex(address, 8) + " (port " + number((address >> 8) & 0xFF) + ", target " +
                               number((address >> 16) & 0xFF) + ")");
    f.add("deviceFlags", out::hex(readU32(r, D::deviceFlags), 2) + " (" + deviceFlagNames(readU32(r, D::deviceFlags)) + ")");
    f.add("linkSpeed", number(readU32(r, D::linkSpeed)));
    f.add("queueDepth", number(readU32(r, D::queueDepth)));
    f.add("portHandle", handleText(readU32(r, D::portHandle), nameOf));
    bool identify = !allZero(r + D::identifyData, W::identifyData);
    bool smart = !allZero(r + D::smartData, W::smartData);
    f.add("identifyData", identify ? "512 bytes" : "none");
    if (identify && withDumps) f.raw(out::hexDump(r + D::identifyData, W::identifyData, 16, "    "));
    f.add("smartData", smart ? "512 bytes" : "none");
    if (smart && withDumps) f.raw(out::hexDump(r + D::smartData, W::smartData, 16, "    "));
  } else if (kind == QuorKind::Volume) {
    f.section("Volume");
    f.add("volumeName", text(r, D::volumeName, W::volumeName));
    uint32_t status = readU32(r, D::volumeStatus), status2 = readU32(r, D::volumeStatus2);
    f.add("volumeStatus", number(status) + " (" + volumeStatusName(status) + ")");
    f.add("raidLevelCode", number(readU32(r, D::raidLevelCode)) + " (" + raidLevelName(readU32(r, D::raidLevelCode)) + ")");
    f.add("volumeSizeMb", megabytes(readU32(r, D::volumeSizeMb)));
    f.add("stripSizeKb", number(readU32(r, D::stripSizeKb)) + " KB");
    f.add("domainCount", number(readU32(r, D::domainCount)));
    f.add("memberCount", number(readU32(r, D::memberCount)));
    uint32_t progress = readU32(r, D::migrationProgress);
    f.add("migrationProgress", progress == QuorRecord::kMigrationUnreadable ? "unreadable" : number(progress));
    f.add("migrationScale", number(readU32(r, D::migrationScale)));
    f.add("migrationPercent", progress == QuorRecord::kMigrationUnreadable ? "-" : number(readU32(r, D::migrationPercent)) + " %");
    f.add("volumeArrayHandle", handleText(readU32(r, D::volumeArrayHandle), nameOf));
    f.add("cfgMigrState", std::to_string(readI32(r, D::cfgMigrState)));
    f.add("cfgMapStateHigh", std::to_string(readI32(r, D::cfgMapStateHigh)));
    f.add("cfgMapStateLow", std::to_string(readI32(r, D::cfgMapStateLow)));
    f.add("volumeFlags", out::hex(readU32(r, D::volumeFlags), 2));
    f.add("volumeStatus2", number(status2) + " (" + volumeStatusName(status2) + ")");
    uint64_t blocks = uint64_t(readU32(r, D::cfgTotalBlocksHigh)) << 32 | readU32(r, D::cfgTotalBlocksLow);
    f.add("cfgTotalBlocks", std::to_string(blocks));
    f.add("syncOption", number(readU32(r, D::syncOption)));
    f.add("migrationState", migrationStateName(readU32(r, D::migrationState)));
  } else if (kind == QuorKind::Array) {
    f.section("Array");
    f.add("arrayName", text(r, D::arrayName, W::arrayName));
    f.add("arrayStatus", number(readU32(r, D::arrayStatus)) + " (" + arrayStatusName(readU32(r, D::arrayStatus)) + ")");
    f.add("arrayField167", number(readU32(r, D::arrayField167)));
    f.add("arrayField165", number(readU32(r, D::arrayField165)));
    f.add("arrayFlags", out::hex(readU32(r, D::arrayFlags), 2) + ((readU32(r, D::arrayFlags) & 1) ? " (flag)" : " (none)"));
    f.add("arrayDiskCount", number(readU32(r, D::arrayDiskCount)));
    f.add("arrayVolumeCount", number(readU32(r, D::arrayVolumeCount)));
  } else if (kind == QuorKind::Port) {
    f.section("Port");
    f.add("portName", text(r, D::portName, W::portName));
    f.add("portStatus", number(readU32(r, D::portStatus)) + " (" + portStatusName(readU32(r, D::portStatus)) + ")");
    f.add("portAddress", out::hex(readU32(r, D::portAddress), 8) + " (port " + number(readU32(r, D::portAddress) >> 8) + ")");
    f.add("portFlags", out::hex(readU32(r, D::portFlags), 2) + " (" + portFlagNames(readU32(r, D::portFlags)) + ")");
  }
}

out::Json deviceJson(const uint8_t* r, HandleNamer nameOf) {
  uint32_t kind = readU32(r, D::objectKind);
  out::Json j = out::Json::object();
  j.set("recordSize", readU32(r, D::recordSize));
  j.set("handle", readU32(r, D::handle));
  j.set("objectKind", readU32(r, D::objectKind));
  j.set("kind", kindName(kind));
  j.set("standalone", readU32(r, D::standalone));
  j.set("name", objectName(r));

  if (isDiskKind(kind)) {
    j.set("serialNumber", text(r, D::serialNumber, W::serialNumber));
    j.set("altSerialNumber", text(r, D::altSerialNumber, W::altSerialNumber));
    j.set("modelName", text(r, D::modelName, W::modelName));
    j.set("firmwareRevision", text(r, D::firmwareRevision, W::firmwareRevision));
    j.set("drivePath", text(r, D::drivePath, W::drivePath));
    j.set("arrayHandle", handleJson(readU32(r, D::arrayHandle), nameOf));
    j.set("deviceState", readU32(r, D::deviceState));
    j.set("deviceStateName", deviceStateName(readU32(r, D::deviceState)));
    j.set("deviceUsage", readU32(r, D::deviceUsage));
    j.set("deviceUsageName", deviceUsageName(readU32(r, D::deviceUsage)));
    j.set("identifyData", hexBytes(r + D::identifyData, W::identifyData));
    j.set("capacityMb", readU32(r, D::capacityMb));
    j.set("deviceAddress", readU32(r, D::deviceAddress));
    j.set("deviceFlags", readU32(r, D::deviceFlags));
    j.set("deviceFlagNames", deviceFlagNames(readU32(r, D::deviceFlags)));
    j.set("linkSpeed", readU32(r, D::linkSpeed));
    j.set("queueDepth", readU32(r, D::queueDepth));
    j.set("portHandle", handleJson(readU32(r, D::portHandle), nameOf));
    j.set("smartData", hexBytes(r + D::smartData, W::smartData));
  } else if (kind == QuorKind::Volume) {
    j.set("volumeName", text(r, D::volumeName, W::volumeName));
    j.set("volumeStatus", readU32(r, D::volumeStatus));
    j.set("volumeStatusName", volumeStatusName(readU32(r, D::volumeStatus)));
    j.set("raidLevelCode", readU32(r, D::raidLevelCode));
    j.set("raidLevelName", raidLevelName(readU32(r, D::raidLevelCode)));
    j.set("volumeSizeMb", readU32(r, D::volumeSizeMb));
    j.set("stripSizeKb", readU32(r, D::stripSizeKb));
    j.set("domainCount", readU32(r, D::domainCount));
    j.set("memberCount", readU32(r, D::memberCount));
    j.set("migrationProgress", readU32(r, D::migrationProgress));
    j.set("migrationScale", readU32(r, D::migrationScale));
    j.set("migrationPercent", readU32(r, D::migrationPercent));
    j.set("volumeArrayHandle", handleJson(readU32(r, D::volumeArrayHandle), nameOf));
    j.set("cfgMigrState", readI32(r, D::cfgMigrState));
    j.set("cfgMapStateHigh", readI32(r, D::cfgMapStateHigh));
    j.set("cfgMapStateLow", readI32(r, D::cfgMapStateLow));
    j.set("volumeFlags", readU32(r, D::volumeFlags));
    j.set("volumeStatus2", readU32(r, D::volumeStatus2));
    j.set("volumeStatus2Name", volumeStatusName(readU32(r, D::volumeStatus2)));
    j.set("cfgTotalBlocksLow", readU32(r, D::cfgTotalBlocksLow));
    j.set("cfgTotalBlocksHigh", readU32(r, D::cfgTotalBlocksHigh));
    j.set("syncOption", readU32(r, D::syncOption));
    j.set("migrationState", readU32(r, D::migrationState));
  } else if (kind == QuorKind::Array) {
    j.set("arrayName", text(r, D::arrayName, W::arrayName));
    j.set("arrayStatus", readU32(r, D::arrayStatus));
    j.set("arrayStatusName", arrayStatusName(readU32(r, D::arrayStatus)));
    j.set("arrayField167", readU32(r, D::arrayField167));
    j.set("arrayField165", readU32(r, D::arrayField165));
    j.set("arrayFlags", readU32(r, D::arrayFlags));
    j.set("arrayDiskCount", readU32(r, D::arrayDiskCount));
    j.set("arrayVolumeCount", readU32(r, D::arrayVolumeCount));
  } else if (kind == QuorKind::Port) {
    j.set("portName", text(r, D::portName, W::portName));
    j.set("portStatus", readU32(r, D::portStatus));
    j.set("portStatusName", portStatusName(readU32(r, D::portStatus)));
    j.set("portAddress", readU32(r, D::portAddress));
    j.set("portFlags", readU32(r, D::portFlags));
    j.set("portFlagNames", portFlagNames(readU32(r, D::portFlags)));
  }
  return j;
}

// ---- system record --------------------------------------------------------------------------

void describeSystem(const uint8_t* r, out::Fields& f) {
  uint32_t flags = readU32(r, S::systemFlags);
  f.section("Versions");
  f.add("driver (record 1)", versionText(r, S::record1Version));
  f.add("driver (record 0)", versionText(r, S::record0Version));
  f.add("library", versionText(r, S::libraryVersion));
  f.section("Controller");
  f.add("vendor", out::hex(readU16(r, S::pciVendorId), 4));
  f.add("device", out::hex(readU16(r, S::pciDeviceId), 4));
  f.add("subsystem vendor", out::hex(readU16(r, S::pciSubsystemVendorId), 4));
  f.add("subsystem", out::hex(readU16(r, S::pciSubsystemId), 4));
  f.add("revision", out::hex(readU8(r, S::pciRevisionId), 2));
  uint8_t subClass = readU8(r, S::pciSubClass);
  f.add("sub-class", out::hex(subClass, 2) + (subClass == 4 ? " (RAID mode)" : " (non-RAID mode)"));
  f.add("ports", number(readU32(r, S::portCount)));
  f.section("Limits");
  f.add("max members", number(readU32(r, S::maxMembersLimit)));
  f.add("second limit", number(readU32(r, S::secondLimit)));
  f.add("volumes per array", number(readU32(r, S::volumesPerArrayLimit)));
  f.add("third limit", number(readU32(r, S::thirdLimit)));
  f.section("Flags");
  f.add("systemFlags", out::hex(flags, 2) + " (" + systemFlagNames(flags) + ")");
}

out::Json systemJson(const uint8_t* r) {
  out::Json j = out::Json::object();
  j.set("recordSize", readU32(r, S::recordSize));
  j.set("record1Version", versionJson(r, S::record1Version));
  j.set("record0Version", versionJson(r, S::record0Version));
  j.set("libraryVersion", versionJson(r, S::libraryVersion));
  j.set("pciVendorId", static_cast<uint32_t>(readU16(r, S::pciVendorId)));
  j.set("pciDeviceId", static_cast<uint32_t>(readU16(r, S::pciDeviceId)));
  j.set("pciSubsystemId", static_cast<uint32_t>(readU16(r, S::pciSubsystemId)));
  j.set("pciRevisionId", static_cast<uint32_t>(readU8(r, S::pciRevisionId)));
  j.set("pciSubClass", static_cast<uint32_t>(readU8(r, S::pciSubClass)));
  j.set("pciSubsystemVendorId", static_cast<uint32_t>(readU16(r, S::pciSubsystemVendorId)));
  j.set("maxMembersLimit", readU32(r, S::maxMembersLimit));
  j.set("secondLimit", readU32(r, S::secondLimit));
  j.set("volumesPerArrayLimit", readU32(r, S::volumesPerArrayLimit));
  j.set("thirdLimit", readU32(r, S::thirdLimit));
  j.set("systemFlags", readU32(r, S::systemFlags));
  j.set("systemFlagNames", systemFlagNames(readU32(r, S::systemFlags)));
  j.set("raidMode", (readU32(r, S::systemFlags) & QuorRecord::SystemFlag::RaidModeToo) != 0);
  j.set("simulator", (readU32(r, S::systemFlags) & QuorRecord::SystemFlag::Simulator) != 0);
  j.set("portCount", readU32(r, S::portCount));
  return j;
}

}  // namespace rec
