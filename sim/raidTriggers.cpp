// The simulated RAID driver's triggers, which act on what was written before them, and the
// rebuilds and migrations they start.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/raidParts.h"

namespace sim {
namespace raid {

// ---- Rebuilds ---------------------------------------------------------------------------------

// A rebuild whose new member went away ends there: the array is degraded again, and may take
// another spare.
static void stopRebuildsOntoMissingDisks(State& s) {
  RaidState& r = s.raid;
  for (uint32_t a = 0; a < r.arrays.size(); ++a) {
    bool lost = false;
    // A member counts as lost only if it was the target of a rebuild and has gone; a missing
    // member that was not being rebuilt leaves the array's migrations alone.
    for (const std::string& serial : r.arrays[a].members)
      if (RaidDisk* d = diskBySerial(r, serial); d != nullptr && d->rebuilding && !diskPresent(s, *d)) {
        d->rebuilding = false;
        lost = true;
      }
    if (!lost) continue;
    // A level, strip or expansion migration on the same array is left running; just rebuilds are
    // reset.
    for (Volume& v : r.volumes)
      if (v.arrayIndex == a && v.migration.active && v.migration.type == MigrType::Rebuild) v.migration = Migration{};
  }
}

// A degraded redundant array takes a spare that is large enough and rebuilds onto it.
void startRebuilds(State& s) {
  RaidState& r = s.raid;
  // Dead rebuilds are cleared first, since an active migration makes the array busy below and
  // would keep it from taking another spare in this same call.
  stopRebuildsOntoMissingDisks(s);
  for (uint32_t a = 0; a < r.arrays.size(); ++a) {
    Array& arr = r.arrays[a];
    // An array whose state is forced by an override is left as it is, so no rebuild starts behind
    // the forced state.
    if (arr.stateOverride) continue;
    uint64_t need = 0;
    bool redundant = true, busy = false;
    for (const Volume& v : r.volumes) {
      if (v.arrayIndex != a) continue;
      // The spare must carry a slice of each volume in the array, so the extents add up: volumes
      // of 1000 and 500 blocks need a spare with 1500 usable blocks.
      need += v.extent;
      redundant = redundant && redundancyOf(v) > 0;
      busy = busy || v.migration.active;
    }
    // The test for zero need catches an array without volumes, for which the redundant flag is
    // still true.
    if (!redundant || busy || need == 0) continue;
    for (std::string& member : arr.members) {
      RaidDisk* old = diskBySerial(r, member);
      // A member whose serial has no disk row is treated like a missing or failed one and gets
      // replaced.
      if (old && diskPresent(s, *old) && !old->failed) continue;
      auto spare = std::find_if(r.disks.begin(), r.disks.end(), [&](const RaidDisk& d) {
        return d.role == Role::Spare && diskPresent(s, d) && !d.failed && usableBlocks(d.totalBlocks) >= need;
      });
      // The need is the same for each member of the array, so if no spare fits this one, none fits
      // the next.
      if (spare == r.disks.end()) break;
      // The loop variable refers to the entry in the array's member list, so the old serial has to
      // be copied before the entry is overwritten.
      std::string oldSerial = member;
      member = spare->serial;
      spare->role = Role::Member;
      spare->rebuilding = true;
      // Erasing rows invalidates the spare iterator and the old disk pointer, so all writes
      // through them come before this. A failed disk that is still present keeps its row; just an
      // absent one is dropped.
      r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(),
                                   [&](const RaidDisk& d) { return d.serial == oldSerial && !diskPresent(s, d); }),
                    r.disks.end());
      for (Volume& v : r.volumes)
        if (v.arrayIndex == a) v.migration = Migration{true, MigrType::Rebuild, 0, v.dataBlocks};
      // One member is replaced per call. The array's volumes are now busy, so a second missing
      // member waits for a call made after this rebuild has ended.
      break;
    }
  }
}

// Ends the volume's running migration, whatever its type. The new data size takes effect here and
// not at commit; a rebuild or a creation from a disk leaves the size as it was. The progress stays
// at full scale afterwards.
void finishMigration(State& s, Volume& v) {
  uint32_t a = v.arrayIndex;
  if (v.migration.type != MigrType::Rebuild && v.migration.type != MigrType::FromDisk)
    v.dataBlocks = v.migration.targetBlocks;
  v.migration.active = false;
  v.migration.percent = kProgressScale;
  // The volume itself was made inactive above, so this finds other volumes of the array that still
  // rebuild. The members' rebuilding marks stay until the last of them is done.
  bool stillRebuilding = std::any_of(s.raid.volumes.begin(), s.raid.volumes.end(), [&](const Volume& o) {
    return o.arrayIndex == a && o.migration.active && o.migration.type == MigrType::Rebuild;
  });
  if (stillRebuilding || a >= s.raid.arrays.size()) return;
  for (const std::string& serial : s.raid.arrays[a].members)
    if (RaidDisk* d = diskBySerial(s.raid, serial)) d->rebuilding = false;
}

// Both clock functions move progress through here, so a migration is finished in one place. With
// 9500 reached and 1200 to add, the sum 10700 is cut to 10000 and the migration ends.
void advanceBy(State& s, Volume& v, uint64_t progress) {
  if (!v.migration.active) return;
  // The addend is capped before the sum, as a very large progress value could otherwise wrap
  // around 64 bits and look like a small one.
  uint64_t next = v.migration.percent + std::min<uint64_t>(progress, kProgressScale);
  v.migration.percent = static_cast<uint32_t>(std::min<uint64_t>(next, kProgressScale));
  if (v.migration.percent >= kProgressScale) finishMigration(s, v);
}

// The progress (of 10000) that `ms` of running gives a volume, at the scenario's rate: a rebuild
// writes the volume's extent on the new member once, a migration moves the volume's data once.
static uint64_t progressIn(const State& s, const Volume& v, uint64_t ms) {
  bool rebuild = v.migration.type == MigrType::Rebuild;
  uint32_t mbps = rebuild ? s.timing.rebuildMBps : s.timing.migrationMBps;
  // A rate of zero means that the operation takes no time; it also keeps the rate out of the
  // formula, where it would give no progress at all.
  if (mbps == 0) return kProgressScale;
  uint64_t bytes = (rebuild ? v.extent : v.dataBlocks) * 512;
  // One step is a ten-thousandth of the bytes, and at least 1 so that a tiny volume does not
  // divide by zero. An extent of 2097152 blocks is 1073741824 bytes, or 107374 per step; 1000 ms
  // at 100 MB/s then gives 100000000 / 107374 = 931 steps, about 9.3 percent.
  uint64_t bytesPerStep = std::max<uint64_t>(1, bytes / kProgressScale);
  // Capped so that the product stays within 64 bits; a month is more than any operation here takes.
  uint64_t capped = std::min<uint64_t>(ms, uint64_t(1000) * 86400 * 30);
  return capped * mbps * 1000 / bytesPerStep;  // 1 MB/s is 1000 bytes per millisecond
}

// Progress is counted from a fixed starting point, a time and the progress held at that time, and
// not added up from call to call. Frequent calls a few milliseconds apart would otherwise each
// round down to nothing, and the migration would stand still.
void advanceByClock(State& s, Volume& v, uint64_t nowMs) {
  Migration& m = v.migration;
  if (!m.active) return;
  // A zero time means that no starting point is set. A clock that went backwards sets a new one
  // too, since the unsigned difference below would wrap to a huge time.
  if (m.sinceMs == 0 || nowMs < m.sinceMs) {
    // At clock time 0 the starting point is stored as 1, because 0 would read as unset on the next
    // call.
    m.sinceMs = std::max<uint64_t>(nowMs, 1);
    m.sincePercent = m.percent;
  }
  uint64_t reached = m.sincePercent + progressIn(s, v, nowMs - m.sinceMs);
  // Progress does not go back: if the computed value is not beyond the current one, nothing
  // changes.
  if (reached > m.percent) advanceBy(s, v, reached - m.percent);
}

void advanceByTime(State& s, Volume& v, uint64_t ms) {
  if (!v.migration.active) return;
  advanceBy(s, v, progressIn(s, v, ms));
  v.migration.sinceMs = 0;  // the clock counts on from the progress reached
}

// ---- Triggers ---------------------------------------------------------------------------------

// The action words set on the rows, each with the name that finds its row again, and the words
// cleared: an action runs once, and by name, as running one may remove or reorder rows.
template <typename Rows, typename NameOf>
std::vector<std::pair<std::string, uint32_t>> takeActions(Rows& rows, NameOf nameOf) {
  std::vector<std::pair<std::string, uint32_t>> actions;
  for (auto& row : rows) {
    if (row.action) actions.emplace_back(nameOf(row), row.action);
    row.action = 0;
  }
  return actions;
}

// The result holds row positions, which stay right just as long as no disk row is added or
// removed.
std::vector<size_t> tickedDisks(const RaidState& r) {
  std::vector<size_t> rows;
  for (size_t i = 0; i < r.disks.size(); ++i)
    if (r.disks[i].checkbox) rows.push_back(i);
  return rows;
}

// The disk's own flag decides first and leaves the fault counters alone. Otherwise each call that
// matches a fault counts as one attempt, so call this once per claim.
bool claimFails(State& s, const RaidDisk& d) {
  if (d.claimFails) return true;
  for (Fault& f : s.faults) {
    if (f.kind != FaultKind::ClaimFail) continue;
    // The fault's serial is cut to 16 characters before the comparison, so a longer one still
    // matches a row that holds its first 16. A fault with neither serial nor port matches no disk.
    bool serialMatch = f.serial && (f.serial->substr(0, 16) == d.serial);
    bool portMatch = f.port && *f.port == d.homePort;
    if (!serialMatch && !portMatch) continue;
    ++f.seen;
    // With after 2 and count 1, the first two matching claims pass, the third fails and the fourth
    // passes again. A used-up fault does not end the search, so a later one in the list may still
    // apply.
    if (f.seen <= f.after || (f.count && f.fired >= f.count)) continue;
    ++f.fired;
    return true;
  }
  return false;
}

// Runs the action set on each disk row, in row order. An error does not stop the remaining
// actions, and the trigger reports the first one.
Outcome runDiskActions(State& s) {
  RaidState& r = s.raid;
  const auto actions = takeActions(r.disks, [](const RaidDisk& d) { return d.serial; });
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
        // The result of an earlier claim is cleared before the attempt. Claiming a disk that is
        // already claimed, a spare or a member succeeds and changes nothing.
        d->claimResult = 0;
        if (!present) {
          d->claimResult = 1;
          note(DiskNotFound, "Disk not found");
        } else if (d->role == Role::PassThru) {
          // A refused claim shows just in this row's claim result; the trigger itself still
          // reports success, so a client has to read the disk row.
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
        // Asking for a spare that is one already is accepted; a pass-through disk has to be
        // claimed first.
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
  // Rebuilds start after all actions have run, so a spare made by this trigger is used at once.
  // This may remove disk rows, so no disk pointer may be kept across it.
  startRebuilds(s);
  return out;
}

// The index must be valid. Later volumes move down one row, so a caller with several volumes to
// delete has to find each one again, as runVolumeActions does by name.
void deleteVolume(State& s, size_t index) {
  RaidState& r = s.raid;
  // The array index is read before the erase, after which this position holds another volume or
  // none.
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
  r.arrays.erase(r.arrays.begin() + static_cast<std::ptrdiff_t>(a));
  // Volumes refer to arrays by position, so those behind the erased array move down with it: after
  // array 1 goes, an index of 3 becomes 2. The value for no array is left alone.
  for (Volume& v : r.volumes)
    if (v.arrayIndex != kNone && v.arrayIndex > a) --v.arrayIndex;
  // This has to follow the role change above, since rows with the member role are kept. It covers
  // the whole table, so other absent, unpinned disks that are not members go too.
  r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(),
                               [&](const RaidDisk& d) { return !d.pinned && d.role != Role::Member && !diskPresent(s, d); }),
                r.disks.end());
}

// Works as a switch: if either option bit is set, both are cleared, otherwise the option word
// chooses what to set. A failure changes nothing.
Outcome applyOption(State& s, Volume& v) {
  uint32_t bit = bitOfVolume(s, v);
  if (!plainMirror(bit)) return fail(RaidLevelInvalid, "Option applies to two-disk mirrors only");
  if (v.optionBits & 0x0C00) {
    v.optionBits &= ~0x0C00u;
    v.field428 = kNone;
  } else {
    if (!(s.raid.versions[1].levelMask >> 5 & 1)) return fail(RaidLevelInvalid, "Option not supported");
    // An option word of 0x101 gives option bits 0x0C00 and a field value of 0; an option word of 0
    // gives 0x0400 and 1.
    v.optionBits |= (v.optionWord434 & 1) ? 0x0C00 : 0x0400;
    v.field428 = (v.optionWord434 & 0x100) ? 0 : 1;
  }
  v.word112 = 0;
  return {};
}

Outcome runVolumeActions(State& s) {
  RaidState& r = s.raid;
  const auto actions = takeActions(r.volumes, [](const Volume& v) { return v.name; });
  Outcome out;
  for (const auto& [name, code] : actions) {
    int i = volumeByName(r, name);
    // The volume may have gone through an earlier action of this same trigger; its own action is
    // then dropped without an error.
    if (i < 0) continue;
    Outcome o;
    switch (code) {
      case 1:
        deleteVolume(s, static_cast<size_t>(i));
        break;
      case 14:
        o = applyOption(s, r.volumes[static_cast<size_t>(i)]);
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
  // Any run of this trigger, even with no action set, drops what was parsed before. A creation or
  // migration sent after it has to be parsed again, or it fails with ConfigHasChanged.
  r.pendingCreate = {};
  r.pendingMigrate = {};
  return out;
}

// The creation record a client writes field by field; a parse reads it and answers the size it
// found in its size field.
static RowReader newVolumeReader(const RaidState& r) {
  return RowReader(groupDef(Group::NewVolume), r.newVolume, sizeof r.newVolume);
}
// Writes into the same bytes that encodeNewVolume shows, so a client finds the answer by reading
// the record back.
static RowWriter newVolumeWriter(RaidState& r) {
  return RowWriter(groupDef(Group::NewVolume), r.newVolume, sizeof r.newVolume);
}

namespace {

// What a creation or migration record asks for.
struct VolumeRecord {
  std::string name;
  // A size of 0 asks a creation for all the room there is, and a strip of 0 lets a migration keep
  // the volume's strip.
  uint32_t dataMb, strip, level, members, domains, option;
};

VolumeRecord readRecord(const RaidState& r) {
  RowReader nv = newVolumeReader(r);
  // The values fill the struct by position, so their order must match its fields; two swapped
  // numbers would still compile.
  return {nv.text(F::NewSerial),    nv.u32(F::NewDataMb),     nv.u32(F::NewStrip),     nv.u32(F::NewRaidLevel),
          nv.u32(F::NewNumMembers), nv.u32(F::NewNumDomains), nv.u32(F::NewOptionWord)};
}

// A volume added to the selected array lies on that array's members, while the array has room.
std::optional<Outcome> selectedArrayMembers(State& s, uint32_t a, std::vector<std::string>& members) {
  RaidState& r = s.raid;
  if (a >= r.arrays.size()) return fail(UnspecifiedError, "Selected array does not exist");
  // The array already decides the members, so a ticked disk here is an error and is not ignored.
  if (!tickedDisks(r).empty()) return fail(TooManyMembersSelected, "Disks selected besides the array");
  if (arrayStateOf(s, a) != ArrState::Normal) return fail(ArrayNotNormal, "Array is not normal");
  if (volumesInArray(r, a) >= r.versions[1].volumesPerArray)
    return fail(VolumeTableFull, "Array holds the most volumes it can");
  members = r.arrays[a].members;
  return std::nullopt;
}

// The disks of a new array: claimed ones, or (in a size query, before the claim) pass-through
// disks; a chosen source disk must be among them.
std::optional<Outcome> newArrayMembers(State& s, std::vector<std::string>& members, std::string& source) {
  RaidState& r = s.raid;
  for (size_t i : tickedDisks(r)) {
    const RaidDisk& d = r.disks[i];
    if (!diskPresent(s, d)) return fail(DiskNotFound, "Selected disk not found");
    if (d.failed) return fail(ActionIgnoredDiskFailure, "Selected disk has failed");
    // Pass-through disks are let in at this stage. createVolume checks the roles again and by then
    // accepts just the source disk as pass-through.
    if (d.role != Role::Free && d.role != Role::PassThru)
      return fail(IllegalDiskAction, "Selected disk is not available for a new array");
    members.push_back(d.serial);
  }
  if (members.empty()) return fail(NoMembersSelected, "No members selected");
  // Unless a source is armed, the stored disk serial is ignored and the source stays empty, which
  // later tells createVolume that this is a plain creation.
  if (!r.sourceArmed) return std::nullopt;
  source = rdText(r.diskSerial, 0, sizeof r.diskSerial);
  const RaidDisk* d = diskBySerial(r, source);
  if (!d || std::find(members.begin(), members.end(), source) == members.end() || d->role != Role::PassThru)
    return fail(DiskNotFound, "Source disk is not a selected pass-through disk");
  return std::nullopt;
}

// The layout bit of the level asked for; a mirror with the option bits set takes the option's
// layout, which the driver may not offer.
std::optional<Outcome> creationLayout(const State& s, const VolumeRecord& rec, uint32_t n, uint32_t& bit) {
  LevelFit fit = levelBitOf(s, rec.level, n, rec.domains);
  if (fit.error == RaidLevelInvalid) return fail(fit.error, "RAID level is invalid");
  if (fit.error == TooManyMembersSelected) return fail(fit.error, "Too many members selected");
  if (fit.error == VolumeNeedsAtLeastThreeMembers) return fail(fit.error, "Volume needs at least three members");
  if (fit.error) return fail(fit.error, "Too few members selected");
  bit = fit.bit;
  if (bit == 1 && (rec.option & 0x0C00)) {
    bit = 5;
    if (!(s.raid.versions[1].levelMask >> 5 & 1)) return fail(RaidLevelInvalid, "RAID level is invalid");
  }
  return std::nullopt;
}

// The most the members' free space holds, in MB, and the size taken from it: the size asked for,
// or all of it. A volume made from a source disk must hold all of that disk's data.
std::optional<Outcome> creationSize(State& s, const VolumeRecord& rec, uint32_t bit, PendingCreate& p,
                                   uint32_t& maxMb) {
  RaidState& r = s.raid;
  uint64_t extent = UINT64_MAX;
  for (const std::string& serial : p.members) {
    const RaidDisk* d = diskBySerial(r, serial);
    // The smallest free space among the members sets the limit for all of them; a member without a
    // disk row brings it down to 0.
    extent = std::min(extent, d ? freeBlocks(r, *d) : 0);
  }
  uint64_t maxBlocks = dataOf(bit, static_cast<uint32_t>(p.members.size()), rec.domains, extent);
  maxMb = static_cast<uint32_t>(std::min<uint64_t>(maxBlocks / 2048, 0xFFFFFFFF));
  // Less than 2 MB of room counts as none. One MB is 2048 blocks of 512 bytes.
  if (maxMb < 2) return fail(NotEnoughAvailableDiskSpace, "Not enough available disk space");
  uint32_t wantMb = rec.dataMb ? rec.dataMb : maxMb;
  if (wantMb > maxMb) return fail(NotEnoughAvailableDiskSpace, "Not enough available disk space");
  if (!p.source.empty()) {
    const RaidDisk* d = diskBySerial(r, p.source);
    // Sizes are whole MB, so the disk's blocks are in effect rounded up: 1000000 usable blocks
    // need 489 MB, as 488 MB is just 999424 blocks.
    if (uint64_t(wantMb) * 2048 < usableBlocks(d->totalBlocks))
      return fail(DiskTooSmallForArray, "Volume is too small for the source disk's data");
  }
  p.dataBlocks = uint64_t(wantMb) * 2048;
  return std::nullopt;
}

}  // namespace

// Checks the creation record against the current state and stores the result for createVolume. No
// disk, array or volume is changed; a success also writes the largest possible size into the
// record.
Outcome parseCreation(State& s) {
  RaidState& r = s.raid;
  // An earlier result is dropped before any check, so a failed parse leaves nothing that
  // createVolume could carry out.
  r.pendingCreate = {};
  const VolumeRecord rec = readRecord(r);
  if (rec.name != kSizeQueryName)
    if (auto bad = checkName(r, rec.name)) return *bad;

  PendingCreate p;
  p.arrayIndex = r.selectArray;
  auto badMembers = p.arrayIndex != kNone ? selectedArrayMembers(s, p.arrayIndex, p.members)
                                          : newArrayMembers(s, p.members, p.source);
  if (badMembers) return *badMembers;
  uint32_t n = static_cast<uint32_t>(p.members.size());
  // The record's member count must equal the disks found; it does not pick a part of them.
  if (n > rec.members) return fail(TooManyMembersSelected, "Too many members selected");
  if (n < rec.members) return fail(TooFewMembersSelected, "Too few members selected");

  uint32_t bit = 0;
  if (auto bad = creationLayout(s, rec, n, bit)) return *bad;
  if (!stripFor(s, bit, rec.strip, p.strip)) return fail(RaidStripSizeInvalid, "Strip size is invalid");
  uint32_t maxMb = 0;
  if (auto bad = creationSize(s, rec, bit, p, maxMb)) return *bad;
  // The answer is the largest size, not the one asked for. A client that wants less has to write
  // its size again before it parses the same record once more.
  newVolumeWriter(r).u32(F::NewDataMb, maxMb);

  p.valid = true;
  p.name = rec.name;
  p.level = rec.level;
  p.domains = rec.domains;
  p.optionWord = rec.option;
  // The extent is what the volume takes on each member, while the data blocks are what it holds as
  // a whole.
  p.extent = extentFor(bit, n, rec.domains, p.dataBlocks);
  r.pendingCreate = std::move(p);
  return {};
}

// Carries out the last successful parse. What may have changed since then is checked again, and
// the members are all checked before the first of them changes its role.
Outcome createVolume(State& s, bool fromDisk) {
  RaidState& r = s.raid;
  PendingCreate p = r.pendingCreate;
  // A parse serves one attempt: even if a check below fails, the client has to parse again.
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
    // Only a creation from a disk has a source (a disk without a serial would match an empty one).
    bool source = fromDisk && serial == p.source;
    // For a new array, each member must have been claimed by now, except the source, which must
    // still be pass-through. Members of an existing array already have the member role and skip
    // this.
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
    // An option word of 0x1400 gives option bits 0x0400 and a field value of 0; without the 0x1000
    // bit the value is 1.
    v.field428 = (p.optionWord & 0x1000) ? 0 : 1;
  }
  // The target equals the volume's size, as copying the source disk's data in does not resize the
  // volume.
  if (fromDisk) v.migration = Migration{true, MigrType::FromDisk, 0, p.dataBlocks};
  r.volumes.push_back(v);
  return {};
}

namespace {

// The disks ticked beside the volume's own members join its array, which must hold no other
// volume.
std::optional<Outcome> addedDisks(State& s, uint32_t a, std::vector<std::string>& added) {
  RaidState& r = s.raid;
  for (size_t i : tickedDisks(r)) {
    const RaidDisk& d = r.disks[i];
    // The volume's own members may be ticked or not; they are passed over and do not count as
    // added.
    if (arrayOfSerial(r, d.serial) == a) continue;
    if (!diskPresent(s, d)) return fail(DiskNotFound, "Selected disk not found");
    if (d.failed) return fail(ActionIgnoredDiskFailure, "Selected disk has failed");
    if (d.role != Role::Free) return fail(IllegalDiskAction, "Selected disk is not available");
    added.push_back(d.serial);
  }
  if (!added.empty() && volumesInArray(r, a) > 1)
    return fail(OperationNotImplemented, "Disks can be added only to an array that holds one volume");
  return std::nullopt;
}

// The layout bit the volume moves to, when the driver migrates between the two.
std::optional<Outcome> migrationLayout(const State& s, const VolumeRecord& rec, uint32_t n, uint32_t from,
                                       uint32_t& to) {
  LevelFit fit = levelBitOf(s, rec.level, n, rec.domains);
  if (fit.error) return fail(fit.error, fit.error == RaidLevelInvalid ? "RAID level is invalid" : "Member count does not fit the RAID level");
  to = fit.bit;
  // The level asked for gives bit 1 even for a volume whose layout is 5, so without this line a
  // plain strip or name request on it would look like a change of layout.
  if (from == 5 && to == 1) to = 5;
  // Keeping the layout is allowed, as a strip change or added disks need it. Other moves go one
  // way: nothing leaves layout 4 or 5.
  bool allowed = from == to || (from == 0 && to == 4) || (from == 1 && (to == 0 || to == 4)) || (from == 2 && to == 4);
  if (!allowed) return fail(OperationNotImplemented, "Migration between these RAID levels is not implemented");
  return std::nullopt;
}

// Added disks must hold the members' extent, and the new layout all of the volume's data.
std::optional<Outcome> migrationRoom(State& s, const Volume& v, uint32_t to, uint32_t domains, PendingMigrate& p) {
  for (const std::string& serial : p.added)
    if (usableBlocks(diskBySerial(s.raid, serial)->totalBlocks) < v.extent)
      return fail(DiskTooSmallForArray, "Disk is too small for the array");
  // The extent on each member stays the same through a migration, so the new size follows from the
  // layout and the member count alone.
  p.targetBlocks = dataOf(to, p.members, domains, v.extent);
  if (p.targetBlocks < v.dataBlocks)
    return fail(NotEnoughAvailableDiskSpace, "The new layout cannot hold the volume's data");
  return std::nullopt;
}

uint32_t migrationType(const Volume& v, const PendingMigrate& p, uint32_t from, uint32_t to) {
  // The order decides when several things change at once: added disks make it an expansion even if
  // the level or strip changes too. A new strip on a plain mirror counts as no change.
  if (!p.added.empty()) return MigrType::Expand;
  if (to != from) return MigrType::Level;
  if (p.strip != v.blocksPerStrip && !plainMirror(to)) return MigrType::Strip;
  return MigrType::None;
}

}  // namespace

// Checks the record against the named volume and stores the result for a later commit, changing no
// volume. Called for NoneTrigger, an unknown name or a record that changes nothing is a success
// that stores nothing.
Outcome parseMigration(State& s, bool viaNone) {
  RaidState& r = s.raid;
  r.pendingMigrate = {};
  const VolumeRecord rec = readRecord(r);
  int vi = volumeByName(r, rec.name);
  if (vi < 0) return viaNone ? Outcome{} : fail(VolumeNotFound, "Volume not found");
  const Volume& v = r.volumes[static_cast<size_t>(vi)];
  if (v.migration.active) return fail(VolumeAlreadyMigrating, "Volume is already migrating");
  uint32_t a = v.arrayIndex;
  // The bounds test also turns away a volume that belongs to no array, before its index is used.
  if (a >= r.arrays.size() || arrayStateOf(s, a) != ArrState::Normal) return fail(ArrayNotStable, "Array is not stable");

  PendingMigrate p;
  if (auto bad = addedDisks(s, a, p.added)) return *bad;
  p.members = v.members + static_cast<uint32_t>(p.added.size());
  // The count in the record is the wanted total, old members included: for a volume of 3 with one
  // disk added it must be 4, and 5 gives too few selected.
  if (rec.members > p.members) return fail(TooFewMembersSelected, "Too few members selected");
  if (rec.members < p.members) return fail(TooManyMembersSelected, "Too many members selected");

  const uint32_t from = bitOfVolume(s, v);
  uint32_t to = 0;
  if (auto bad = migrationLayout(s, rec, p.members, from, to)) return *bad;
  if (!stripFor(s, to, rec.strip ? rec.strip : v.blocksPerStrip, p.strip))
    return fail(RaidStripSizeInvalid, "Strip size is invalid");
  if (auto bad = migrationRoom(s, v, to, rec.domains, p)) return *bad;

  p.type = migrationType(v, p, from, to);
  if (p.type == MigrType::None && viaNone) return {};
  newVolumeWriter(r).u32(F::NewDataMb, static_cast<uint32_t>(std::min<uint64_t>(p.targetBlocks / 2048, 0xFFFFFFFF)));
  p.valid = true;
  p.viaNone = viaNone;
  p.volume = rec.name;
  p.level = rec.level;
  p.domains = rec.domains;
  r.pendingMigrate = std::move(p);
  return {};
}

Outcome commitMigration(State& s, const PendingMigrate& p) {
  RaidState& r = s.raid;
  int vi = volumeByName(r, p.volume);
  if (vi < 0) return fail(VolumeNotFound, "Volume not found");
  if (p.type == MigrType::None) return {};
  Volume& v = r.volumes[static_cast<size_t>(vi)];
  // All added disks are checked before the first one joins, so a failure leaves the array as it
  // was.
  for (const std::string& serial : p.added) {
    RaidDisk* d = diskBySerial(r, serial);
    if (!d || d->role != Role::Free) return fail(ConfigHasChanged, "Configuration has changed since the migration was parsed");
  }
  for (const std::string& serial : p.added) {
    diskBySerial(r, serial)->role = Role::Member;
    r.arrays[v.arrayIndex].members.push_back(serial);
  }
  // The new layout shows at once, but the volume keeps its old data size until finishMigration
  // takes over the target.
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
  // A result parsed by NoneTrigger is not accepted here; it is dropped, and the client has to
  // start over.
  if (!p.valid || p.viaNone) return fail(ConfigHasChanged, "Configuration has changed since the migration was parsed");
  return commitMigration(s, p);
}

// NoneTrigger commits what a record describes without a change of layout: nothing for a name
// change, and for disks added at the same level and strip an expansion, checked by the first
// NoneTrigger and carried out by the second.
Outcome noneTrigger(State& s) {
  PendingMigrate p = s.raid.pendingMigrate;
  // The pending result is what tells the second NoneTrigger from the first. It is cleared before
  // the commit, so a third one starts with a new check.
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
  // The flag written by a client waits in the pending value until this trigger. Once taken it is
  // cleared, so repeating the trigger changes nothing.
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

// Gives the text for an injected error that brings no message of its own; triggers that fail by
// themselves supply theirs.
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
  // An injected error replaces the run altogether: the state and any parsed creation or migration
  // stay as they were, so the same trigger can succeed later.
  if (Fault* f = matchTriggerFault(s, FaultKind::TriggerError, trigger, true))
    out = fail(f->error, f->message ? *f->message : standardText(f->error));
  else
    out = runTrigger(s, trigger);
  // Both fields are written on success too, which clears the error of an earlier trigger.
  r.errNum = out.error;
  r.errMsg = out.message;
  s.history.push_back({trigger, out.error});
}

bool stuck(State& s, uint32_t trigger) { return matchTriggerFault(s, FaultKind::Stuck, trigger, false) != nullptr; }

void startTrigger(State& s, uint32_t trigger) {
  RaidState& r = s.raid;
  // The number is stored even if the trigger is refused below, so the configuration record shows
  // the last one written and not the one running.
  r.trigger = trigger;
  if (r.pending.active) {
    // The error names the kind of trigger that is still running, not the kind just refused. The
    // running one goes on undisturbed, and the refused one is neither queued nor added to the
    // history.
    bool disk = r.pending.number == DiskActions;
    r.errNum = disk ? DiskActionsStillInProgress : VolActionsStillInProgress;
    r.errMsg = disk ? "Disk actions still in progress" : "Volume actions still in progress";
    return;
  }
  r.pending = PendingTrigger{true, trigger, s.timing.inProgressReads};
  // With no reads to wait for, the trigger completes within the write itself, unless a fault holds
  // it.
  if (r.pending.readsLeft == 0 && !stuck(s, trigger)) completeTrigger(s);
}

// A read of the configuration record: the clock of a running trigger.
void configRead(State& s) {
  PendingTrigger& p = s.raid.pending;
  // A trigger held by a fault does not count down either, so its remaining reads are still due
  // once the fault no longer matches.
  if (!p.active || stuck(s, p.number)) return;
  // With 2 reads to wait for, the first two calls count down to 0 and the third completes the
  // trigger.
  if (p.readsLeft > 0) {
    --p.readsLeft;
    return;
  }
  completeTrigger(s);
}

}  // namespace raid
}  // namespace sim
