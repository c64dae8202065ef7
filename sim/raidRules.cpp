// The simulated RAID driver's rules derived from its state: states, usages and roles, the level
// table's layouts and the name rules.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/raidParts.h"

namespace sim {
namespace raid {

// ---- Derived values ---------------------------------------------------------------------------

uint64_t usableBlocks(uint64_t total) {
  // Totals at or below the reserve answer 0; without this test the unsigned subtraction would wrap
  // to a huge size.
  if (total <= kMetadataBlocks) return 0;
  // Rounds down to whole 2048-block units, so a disk with 5000 blocks beyond the reserve offers
  // 4096.
  return (total - kMetadataBlocks) / 2048 * 2048;
}

// The pointer aims into r.disks, so it must not be kept across an insert or erase there.
RaidDisk* diskBySerial(RaidState& r, const std::string& serial) {
  for (RaidDisk& d : r.disks)
    if (d.serial == serial) return &d;
  return nullptr;
}

// Gives an index rather than a pointer, with -1 for no match; the index goes stale once a volume
// before it is erased.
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

// Each volume takes its extent from every member of its array, so a member's use is the sum of
// those extents. Disks in other roles count as unused.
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
  // Clamped at zero, because the volumes' extents may add up to more than the disk offers and the
  // difference is unsigned.
  return used >= usable ? 0 : usable - used;
}

uint32_t missingMembers(const State& s, uint32_t a) {
  // An index outside the table, kNone included, counts as nothing missing, so a volume without an
  // array is not reported as degraded.
  if (a >= s.raid.arrays.size()) return 0;
  uint32_t missing = 0;
  for (const std::string& serial : s.raid.arrays[a].members) {
    auto it = std::find_if(s.raid.disks.begin(), s.raid.disks.end(), [&](const RaidDisk& d) { return d.serial == serial; });
    // A member counts as lost when its row is gone, when its device is absent or when it is marked
    // failed.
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

// An override wins, then a running migration, and only then are lost members counted. A volume
// being rebuilt therefore reads Rebuilding, not Degraded.
uint32_t volumeStateOf(const State& s, const Volume& v) {
  if (v.stateOverride) return *v.stateOverride;
  if (v.migration.active) return v.migration.type == MigrType::Rebuild ? VolState::Rebuilding : VolState::Migrating;
  uint32_t missing = missingMembers(s, v.arrayIndex);
  if (missing == 0) return VolState::Normal;
  // With level 5, one lost member gives Degraded and two give Failed; with level 0 the first loss
  // already gives Failed.
  return missing > redundancyOf(v) ? VolState::Failed : VolState::Degraded;
}

// The index is used unchecked, so callers must test it against the array count first.
uint32_t arrayStateOf(const State& s, uint32_t a) {
  const Array& arr = s.raid.arrays[a];
  if (arr.stateOverride) return *arr.stateOverride;
  bool rebuilding = false, migrating = false;
  for (const Volume& v : s.raid.volumes) {
    if (v.arrayIndex != a || !v.migration.active) continue;
    (v.migration.type == MigrType::Rebuild ? rebuilding : migrating) = true;
  }
  // A rebuild on one volume outranks a migration on another in the same array.
  if (rebuilding) return ArrState::Rebuilding;
  if (migrating) return ArrState::Migrating;
  uint32_t missing = missingMembers(s, a);
  if (missing == 0) return ArrState::Normal;
  // An array fails only when every member is lost. A three-member level 5 array with two lost is
  // still Degraded while its volume is Failed.
  return missing >= arr.members.size() ? ArrState::Failed : ArrState::Degraded;
}

bool smartEventOf(const State& s, const RaidDisk& d) {
  const Device* dev = deviceOfDisk(s, d);
  return dev && dev->smartExceeded;
}

// Bits are added on top of extraState, so bits set there survive; an override replaces the whole
// word. A spare carries both Configured and Spare.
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
  // Absence hides the role, so a lost member reads Missing here although usageOf still calls it a
  // member.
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

LevelFit levelBitOf(const State& s, uint32_t level, uint32_t n, uint32_t domains) {
  LevelFit fit;
  // Records the error but keeps the layout bit, so the caller learns which layout was meant even
  // when members are too few.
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
      // Two members give bit 1, a larger even count such as 4 gives bit 2, and an odd count such
      // as 3 gives bit 3.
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
  // A shortage of members is reported ahead of the driver's own limits below.
  if (fit.error) return fit;
  if (n > s.raid.versions[1].maxMembers) return {fit.bit, TooManyMembersSelected};
  if (!(s.raid.versions[1].levelMask >> fit.bit & 1)) return {fit.bit, RaidLevelInvalid};
  return fit;
}

// Data blocks of a layout whose members each give `extent` blocks.
uint64_t dataOf(uint32_t bit, uint32_t n, uint32_t domains, uint64_t extent) {
  // Two members' worth of parity per domain is taken off for bit 10: 8 members in 2 domains leave
  // 4 extents. Bit 9 loses one per domain, so 6 members in 2 domains also leave 4.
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
  // A binary search, which works because dataOf never falls as the extent grows. For bit 4 with 4
  // members and 4096 blocks it gives 1366, since 3 * 1365 is only 4095.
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
  // Written before the checks, so the caller's strip is set even when the answer is false.
  strip = requested ? requested : defaultStripOf(bit);
  if (plainMirror(bit)) return true;  // a mirror has no strips to size
  // At least 2 blocks and a power of two, so the size in KB below is a whole power of two as well.
  if (strip < 2 || (strip & (strip - 1)) != 0) return false;
  uint32_t kb = strip / 2;
  uint32_t k = 0;
  while ((1u << k) < kb) ++k;
  // Bit k of the mask stands for strips of 2^k KB: 128 blocks are 64 KB, so bit 6 is tested.
  return k < 16 && (s.raid.versions[1].stripMask >> k & 1);
}

uint32_t bitOfVolume(const State& s, const Volume& v) {
  // The layout is worked out afresh from the stored level and counts; an error is ignored and only
  // the bit used.
  LevelFit fit = levelBitOf(s, v.level, v.members, v.domains);
  if (fit.bit == 1 && (v.optionBits & 0x0C00)) return 5;
  return fit.bit;
}

// ---- Name rules -------------------------------------------------------------------------------

std::optional<Outcome> checkName(const RaidState& r, const std::string& name) {
  // The rules run in a fixed order and the first one broken names the error.
  if (name.empty()) return fail(VolumeNameTooShort, "Volume name is too short");
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    // A space passes this test on purpose of order: it is inside the range, so the next rule can
    // give it its own error.
    if (u < 0x20 || u > 0x7E || c == '\\') return fail(VolumeNameIllegalCharacters, "Volume name contains illegal characters");
  }
  if (name.find(' ') != std::string::npos) return fail(VolumeNameEmbeddedSpaces, "Volume name contains embedded spaces");
  // Tested before the first-letter rule, so "123" is called all numeric while "1abc" is told to
  // start with a letter.
  if (std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
    return fail(VolumeNameAllNumeric, "Volume name is all numeric");
  if (!std::isalpha(static_cast<unsigned char>(name[0])))
    return fail(VolumeNameMustStartAlpha, "Volume name must start with a letter");
  if (volumeByName(r, name) >= 0) return fail(VolumeNameNotUnique, "Volume name is not unique");
  return std::nullopt;
}

}  // namespace raid
}  // namespace sim
