// The parts of the simulated RAID driver that its units share: the driver's error numbers and
// triggers, a trigger's outcome, and the functions of each concern (the rules derived from the
// state, the triggers, the row encoders). Only sim/raid*.cpp include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/handlers.h"
#include "sim/rowFields.h"
#include "sim/simLayout.h"

namespace sim {
namespace raid {

// The library's stand-in name for the size query of a creation; the name rules do not apply to it
// because it never becomes a volume.
inline constexpr char kSizeQueryName[] = "91F9443E12D745c";

// A client writes these numbers to CfgTrigger, and writeConfigField passes them on to
// startTrigger, so the values are part of the interface. While one is pending, encodeConfig
// reports DiskActions as CfgDiskInProg and any other as CfgVolInProg: with 5 pending, the volume
// word is 1, the disk word 0 and ready-for-shutdown 0.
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

// Ok must stay 0, since zero stands for no error; the gaps in the numbering are deliberate values
// to keep, not to close up.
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

// A default-constructed Outcome means success; fail builds the other kind.
struct Outcome {
  uint32_t error = Ok;
  std::string message;
};

inline Outcome fail(uint32_t error, std::string message) { return Outcome{error, std::move(message)}; }

// The level travels as a bit rather than a RAID number once levelBitOf has resolved it; dataOf,
// extentFor, defaultStripOf and stripFor all take that form. The error is to be looked at before
// the bit is used.
struct LevelFit {
  uint32_t bit = 0;
  uint32_t error = Ok;
};

// ---- Rules derived from the state (raidRules.cpp) ---------------------------------------------
uint64_t usableBlocks(uint64_t total);
RaidDisk* diskBySerial(RaidState& r, const std::string& serial);
// An index into r.volumes, negative when no volume has the name, so test the sign before indexing.
int volumeByName(const RaidState& r, const std::string& name);
uint32_t arrayOfSerial(const RaidState& r, const std::string& serial);
uint32_t volumesInArray(const RaidState& r, uint32_t a);
uint64_t usedBlocks(const RaidState& r, const RaidDisk& d);
// encodeArray shows the smallest of these among an array's members, divided by 2048: members with
// 6144 and 4096 free blocks give 2.
uint64_t freeBlocks(const RaidState& r, const RaidDisk& d);
uint32_t missingMembers(const State& s, uint32_t a);
uint32_t redundancyOf(const Volume& v);
// Worked out from the state on each call. It is not the volState word stored in the volume, which
// encodeVolume reports in a field of its own.
uint32_t volumeStateOf(const State& s, const Volume& v);
uint32_t arrayStateOf(const State& s, uint32_t a);
bool smartEventOf(const State& s, const RaidDisk& d);
uint32_t diskStateOf(const State& s, const RaidDisk& d);
uint32_t usageOf(const RaidDisk& d);
uint32_t arrayIndexOf(const RaidState& r, const RaidDisk& d);
const char* roleText(const State& s, const RaidDisk& d);
const char* volumeStateText(uint32_t state);
LevelFit levelBitOf(const State& s, uint32_t level, uint32_t n, uint32_t domains);
uint64_t dataOf(uint32_t bit, uint32_t n, uint32_t domains, uint64_t extent);
// The counterpart of dataOf: from a volume's data blocks to the extent it takes on the members.
// encodeArrayRdev adds up these extents to find where the next volume starts.
uint64_t extentFor(uint32_t bit, uint32_t n, uint32_t domains, uint64_t data);
uint32_t defaultStripOf(uint32_t bit);
bool plainMirror(uint32_t bit);
bool stripFor(const State& s, uint32_t bit, uint32_t requested, uint32_t& strip);
uint32_t bitOfVolume(const State& s, const Volume& v);
// A rename through RcSerial does not come this way; renameVolume makes its own checks for an empty
// or taken name.
std::optional<Outcome> checkName(const RaidState& r, const std::string& name);

// ---- Rebuilds and triggers (raidTriggers.cpp) -------------------------------------------------
void startRebuilds(State& s);
void finishMigration(State& s, Volume& v);
void advanceBy(State& s, Volume& v, uint64_t progress);
// A running rebuild or migration brought up to the simulator's clock, or moved on by `ms` of its
// time at once.
void advanceByClock(State& s, Volume& v, uint64_t nowMs);
void advanceByTime(State& s, Volume& v, uint64_t ms);
std::vector<size_t> tickedDisks(const RaidState& r);
bool claimFails(State& s, const RaidDisk& d);
Outcome runDiskActions(State& s);
void deleteVolume(State& s, size_t index);
Outcome applyOption(State& s, Volume& v);
Outcome runVolumeActions(State& s);
Outcome parseCreation(State& s);
Outcome createVolume(State& s, bool fromDisk);
Outcome parseMigration(State& s, bool viaNone);
Outcome commitMigration(State& s, const PendingMigrate& p);
Outcome migrateVolume(State& s);
Outcome noneTrigger(State& s);
Outcome arrayFlag(State& s);
Outcome runTrigger(State& s, uint32_t trigger);
std::string standardText(uint32_t error);
void completeTrigger(State& s);
bool stuck(State& s, uint32_t trigger);
void startTrigger(State& s, uint32_t trigger);
void configRead(State& s);

// ---- Row encoding (raidRows.cpp) ---------------------------------------------------------------
void encodeVersionGroup(RowWriter& w);
void encodeConfig(const State& s, RowWriter& w);
void encodeVolume(const State& s, const Volume& v, RowWriter& w);
void encodeRdevCfg(const State& s, const Volume& v, RowWriter& w);
void encodeDeviceInfo(const State& s, const Volume& v, RowWriter& w);
void encodeDisk(const State& s, const RaidDisk& d, RowWriter& w);
void encodeArray(const State& s, uint32_t a, RowWriter& w);
void encodeNewVolume(const State& s, RowWriter& w);
void encodeArrayDisk(const State& s, uint32_t a, uint32_t member, RowWriter& w);
bool encodeArrayRdev(const State& s, uint32_t a, uint32_t n, RowWriter& w);
// Sizes row to g.length and zeroes it before any field is written, so fields an encoder leaves out
// read as 0. After false, row holds no usable record.
bool encodeRow(State& s, const GroupDef& g, uint32_t i0, uint32_t i1, Bytes& row);
// Encodes the row into a scratch buffer and drops it, so the bounds for each group are kept in one
// place, the encoder. A write through writeField therefore pays for one encoding.
bool rowExists(State& s, const GroupDef& g, uint32_t i0, uint32_t i1);

}  // namespace raid
}  // namespace sim
