// The RAID side of the driver: the register model of groups and fields, the triggers that act on
// what was written before them, and the version requests.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/handlers.h"
#include "sim/simLayout.h"

namespace sim {
namespace {

// The library's stand-in name for the size query of a creation; the name rules do not apply to it
// because it never becomes a volume.
const char kSizeQueryName[] = "91F9443E12D745c";

enum Trigger : uint32_t {
  NoneTrigger = 0,
  VolumeActions = 1,
  DiskActions = 2,
  ParseCreation = 4,
  CreateVolume = 5,
  CreateVolumeFromDisk = 6,
  ParseMigration = 9,
  MigrateVolume = 10,
  ArrayFlag = 13,
};

enum Err : uint32_t {
  Ok = 0,
  VolumeTableFull = 2,
  VolumeNameEmbeddedSpaces = 3,
  VolumeNameTooShort = 5,
  VolumeNameNotUnique = 7,
  NoMembersSelected = 8,
  TooFewMembersSelected = 9,
  TooManyMembersSelected = 10,
  VolumeNeedsAtLeastThreeMembers = 11,
  ArrayNotStable = 13,
  NotEnoughAvailableDiskSpace = 14,
  VolumeNameAllNumeric = 16,
  DiskTooSmallForArray = 17,
  VolumeNotFound = 18,
  OperationNotImplemented = 19,
  VolumeNameIllegalCharacters = 20,
  VolumeNameMustStartAlpha = 21,
  VolActionsStillInProgress = 22,
  ConfigHasChanged = 27,
  UnspecifiedError = 29,
  VolumeAlreadyMigrating = 30,
  DiskNotFound = 34,
  DiskActionsStillInProgress = 35,
  IllegalDiskAction = 36,
  RaidStripSizeInvalid = 37,
  ActionIgnoredDiskFailure = 38,
  ArrayNotNormal = 40,
  RaidLevelInvalid = 41,
};

struct Outcome {
  uint32_t error = Ok;
  std::string message;
};

Outcome fail(uint32_t error, std::string message) { return Outcome{error, std::move(message)}; }

// ---- Derived values ---------------------------------------------------------------------------

uint64_t usableBlocks(uint64_t total) {
  if (total <= kMetadataBlocks) return 0;
  return (total - kMetadataBlocks) / 2048 * 2048;
}

RaidDisk* diskBySerial(RaidState& r, const std::string& serial) {
  for (RaidDisk& d : r.disks)
    if (d.serial == serial) return &d;
  return nullptr;
}

int volumeByName(const RaidState& r, const std::string& name) {
  for (size_t i = 0; i < r.volumes.size(); ++i)
    if (r.volumes[i].name == name) return static_cast<int>(i);
  return -1;
}

uint32_t arrayOfSerial(const RaidState& r, const std::string& serial) {
  for (size_t a = 0; a < r.arrays.size(); ++a)
    for (const std::string& m : r.arrays[a].members)
      if (m == serial) return static_cast<uint32_t>(a);
  return kNone;
}

uint32_t volumesInArray(const RaidState& r, uint32_t a) {
  return static_cast<uint32_t>(
      std::count_if(r.volumes.begin(), r.volumes.end(), [&](const Volume& v) { return v.arrayIndex == a; }));
}

uint64_t usedBlocks(const RaidState& r, const RaidDisk& d) {
  if (d.role != Role::Member) return 0;
  uint32_t a = arrayOfSerial(r, d.serial);
  uint64_t used = 0;
  for (const Volume& v : r.volumes)
    if (v.arrayIndex == a) used += v.extent;
  return used;
}

uint64_t freeBlocks(const RaidState& r, const RaidDisk& d) {
  uint64_t usable = usableBlocks(d.totalBlocks);
  uint64_t used = usedBlocks(r, d);
  return used >= usable ? 0 : usable - used;
}

uint32_t missingMembers(const State& s, uint32_t a) {
  if (a >= s.raid.arrays.size()) return 0;
  uint32_t missing = 0;
  for (const std::string& serial : s.raid.arrays[a].members) {
    auto it = std::find_if(s.raid.disks.begin(), s.raid.disks.end(), [&](const RaidDisk& d) { return d.serial == serial; });
    if (it == s.raid.disks.end() || !diskPresent(s, *it) || it->failed) ++missing;
  }
  return missing;
}

// How many members a layout can lose.
uint32_t redundancyOf(const Volume& v) {
  switch (v.level) {
    case 1:
    case 5:
    case 3:
      return 1;
    case 6:
      return 2;
    default:
      return 0;
  }
}

uint32_t volumeStateOf(const State& s, const Volume& v) {
  if (v.stateOverride) return *v.stateOverride;
  if (v.migration.active) return v.migration.type == MigrType::Rebuild ? VolState::Rebuilding : VolState::Migrating;
  uint32_t missing = missingMembers(s, v.arrayIndex);
  if (missing == 0) return VolState::Normal;
  return missing > redundancyOf(v) ? VolState::Failed : VolState::Degraded;
}

uint32_t arrayStateOf(const State& s, uint32_t a) {
  const Array& arr = s.raid.arrays[a];
  if (arr.stateOverride) return *arr.stateOverride;
  bool rebuilding = false, migrating = false;
  for (const Volume& v : s.raid.volumes) {
    if (v.arrayIndex != a || !v.migration.active) continue;
    (v.migration.type == MigrType::Rebuild ? rebuilding : migrating) = true;
  }
  if (rebuilding) return ArrState::Rebuilding;
  if (migrating) return ArrState::Migrating;
  uint32_t missing = missingMembers(s, a);
  if (missing == 0) return ArrState::Normal;
  return missing >= arr.members.size() ? ArrState::Failed : ArrState::Degraded;
}

bool smartEventOf(const State& s, const RaidDisk& d) {
  const Device* dev = deviceOfDisk(s, d);
  return dev && dev->smartExceeded;
}

uint32_t diskStateOf(const State& s, const RaidDisk& d) {
  if (d.stateOverride) return *d.stateOverride;
  uint32_t st = d.extraState;
  if (diskPresent(s, d)) st |= DiskBit::Online;
  if (d.role == Role::Member || d.role == Role::Spare) st |= DiskBit::Configured;
  if (d.role == Role::PassThru) st |= DiskBit::PassThru;
  if (d.role == Role::Spare) st |= DiskBit::Spare;
  if (d.failed) st |= DiskBit::Failed;
  if (d.rebuilding) st |= DiskBit::Rebuilding;
  if (smartEventOf(s, d)) st |= DiskBit::SmartEvent;
  return st;
}

uint32_t usageOf(const RaidDisk& d) {
  if (d.usageOverride) return *d.usageOverride;
  switch (d.role) {
    case Role::Member:
      return Usage::Member;
    case Role::Spare:
      return Usage::Spare;
    case Role::Free:
      return Usage::Free;
    default:
      return Usage::PassThru;
  }
}

uint32_t arrayIndexOf(const RaidState& r, const RaidDisk& d) {
  if (d.arrayIndexOverride) return *d.arrayIndexOverride;
  return d.role == Role::Member ? arrayOfSerial(r, d.serial) : kNone;
}

const char* roleText(const State& s, const RaidDisk& d) {
  if (!diskPresent(s, d)) return "Missing";
  switch (d.role) {
    case Role::Member:
      return "Member";
    case Role::Spare:
      return "Spare";
    case Role::Free:
      return "Free";
    default:
      return "PassThru";
  }
}

const char* volumeStateText(uint32_t state) {
  static const char* names[] = {"Normal", "Degraded", "Failed", "Rebuilding", "Migrating"};
  return state < 5 ? names[state] : "Other";
}

// ---- Layouts (the driver's own level table) ---------------------------------------------------

// The layout of a RAID level number with this many members and domains, or an error number.
struct LevelFit {
  uint32_t bit = 0;
  uint32_t error = Ok;
};

LevelFit levelBitOf(const State& s, uint32_t level, uint32_t n, uint32_t domains) {
  LevelFit fit;
  auto need = [&](uint32_t minimum, uint32_t err) {
    if (n < minimum) fit.error = err;
  };
  switch (level) {
    case 0:
      if (domains != 1) return {0, RaidLevelInvalid};
      fit.bit = 0;
      need(2, TooFewMembersSelected);
      break;
    case 1:
      if (domains != 2) return {0, RaidLevelInvalid};
      need(2, TooFewMembersSelected);
      fit.bit = n == 2 ? 1 : (n % 2 == 0 ? 2 : 3);
      break;
    case 5:
      if (domains == 1) {
        fit.bit = 4;
        need(3, VolumeNeedsAtLeastThreeMembers);
      } else {
        fit.bit = 9;
        need(6, TooFewMembersSelected);
      }
      break;
    case 3:
      fit.bit = domains == 1 ? 6 : 8;
      need(domains == 1 ? 3 : 6, TooFewMembersSelected);
      break;
    case 6:
      fit.bit = domains == 1 ? 7 : 10;
      need(domains == 1 ? 4 : 8, TooFewMembersSelected);
      break;
    default:
      return {0, RaidLevelInvalid};
  }
  if (fit.error) return fit;
  if (n > s.raid.versions[1].maxMembers) return {fit.bit, TooManyMembersSelected};
  if (!(s.raid.versions[1].levelMask >> fit.bit & 1)) return {fit.bit, RaidLevelInvalid};
  return fit;
}

// Data blocks of a layout whose members each give `extent` blocks.
uint64_t dataOf(uint32_t bit, uint32_t n, uint32_t domains, uint64_t extent) {
  switch (bit) {
    case 0:
      return n * extent;
    case 1:
    case 5:
      return extent;
    case 2:
    case 3:
      return n * extent / 2;
    case 4:
    case 6:
      return (n - 1) * extent;
    case 7:
      return (n - 2) * extent;
    case 8:
    case 9:
      return (n - domains) * extent;
    case 10:
      return (n - 2 * domains) * extent;
    default:
      return 0;
  }
}

// The smallest per-member extent that holds `data` blocks.
uint64_t extentFor(uint32_t bit, uint32_t n, uint32_t domains, uint64_t data) {
  uint64_t lo = 0, hi = data + 1;
  while (lo < hi) {
    uint64_t mid = lo + (hi - lo) / 2;
    if (dataOf(bit, n, domains, mid) >= data)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

uint32_t defaultStripOf(uint32_t bit) {
  switch (bit) {
    case 1:
    case 2:
    case 4:
    case 5:
    case 9:
      return 64;
    default:
      return 128;
  }
}

bool plainMirror(uint32_t bit) { return bit == 1 || bit == 5; }

// Strip in blocks, 0 taken as the layout's default; false when the driver does not offer it.
bool stripFor(const State& s, uint32_t bit, uint32_t requested, uint32_t& strip) {
  strip = requested ? requested : defaultStripOf(bit);
  if (plainMirror(bit)) return true;  // a mirror has no strips to size
  if (strip < 2 || (strip & (strip - 1)) != 0) return false;
  uint32_t kb = strip / 2;
  uint32_t k = 0;
  while ((1u << k) < kb) ++k;
  return k < 16 && (s.raid.versions[1].stripMask >> k & 1);
}

uint32_t bitOfVolume(const State& s, const Volume& v) {
  LevelFit fit = levelBitOf(s, v.level, v.members, v.domains);
  if (fit.bit == 1 && (v.optionBits & 0x0C00)) return 5;
  return fit.bit;
}

// ---- Name rules -------------------------------------------------------------------------------

std::optional<Outcome> checkName(const RaidState& r, const std::string& name) {
  if (name.empty()) return fail(VolumeNameTooShort, "Volume name is too short");
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E || c == '\\') return fail(VolumeNameIllegalCharacters, "Volume name contains illegal characters");
  }
  if (name.find(' ') != std::string::npos) return fail(VolumeNameEmbeddedSpaces, "Volume name contains embedded spaces");
  if (std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return fail(VolumeNameAllNumeric, "Volume name is all numeric");
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    return fail(VolumeNameMustStartAlpha, "Volume name must start with a letter");
  if (volumeByName(r, name) >= 0) return fail(VolumeNameNotUnique, "Volume name is not unique");
  return std::nullopt;
}

// ---- Rebuilds ---------------------------------------------------------------------------------

// A degraded redundant array takes a spare that is large enough and rebuilds onto it.
void startRebuilds(State& s) {
  RaidState& r = s.raid;
  for (uint32_t a = 0; a < r.arrays.size(); ++a) {
    Array& arr = r.arrays[a];
    if (arr.stateOverride) continue;
    uint64_t need = 0;
    bool redundant = true, busy = false;
    for (const Volume& v : r.volumes) {
      if (v.arrayIndex != a) continue;
      need += v.extent;
      redundant = redundant && redundancyOf(v) > 0;
      busy = busy || v.migration.active;
    }
    if (!redundant || busy || need == 0) continue;
    for (std::string& member : arr.members) {
      RaidDisk* old = diskBySerial(r, member);
      if (old && diskPresent(s, *old) && !old->failed) continue;
      auto spare = std::find_if(r.disks.begin(), r.disks.end(), [&](const RaidDisk& d) {
        return d.role == Role::Spare && diskPresent(s, d) && !d.failed && usableBlocks(d.totalBlocks) >= need;
      });
      if (spare == r.disks.end()) break;
      std::string oldSerial = member;
      member = spare->serial;
      spare->role = Role::Member;
      spare->rebuilding = true;
      r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(),
                                   [&](const RaidDisk& d) { return d.serial == oldSerial && !diskPresent(s, d); }),
                    r.disks.end());
      for (Volume& v : r.volumes)
        if (v.arrayIndex == a) v.migration = Migration{true, MigrType::Rebuild, 0, v.dataBlocks};
      break;
    }
  }
}

void finishMigration(State& s, Volume& v) {
  uint32_t a = v.arrayIndex;
  if (v.migration.type != MigrType::Rebuild && v.migration.type != MigrType::FromDisk)
    v.dataBlocks = v.migration.targetBlocks;
  v.migration.active = false;
  v.migration.percent = kProgressScale;
  bool stillRebuilding = std::any_of(s.raid.volumes.begin(), s.raid.volumes.end(), [&](const Volume& o) {
    return o.arrayIndex == a && o.migration.active && o.migration.type == MigrType::Rebuild;
  });
  if (stillRebuilding || a >= s.raid.arrays.size()) return;
  for (const std::string& serial : s.raid.arrays[a].members)
    if (RaidDisk* d = diskBySerial(s.raid, serial)) d->rebuilding = false;
}

void advanceBy(State& s, Volume& v, uint64_t progress) {
  if (!v.migration.active) return;
  uint64_t next = v.migration.percent + std::min<uint64_t>(progress, kProgressScale);
  v.migration.percent = static_cast<uint32_t>(std::min<uint64_t>(next, kProgressScale));
  if (v.migration.percent >= kProgressScale) finishMigration(s, v);
}

void advance(State& s, Volume& v, uint32_t steps) { advanceBy(s, v, uint64_t(s.timing.migrationStep) * steps); }

// ---- Triggers ---------------------------------------------------------------------------------

std::vector<size_t> tickedDisks(const RaidState& r) {
  std::vector<size_t> rows;
  for (size_t i = 0; i < r.disks.size(); ++i)
    if (r.disks[i].checkbox) rows.push_back(i);
  return rows;
}

bool claimFails(State& s, const RaidDisk& d) {
  if (d.claimFails) return true;
  for (Fault& f : s.faults) {
    if (f.kind != FaultKind::ClaimFail) continue;
    bool serialMatch = f.serial && (f.serial->substr(0, 16) == d.serial);
    bool portMatch = f.port && *f.port == d.homePort;
    if (!serialMatch && !portMatch) continue;
    ++f.seen;
    if (f.seen <= f.after || (f.count && f.fired >= f.count)) continue;
    ++f.fired;
    return true;
  }
  return false;
}

Outcome runDiskActions(State& s) {
  RaidState& r = s.raid;
  std::vector<std::pair<std::string, uint32_t>> actions;
  for (RaidDisk& d : r.disks) {
    if (d.action) actions.emplace_back(d.serial, d.action);
    d.action = 0;
  }
  Outcome out;
  auto note = [&](uint32_t err, const char* msg) {
    if (out.error == Ok) out = fail(err, msg);
  };
  for (const auto& [serial, code] : actions) {
    RaidDisk* d = diskBySerial(r, serial);
    if (!d) continue;
    bool present = diskPresent(s, *d);
    switch (code) {
      case 1:  // claim for RAID use
        d->claimResult = 0;
        if (!present) {
          d->claimResult = 1;
          note(DiskNotFound, "Disk not found");
        } else if (d->role == Role::PassThru) {
          if (claimFails(s, *d))
            d->claimResult = 1;
          else
            d->role = Role::Free;
        }
        break;
      case 2:  // back to pass-through
        if (!present)
          note(DiskNotFound, "Disk not found");
        else if (d->role == Role::Member)
          note(IllegalDiskAction, "Disk belongs to an array");
        else
          d->role = Role::PassThru;
        break;
      case 5:  // make a spare
        if (d->role == Role::Free)
          d->role = Role::Spare;
        else if (d->role != Role::Spare)
          note(IllegalDiskAction, "Only a claimed disk that belongs to no array can become a spare");
        break;
      case 11:  // give up the spare role
        if (d->role == Role::Spare) d->role = Role::Free;
        else if (d->role == Role::Member) note(IllegalDiskAction, "Disk belongs to an array");
        break;
      case 3:
      case 4:
      case 9:
      case 10:
      case 14:
      case 15:
        break;  // accepted; nothing in the configuration changes
      default:
        note(IllegalDiskAction, "Illegal disk action");
        break;
    }
  }
  startRebuilds(s);
  return out;
}

void deleteVolume(State& s, size_t index) {
  RaidState& r = s.raid;
  uint32_t a = r.volumes[index].arrayIndex;
  r.volumes.erase(r.volumes.begin() + static_cast<std::ptrdiff_t>(index));
  if (a >= r.arrays.size() || volumesInArray(r, a) > 0) return;
  // An array left without volumes goes; its disks stay claimed, missing ones are forgotten.
  for (const std::string& serial : r.arrays[a].members) {
    RaidDisk* d = diskBySerial(r, serial);
    if (!d) continue;
    d->role = Role::Free;
    d->rebuilding = false;
  }
  r.arrays.erase(r.arrays.begin() + a);
  for (Volume& v : r.volumes)
    if (v.arrayIndex != kNone && v.arrayIndex > a) --v.arrayIndex;
  r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(),
                               [&](const RaidDisk& d) { return !d.pinned && d.role != Role::Member && !diskPresent(s, d); }),
                r.disks.end());
}

Outcome applyOption(State& s, Volume& v) {
  uint32_t bit = bitOfVolume(s, v);
  if (!plainMirror(bit)) return fail(RaidLevelInvalid, "Option applies to two-disk mirrors only");
  if (v.optionBits & 0x0C00) {
    v.optionBits &= ~0x0C00u;
    v.field428 = kNone;
  } else {
    if (!(s.raid.versions[1].levelMask >> 5 & 1)) return fail(RaidLevelInvalid, "Option not supported");
    v.optionBits |= (v.optionWord434 & 1) ? 0x0C00 : 0x0400;
    v.field428 = (v.optionWord434 & 0x100) ? 0 : 1;
  }
  v.word112 = 0;
  return {};
}

Outcome runVolumeActions(State& s) {
  RaidState& r = s.raid;
  std::vector<std::pair<std::string, uint32_t>> actions;
  for (Volume& v : r.volumes) {
    if (v.action) actions.emplace_back(v.name, v.action);
    v.action = 0;
  }
  Outcome out;
  for (const auto& [name, code] : actions) {
    int i = volumeByName(r, name);
    if (i < 0) continue;
    Outcome o;
    switch (code) {
      case 1:
        deleteVolume(s, static_cast<size_t>(i));
        break;
      case 14:
        o = applyOption(s, r.volumes[i]);
        break;
      case 2:
      case 3:
      case 4:
      case 6:
      case 9:
      case 10:
      case 13:
        break;  // accepted; nothing in the configuration changes
      default:
        o = fail(OperationNotImplemented, "Volume action not implemented");
        break;
    }
    if (out.error == Ok) out = o;
  }
  r.pendingCreate = {};
  r.pendingMigrate = {};
  return out;
}

Outcome parseCreation(State& s) {
  RaidState& r = s.raid;
  r.pendingCreate = {};
  uint8_t* nv = r.newVolume;
  std::string name = rdText(nv, 4, 16);
  uint32_t requestedMb = rd32(nv, 20), stripIn = rd32(nv, 24), level = rd32(nv, 28), members = rd32(nv, 32),
           domains = rd32(nv, 36), option = rd32(nv, 40);
  if (name != kSizeQueryName)
    if (auto bad = checkName(r, name)) return *bad;

  std::vector<std::string> rows;
  std::string source;
  uint64_t extent = UINT64_MAX;
  uint32_t arrayIndex = r.selectArray;
  if (arrayIndex != kNone) {
    if (arrayIndex >= r.arrays.size()) return fail(UnspecifiedError, "Selected array does not exist");
    if (!tickedDisks(r).empty()) return fail(TooManyMembersSelected, "Disks selected besides the array");
    if (arrayStateOf(s, arrayIndex) != ArrState::Normal) return fail(ArrayNotNormal, "Array is not normal");
    if (volumesInArray(r, arrayIndex) >= r.versions[1].volumesPerArray)
      return fail(VolumeTableFull, "Array holds the most volumes it can");
    rows = r.arrays[arrayIndex].members;
  } else {
    // The disks of a new array: claimed ones, or (in a size query, before the claim) pass-through
    // disks; a chosen source disk must be among them.
    for (size_t i : tickedDisks(r)) {
      const RaidDisk& d = r.disks[i];
      if (!diskPresent(s, d)) return fail(DiskNotFound, "Selected disk not found");
      if (d.failed) return fail(ActionIgnoredDiskFailure, "Selected disk has failed");
      if (d.role != Role::Free && d.role != Role::PassThru)
        return fail(IllegalDiskAction, "Selected disk is not available for a new array");
      rows.push_back(d.serial);
    }
    if (rows.empty()) return fail(NoMembersSelected, "No members selected");
    if (r.sourceArmed) {
      source = rdText(r.diskSerial, 0, 16);
      const RaidDisk* d = diskBySerial(r, source);
      if (!d || std::find(rows.begin(), rows.end(), source) == rows.end() || d->role != Role::PassThru)
        return fail(DiskNotFound, "Source disk is not a selected pass-through disk");
    }
  }
  uint32_t n = static_cast<uint32_t>(rows.size());
  if (n > members) return fail(TooManyMembersSelected, "Too many members selected");
  if (n < members) return fail(TooFewMembersSelected, "Too few members selected");

  LevelFit fit = levelBitOf(s, level, n, domains);
  if (fit.error == RaidLevelInvalid) return fail(fit.error, "RAID level is invalid");
  if (fit.error == TooManyMembersSelected) return fail(fit.error, "Too many members selected");
  if (fit.error == VolumeNeedsAtLeastThreeMembers) return fail(fit.error, "Volume needs at least three members");
  if (fit.error) return fail(fit.error, "Too few members selected");
  uint32_t bit = fit.bit;
  if (bit == 1 && (option & 0x0C00)) {
    bit = 5;
    if (!(r.versions[1].levelMask >> 5 & 1)) return fail(RaidLevelInvalid, "RAID level is invalid");
  }
  uint32_t strip = 0;
  if (!stripFor(s, bit, stripIn, strip)) return fail(RaidStripSizeInvalid, "Strip size is invalid");

  for (const std::string& serial : rows) {
    const RaidDisk* d = diskBySerial(r, serial);
    extent = std::min(extent, d ? freeBlocks(r, *d) : 0);
  }
  uint64_t maxBlocks = dataOf(bit, n, domains, extent);
  uint32_t maxMb = static_cast<uint32_t>(std::min<uint64_t>(maxBlocks / 2048, 0xFFFFFFFF));
  if (maxMb < 2) return fail(NotEnoughAvailableDiskSpace, "Not enough available disk space");
  uint32_t wantMb = requestedMb ? requestedMb : maxMb;
  if (wantMb > maxMb) return fail(NotEnoughAvailableDiskSpace, "Not enough available disk space");
  if (!source.empty()) {
    const RaidDisk* d = diskBySerial(r, source);
    if (uint64_t(wantMb) * 2048 < usableBlocks(d->totalBlocks))
      return fail(DiskTooSmallForArray, "Volume is too small for the source disk's data");
  }
  wr32(nv, 20, maxMb);

  PendingCreate& p = r.pendingCreate;
  p.valid = true;
  p.name = name;
  p.level = level;
  p.domains = domains;
  p.strip = strip;
  p.optionWord = option;
  p.dataBlocks = uint64_t(wantMb) * 2048;
  p.extent = extentFor(bit, n, domains, p.dataBlocks);
  p.members = rows;
  p.arrayIndex = arrayIndex;
  p.source = source;
  return {};
}

Outcome createVolume(State& s, bool fromDisk) {
  RaidState& r = s.raid;
  PendingCreate p = r.pendingCreate;
  r.pendingCreate = {};
  if (!p.valid) return fail(ConfigHasChanged, "Configuration has changed since the creation was parsed");
  if (p.name == kSizeQueryName) return fail(ConfigHasChanged, "The size query is not a volume");
  if (fromDisk && p.source.empty()) return fail(DiskNotFound, "Source disk not found");
  if (!fromDisk && !p.source.empty()) return fail(IllegalDiskAction, "A pass-through disk only serves as a source");
  if (volumeByName(r, p.name) >= 0) return fail(VolumeNameNotUnique, "Volume name is not unique");
  for (const std::string& serial : p.members) {
    const RaidDisk* d = diskBySerial(r, serial);
    if (!d || !diskPresent(s, *d)) return fail(DiskNotFound, "Member disk not found");
    if (freeBlocks(r, *d) < p.extent) return fail(NotEnoughAvailableDiskSpace, "Not enough available disk space");
    bool source = serial == p.source;
    if (p.arrayIndex == kNone && d->role != (source ? Role::PassThru : Role::Free))
      return fail(IllegalDiskAction, source ? "Source disk is not a pass-through disk" : "Selected disk has not been claimed");
  }
  if (fromDisk) r.sourceArmed = false;
  uint32_t a = p.arrayIndex;
  if (a == kNone) {
    Array arr;
    arr.members = p.members;
    r.arrays.push_back(arr);
    a = static_cast<uint32_t>(r.arrays.size() - 1);
    for (const std::string& serial : p.members) diskBySerial(r, serial)->role = Role::Member;
  } else if (a >= r.arrays.size()) {
    return fail(ConfigHasChanged, "Selected array does not exist");
  }
  Volume v;
  v.name = p.name;
  v.tid = r.nextTid++;
  v.level = p.level;
  v.domains = p.domains;
  v.members = static_cast<uint32_t>(p.members.size());
  v.blocksPerStrip = p.strip;
  v.dataBlocks = p.dataBlocks;
  v.extent = p.extent;
  v.arrayIndex = a;
  if (p.level == 1 && v.members == 2 && (p.optionWord & 0x0C00)) {
    v.optionBits = p.optionWord & 0x0C00;
    v.field428 = (p.optionWord & 0x1000) ? 0 : 1;
  }
  if (fromDisk) v.migration = Migration{true, MigrType::FromDisk, 0, p.dataBlocks};
  r.volumes.push_back(v);
  return {};
}

Outcome parseMigration(State& s, bool viaNone) {
  RaidState& r = s.raid;
  r.pendingMigrate = {};
  uint8_t* nv = r.newVolume;
  std::string name = rdText(nv, 4, 16);
  int vi = volumeByName(r, name);
  if (vi < 0) return viaNone ? Outcome{} : fail(VolumeNotFound, "Volume not found");
  Volume& v = r.volumes[vi];
  uint32_t stripIn = rd32(nv, 24), level = rd32(nv, 28), members = rd32(nv, 32), domains = rd32(nv, 36);
  if (v.migration.active) return fail(VolumeAlreadyMigrating, "Volume is already migrating");
  uint32_t a = v.arrayIndex;
  if (a >= r.arrays.size() || arrayStateOf(s, a) != ArrState::Normal) return fail(ArrayNotStable, "Array is not stable");

  std::vector<std::string> added;
  for (size_t i : tickedDisks(r)) {
    const RaidDisk& d = r.disks[i];
    if (arrayOfSerial(r, d.serial) == a) continue;
    if (!diskPresent(s, d)) return fail(DiskNotFound, "Selected disk not found");
    if (d.failed) return fail(ActionIgnoredDiskFailure, "Selected disk has failed");
    if (d.role != Role::Free) return fail(IllegalDiskAction, "Selected disk is not available");
    added.push_back(d.serial);
  }
  if (!added.empty() && volumesInArray(r, a) > 1)
    return fail(OperationNotImplemented, "Disks can be added only to an array that holds one volume");
  uint32_t n = v.members + static_cast<uint32_t>(added.size());
  if (members > n) return fail(TooFewMembersSelected, "Too few members selected");
  if (members < n) return fail(TooManyMembersSelected, "Too many members selected");

  LevelFit fit = levelBitOf(s, level, n, domains);
  if (fit.error) return fail(fit.error, fit.error == RaidLevelInvalid ? "RAID level is invalid" : "Member count does not fit the RAID level");
  uint32_t from = bitOfVolume(s, v), to = fit.bit;
  if (from == 5 && to == 1) to = 5;
  bool allowed = from == to || (from == 0 && to == 4) || (from == 1 && (to == 0 || to == 4)) || (from == 2 && to == 4);
  if (!allowed) return fail(OperationNotImplemented, "Migration between these RAID levels is not implemented");
  uint32_t strip = 0;
  if (!stripFor(s, to, stripIn ? stripIn : v.blocksPerStrip, strip)) return fail(RaidStripSizeInvalid, "Strip size is invalid");
  for (const std::string& serial : added)
    if (usableBlocks(diskBySerial(r, serial)->totalBlocks) < v.extent)
      return fail(DiskTooSmallForArray, "Disk is too small for the array");
  uint64_t target = dataOf(to, n, domains, v.extent);
  if (target < v.dataBlocks) return fail(NotEnoughAvailableDiskSpace, "The new layout cannot hold the volume's data");

  uint32_t type = !added.empty() ? MigrType::Expand
                  : to != from   ? MigrType::Level
                  : (strip != v.blocksPerStrip && !plainMirror(to)) ? MigrType::Strip
                                                                    : MigrType::None;
  if (type == MigrType::None && viaNone) return {};
  wr32(nv, 20, static_cast<uint32_t>(std::min<uint64_t>(target / 2048, 0xFFFFFFFF)));
  PendingMigrate& p = r.pendingMigrate;
  p.valid = true;
  p.viaNone = viaNone;
  p.volume = name;
  p.level = level;
  p.domains = domains;
  p.strip = strip;
  p.members = n;
  p.type = type;
  p.added = added;
  p.targetBlocks = target;
  return {};
}

Outcome commitMigration(State& s, const PendingMigrate& p) {
  RaidState& r = s.raid;
  int vi = volumeByName(r, p.volume);
  if (vi < 0) return fail(VolumeNotFound, "Volume not found");
  if (p.type == MigrType::None) return {};
  Volume& v = r.volumes[vi];
  for (const std::string& serial : p.added) {
    RaidDisk* d = diskBySerial(r, serial);
    if (!d || d->role != Role::Free) return fail(ConfigHasChanged, "Configuration has changed since the migration was parsed");
  }
  for (const std::string& serial : p.added) {
    diskBySerial(r, serial)->role = Role::Member;
    r.arrays[v.arrayIndex].members.push_back(serial);
  }
  v.level = p.level;
  v.domains = p.domains;
  v.members = p.members;
  v.blocksPerStrip = p.strip;
  v.migration = Migration{true, p.type, 0, p.targetBlocks};
  return {};
}

Outcome migrateVolume(State& s) {
  PendingMigrate p = s.raid.pendingMigrate;
  s.raid.pendingMigrate = {};
  if (!p.valid || p.viaNone) return fail(ConfigHasChanged, "Configuration has changed since the migration was parsed");
  return commitMigration(s, p);
}

// NoneTrigger commits what a record describes without a change of layout: nothing for a name
// change, and for disks added at the same level and strip an expansion, checked by the first
// NoneTrigger and carried out by the second.
Outcome noneTrigger(State& s) {
  PendingMigrate p = s.raid.pendingMigrate;
  if (p.valid && p.viaNone) {
    s.raid.pendingMigrate = {};
    return commitMigration(s, p);
  }
  if (tickedDisks(s.raid).empty()) return {};
  return parseMigration(s, true);
}

Outcome arrayFlag(State& s) {
  RaidState& r = s.raid;
  if (r.selectArray >= r.arrays.size()) return fail(UnspecifiedError, "Selected array does not exist");
  Array& arr = r.arrays[r.selectArray];
  if (arr.pendingFlag) arr.flag = *arr.pendingFlag;
  arr.pendingFlag.reset();
  return {};
}

Outcome runTrigger(State& s, uint32_t trigger) {
  switch (trigger) {
    case NoneTrigger:
      return noneTrigger(s);
    case VolumeActions:
      return runVolumeActions(s);
    case DiskActions:
      return runDiskActions(s);
    case ParseCreation:
      return parseCreation(s);
    case CreateVolume:
      return createVolume(s, false);
    case CreateVolumeFromDisk:
      return createVolume(s, true);
    case ParseMigration:
      return parseMigration(s, false);
    case MigrateVolume:
      return migrateVolume(s);
    case ArrayFlag:
      return arrayFlag(s);
    default:
      return fail(OperationNotImplemented, "Operation not implemented");
  }
}

std::string standardText(uint32_t error) {
  switch (error) {
    case Ok:
      return "";
    case ConfigHasChanged:
      return "Configuration has changed";
    case DiskTooSmallForArray:
      return "Disk is too small for the array";
    case UnspecifiedError:
      return "Unspecified error";
    default:
      return "Request failed (error " + std::to_string(error) + ")";
  }
}

void completeTrigger(State& s) {
  RaidState& r = s.raid;
  uint32_t trigger = r.pending.number;
  r.pending = {};
  Outcome out;
  if (Fault* f = matchTriggerFault(s, FaultKind::TriggerError, trigger, true))
    out = fail(f->error, f->message ? *f->message : standardText(f->error));
  else
    out = runTrigger(s, trigger);
  r.errNum = out.error;
  r.errMsg = out.message;
  s.history.push_back({trigger, out.error});
}

bool stuck(State& s, uint32_t trigger) { return matchTriggerFault(s, FaultKind::Stuck, trigger, false) != nullptr; }

void startTrigger(State& s, uint32_t trigger) {
  RaidState& r = s.raid;
  r.trigger = trigger;
  if (r.pending.active) {
    bool disk = r.pending.number == DiskActions;
    r.errNum = disk ? DiskActionsStillInProgress : VolActionsStillInProgress;
    r.errMsg = disk ? "Disk actions still in progress" : "Volume actions still in progress";
    return;
  }
  r.pending = PendingTrigger{true, trigger, s.timing.inProgressReads};
  if (r.pending.readsLeft == 0 && !stuck(s, trigger)) completeTrigger(s);
}

// A read of the configuration record: the clock of a running trigger.
void configRead(State& s) {
  PendingTrigger& p = s.raid.pending;
  if (!p.active || stuck(s, p.number)) return;
  if (p.readsLeft > 0) {
    --p.readsLeft;
    return;
  }
  completeTrigger(s);
}

// ---- Row encoding -----------------------------------------------------------------------------

void encodeVersionGroup(uint8_t* row) {
  wr32(row, 0, 64);
  wrText(row, 4, 8, "KOVAR");
  wrText(row, 12, 16, "SATA RAID ISM");
  wrText(row, 28, 32, "DriverSim RAID configuration");
  wrText(row, 60, 4, "7.0");
}

void encodeConfig(const State& s, uint8_t* row) {
  const RaidState& r = s.raid;
  bool busy = r.pending.active;
  bool disk = busy && r.pending.number == DiskActions;
  wr32(row, 0, 208);
  wr32(row, 4, static_cast<uint32_t>(r.volumes.size()));
  wr32(row, 8, static_cast<uint32_t>(r.disks.size()));
  wr32(row, 12, r.confirm);
  wr32(row, 16, r.errNum);
  wrText(row, 20, 127, r.errMsg);
  row[147] = 0;
  std::memcpy(row + 148, r.diskSerial, 16);
  wr32(row, 164, r.selectDisk);
  wr32(row, 168, r.features);
  wr32(row, 172, r.trigger);
  wr32(row, 176, static_cast<uint32_t>(r.arrays.size()));
  wr32(row, 180, r.selectArray);
  wr32(row, 184, busy ? 0 : 1);
  wr32(row, 188, busy && !disk ? 1 : 0);
  wr32(row, 192, disk ? 1 : 0);
  wr32(row, 196, r.readOffline);
}

void encodeVolume(const State& s, const Volume& v, uint8_t* row) {
  uint32_t state = volumeStateOf(s, v);
  wr32(row, 0, 116);
  wrText(row, 4, 16, v.name);
  wr32(row, 20, v.tid);
  wr32(row, 24, v.level);
  wr32(row, 28, 512);
  wr32(row, 32, static_cast<uint32_t>(std::min<uint64_t>(v.dataBlocks, 0xFFFFFFFF)));
  wr32(row, 36, v.blocksPerStrip);
  wr32(row, 40, v.members);
  wrText(row, 44, 32, "RAID " + std::to_string(v.level) + ", " + std::to_string(v.members) + " disks");
  uint32_t map = v.mapStateOverride ? *v.mapStateOverride
                                    : (state == VolState::Degraded ? 1u : state == VolState::Failed ? 2u : 0u) |
                                          (v.migration.active ? 0x100u : 0u);
  wr32(row, 76, map);
  wr32(row, 80, v.domains);
  wr32(row, 84, v.volState);
  wr32(row, 88, v.action);
  wr32(row, 92, v.cfgStatus);
  wr32(row, 96, v.arrayIndex);
  wr32(row, 100, state);
  wr32(row, 104, v.secondState);
  wr32(row, 108, v.optionBits);
  wr32(row, 112, v.word112);
}

void encodeRdevCfg(const State& s, const Volume& v, uint8_t* row) {
  uint32_t state = volumeStateOf(s, v);
  wr32(row, 0, 160);
  wrText(row, 4, 16, v.name);
  wr32(row, 20, v.tid);
  wr32(row, 24, v.cfgAction);
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.1f GiB", double(v.dataBlocks) / (2048.0 * 1024.0));
  wrText(row, 28, 99, v.name + ": RAID " + std::to_string(v.level) + ", " + gib + ", " + volumeStateText(state));
  uint32_t map = v.mapStateOverride ? *v.mapStateOverride
                                    : (state == VolState::Degraded ? 1u : state == VolState::Failed ? 2u : 0u) |
                                          (v.migration.active ? 0x100u : 0u);
  wr32(row, 128, map);
  wr32(row, 132, v.migrStateOverride ? *v.migrStateOverride : (v.migration.active ? 1 : 0));
  wr32(row, 136, v.migrTypeOverride ? *v.migrTypeOverride : (v.migration.active ? v.migration.type : MigrType::None));
  wr32(row, 140, v.migrPercentOverride ? *v.migrPercentOverride : v.migration.percent);
  wr32(row, 144, v.priority);
  wr64(row, 148, v.dataBlocks);
  wr32(row, 156, v.field428);
}

void encodeDeviceInfo(const State& s, const Volume& v, uint8_t* row) {
  wr32(row, 0, 20);
  wr32(row, 4, 512);
  wr64(row, 8, v.dataBlocks);
  uint32_t state = v.deviceStateOverride ? *v.deviceStateOverride : (volumeStateOf(s, v) == VolState::Failed ? 0 : 1);
  wr32(row, 16, state);
}

void encodeDisk(const State& s, const RaidDisk& d, uint8_t* row) {
  const RaidState& r = s.raid;
  const Device* dev = deviceOfDisk(s, d);
  bool present = diskPresent(s, d);
  wr32(row, 0, 1172);
  wrText(row, 4, 16, d.serial);
  wr64(row, 20, d.totalBlocks);
  wr64(row, 28, freeBlocks(r, d));
  wrText(row, 36, 8, roleText(s, d));
  wr32(row, 44, d.checkbox);
  wr32(row, 48, diskStateOf(s, d));
  wr32(row, 52, d.busIdOverride ? *d.busIdOverride : (present ? d.homePort : kAbsentBus));
  wr32(row, 56, d.targetIdOverride ? *d.targetIdOverride : d.target);
  wr32(row, 60, 0);
  wr32(row, 64, d.action);
  wr32(row, 68, smartEventOf(s, d) ? 1 : 0);
  wrText(row, 72, 8, "ATA");
  wrText(row, 80, 16, dev ? dev->model : "");
  wrText(row, 96, 16, "SATA disk");
  wrText(row, 112, 4, dev ? dev->firmware : "");
  wr32(row, 116, d.writeCache);
  wr32(row, 120, d.cfgStatus);
  wr32(row, 124, d.numPartitions);
  wr32(row, 128, d.flagWord);
  wr32(row, 132, d.claimResult);
  wr32(row, 136, d.homePort);
  wr32(row, 140, arrayIndexOf(r, d));
  wr32(row, 144, usageOf(d));
}

void encodeArray(const State& s, uint32_t a, uint8_t* row) {
  const RaidState& r = s.raid;
  const Array& arr = r.arrays[a];
  uint64_t free = UINT64_MAX;
  for (const std::string& serial : arr.members) {
    auto it = std::find_if(r.disks.begin(), r.disks.end(), [&](const RaidDisk& d) { return d.serial == serial; });
    free = std::min(free, it == r.disks.end() ? 0 : freeBlocks(r, *it));
  }
  if (arr.members.empty()) free = 0;
  wr32(row, 0, 36);
  wr32(row, 4, arr.action);
  wr32(row, 8, static_cast<uint32_t>(arr.members.size()));
  wr32(row, 12, volumesInArray(r, a));
  wr32(row, 16, arr.field165);
  wr32(row, 20, arrayStateOf(s, a));
  wr32(row, 24, arr.field167Override ? *arr.field167Override : static_cast<uint32_t>(free / 2048));
  wr32(row, 28, arr.checkbox);
  wr32(row, 32, arr.flag);
}

// The whole record of a row; false when the row does not exist.
bool encodeRow(State& s, const GroupDef& g, uint32_t i0, uint32_t i1, Bytes& row) {
  RaidState& r = s.raid;
  row.assign(g.length, 0);
  uint8_t* p = row.data();
  switch (g.id) {
    case Group::Version:
      if (i0 || i1) return false;
      encodeVersionGroup(p);
      return true;
    case Group::Config:
      if (i0 || i1) return false;
      encodeConfig(s, p);
      return true;
    case Group::NewVolume:
      if (i0 || i1) return false;
      std::memcpy(p, r.newVolume, 44);
      wr32(p, 0, 44);
      return true;
    case Group::Volume:
    case Group::DeviceInfo:
    case Group::RdevCfg: {
      if (i1 || i0 >= r.volumes.size()) return false;
      const Volume& v = r.volumes[i0];
      if (g.id == Group::Volume) encodeVolume(s, v, p);
      if (g.id == Group::DeviceInfo) encodeDeviceInfo(s, v, p);
      if (g.id == Group::RdevCfg) encodeRdevCfg(s, v, p);
      return true;
    }
    case Group::Disk:
      if (i1 || i0 >= r.disks.size()) return false;
      encodeDisk(s, r.disks[i0], p);
      return true;
    case Group::Array:
      if (i1 || i0 >= r.arrays.size()) return false;
      encodeArray(s, i0, p);
      return true;
    case Group::ArrayDisk:
      if (i0 >= r.arrays.size() || i1 >= r.arrays[i0].members.size()) return false;
      wr32(p, 0, 20);
      wrText(p, 4, 16, r.arrays[i0].members[i1]);
      return true;
    case Group::ArrayRdev: {
      if (i0 >= r.arrays.size()) return false;
      uint64_t start = 0;
      uint32_t seen = 0;
      for (const Volume& v : r.volumes) {
        if (v.arrayIndex != i0) continue;
        if (seen++ == i1) {
          wr32(p, 0, 36);
          wrText(p, 4, 16, v.name);
          wr32(p, 20, static_cast<uint32_t>(start));
          wr32(p, 24, static_cast<uint32_t>(v.extent));
          wr32(p, 28, static_cast<uint32_t>(start >> 32));
          wr32(p, 32, static_cast<uint32_t>(v.extent >> 32));
          return true;
        }
        start += v.extent;
      }
      return false;
    }
    default:
      return false;
  }
}

bool rowExists(State& s, const GroupDef& g, uint32_t i0, uint32_t i1) {
  Bytes scratch;
  return encodeRow(s, g, i0, i1, scratch);
}

// ---- Writes -----------------------------------------------------------------------------------

bool renameVolume(RaidState& r, Volume& v, const uint8_t* data) {
  std::string name = rdText(data, 0, 16);
  if (name.empty()) return false;
  int other = volumeByName(r, name);
  if (other >= 0 && &r.volumes[other] != &v) return false;
  v.name = name;
  return true;
}

bool writeField(State& s, const GroupDef& g, const FieldDef& f, uint32_t i0, uint32_t i1, const uint8_t* data) {
  RaidState& r = s.raid;
  if (!rowExists(s, g, i0, i1)) return false;
  uint32_t value = f.width >= 4 ? rd32(data, 0) : 0;
  switch (f.id) {
    case F::CfgConfirm:
      r.confirm = value;
      return true;
    case F::CfgErrNum:
      r.errNum = value;
      if (value == 0) r.errMsg.clear();
      return true;
    case F::CfgDiskSerial:
      std::memcpy(r.diskSerial, data, 16);
      r.sourceArmed = true;
      return true;
    case F::CfgSelectDisk:
      r.selectDisk = value;
      r.sourceArmed = value != kNone && value < r.disks.size();
      if (r.sourceArmed) wrText(r.diskSerial, 0, 16, r.disks[value].serial);
      return true;
    case F::CfgTrigger:
      startTrigger(s, value);
      return true;
    case F::CfgSelectArray:
      r.selectArray = value;
      return true;
    case F::CfgReadOffline:
      r.readOffline = value;
      return true;
    case F::VolAction:
      r.volumes[i0].action = value;
      return true;
    case F::DiskCheckbox:
      r.disks[i0].checkbox = value;
      return true;
    case F::DiskAction:
      r.disks[i0].action = value;
      return true;
    case F::DiskWriteCache:
      r.disks[i0].writeCache = value;
      return true;
    case F::ArrAction:
      r.arrays[i0].action = value;
      return true;
    case F::ArrCheckbox:
      r.arrays[i0].checkbox = value;
      return true;
    case F::ArrFlag:
      r.arrays[i0].pendingFlag = value;
      return true;
    case F::RcSerial:
      return renameVolume(r, r.volumes[i0], data);
    case F::RcAction:
      r.volumes[i0].cfgAction = value;
      return true;
    case F::RcMigrPriority:
      r.volumes[i0].priority = value;
      return true;
    case F::RcOptionWord:
      r.volumes[i0].optionWord434 = value;
      return true;
    default:
      break;
  }
  if (g.id == Group::NewVolume) {
    std::memcpy(r.newVolume + f.offset, data, f.width);
    return true;
  }
  return false;
}

bool readField(State& s, const GroupDef& g, const FieldDef& f, uint32_t i0, uint32_t i1, uint8_t* data) {
  if (f.outside) {
    if (!rowExists(s, g, i0, i1)) return false;
    wr32(data, 0, f.id == F::RcOptionWord ? s.raid.volumes[i0].optionWord434 : 0);
    return true;
  }
  Bytes row;
  if (!encodeRow(s, g, i0, i1, row)) return false;
  std::memcpy(data, row.data() + f.offset, f.width);
  return true;
}

}  // namespace

bool handleIsm(State& s, uint8_t* b, uint32_t size) {
  if (size < Ism::HeaderSize || rd32(b, Ism::headerLength) != Ism::HeaderSize) return false;
  uint32_t offset = rd32(b, Ism::dataOffset), length = rd32(b, Ism::dataLength);
  if (offset < Ism::HeaderSize || offset > size || length > size - offset) return false;
  uint32_t isWrite = rd32(b, Ism::isWrite);
  if (isWrite > 1 || rd32(b, Ism::index2) || rd32(b, Ism::index3)) return false;
  const GroupDef* g = findGroup(rd32(b, Ism::groupId));
  if (!g) return false;
  uint32_t i0 = rd32(b, Ism::index0), i1 = rd32(b, Ism::index1);
  uint32_t fieldId = rd32(b, Ism::fieldId);
  uint8_t* data = b + offset;

  if (fieldId == Ism::AllFields) {
    if (isWrite) {
      if (!g->wholeWritable || length < g->length || !rowExists(s, *g, i0, i1)) return false;
      for (uint32_t k = 0; k < g->fieldCount; ++k) {
        const FieldDef& f = g->fields[k];
        if (f.writable && !f.outside) writeField(s, *g, f, i0, i1, data + f.offset);
      }
      return true;
    }
    if (length < 4) return false;
    if (g->id == Group::Config) configRead(s);
    if (g->id == Group::RdevCfg && i0 < s.raid.volumes.size()) advance(s, s.raid.volumes[i0], 1);
    Bytes row;
    if (!encodeRow(s, *g, i0, i1, row)) return false;
    std::memcpy(data, row.data(), std::min<uint32_t>(length, g->length));
    return true;
  }

  const FieldDef* f = findField(*g, fieldId);
  if (!f || length != f->width || (f->id % 32) < 1) return false;
  if (isWrite) return f->writable && writeField(s, *g, *f, i0, i1, data);
  if (g->id == Group::Config && (f->id == F::CfgVolInProg || f->id == F::CfgDiskInProg || f->id == F::CfgReadyForShutdown))
    configRead(s);
  if (f->id == F::RcMigrPercent && i0 < s.raid.volumes.size() && i1 == 0) advance(s, s.raid.volumes[i0], 1);
  return readField(s, *g, *f, i0, i1, data);
}

bool handleVersion(State& s, uint8_t* b, uint32_t size) {
  if (size < VerReq::MinSize) return false;
  uint32_t type = rd32(b, VerReq::requestType);
  if ((type != 1 && type != 2) || rd32(b, VerReq::recordLength) < VerRec::Size) return false;
  const VersionAnswer& v = s.raid.versions[type - 1];
  uint8_t rec[VerRec::Size] = {};
  std::memcpy(rec + VerRec::signature, "$VER", 4);
  rec[VerRec::recVersion0] = v.recVersion0;
  rec[VerRec::recVersion1] = v.recVersion1;
  for (int i = 0; i < 4; ++i) wr16(rec, VerRec::numbers + 2 * i, v.numbers[i]);  // major first
  rec[VerRec::length] = VerRec::Size;
  wr16(rec, VerRec::levelMask, v.levelMask);
  wr16(rec, VerRec::stripMask, v.stripMask);
  wr16(rec, VerRec::maxMembers, v.maxMembers);
  wr16(rec, VerRec::secondLimit, v.secondLimit);
  rec[VerRec::volumesPerArray] = v.volumesPerArray;
  rec[VerRec::thirdLimit] = v.thirdLimit;

  RequestInfo info;
  info.code = Ioctl::IsmVersion;
  info.type = type;
  const Fault* f = matchFault(s, FaultKind::Version, info);
  uint32_t length = VerRec::Size;
  if (f && f->mode == VersionMode::Missing) return false;
  if (f && f->mode == VersionMode::NoData) {
    rec[VerRec::recVersion0] = 1;
    rec[VerRec::recVersion1] = 0xFF;
  }
  if (f && f->mode == VersionMode::Unsigned) std::memset(rec, 0, 4);
  if (f && f->mode == VersionMode::Short) {
    length = std::min<uint32_t>(f->length, VerRec::Size);
    std::memset(rec + length, 0, VerRec::Size - length);
    rec[VerRec::length] = static_cast<uint8_t>(length);
  }
  rec[VerRec::checksum] = 0;
  uint8_t sum = 0;
  for (uint32_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + rec[i]);
  if (length > VerRec::checksum) rec[VerRec::checksum] = static_cast<uint8_t>(-sum);
  if (f && f->mode == VersionMode::BadChecksum) rec[VerRec::checksum] = static_cast<uint8_t>(rec[VerRec::checksum] + 1);
  std::memcpy(b + VerReq::record, rec, VerRec::Size);
  if (size > VerReq::record + VerRec::Size) b[VerReq::record + VerRec::Size] = 0;
  return true;
}

void advanceMigrations(State& s, uint32_t steps) {
  for (Volume& v : s.raid.volumes) advance(s, v, steps);
}

void advanceMigrationsBy(State& s, uint64_t progress) {
  for (Volume& v : s.raid.volumes) advanceBy(s, v, progress);
}

void devicesChanged(State& s) {
  syncRaidDisks(s);
  s.raid.pendingCreate = {};
  s.raid.pendingMigrate = {};
  startRebuilds(s);
}

}  // namespace sim
