// The controller model's state: the controller and its ports with their devices, the RAID
// configuration the driver keeps, the timing settings and the active faults. Everything here is
// plain data; the request handlers (miniport.cpp, raidModel.cpp) and the scenario loader
// (scenario.cpp) work on it. SimModel (model.h) owns one State behind its lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/simBytes.h"

namespace sim {

// ---- Controller and devices -------------------------------------------------------------------

struct Device {
  std::string model;
  std::string serial;
  std::string firmware;
  uint64_t sectors = 0;  // user-addressable 512-byte sectors; 0 for ATAPI devices
  bool atapi = false;
  bool ncq = false;
  uint32_t queueDepth = 32;
  uint32_t linkSpeed = 3;  // 1 = 1.5 Gb/s, 2 = 3 Gb/s, 3 = 6 Gb/s
  bool smartExceeded = false;
  uint32_t smartSeed = 1;
  uint32_t rotation = 7200;  // nominal media rotation rate, 1 = solid state, 0 = not reported
  bool physical4k = false;   // 4 KiB physical sectors
  uint32_t number = 0;       // device number on its port (port-multiplier port, 0 when direct)
  bool lba48 = true;         // 48-bit addressing; without it at most 0x0FFFFFFF sectors
  bool cfa = false;          // a CompactFlash device (an ATA disk whose word 0 is 0x848A)
  // The 256 identify words exactly as the device answers them: a real drive's own (identifyWords in
  // a scenario) or the block a state file kept; empty: built from the keys above.
  std::vector<uint16_t> identifyWords;
};

struct Port {
  uint32_t hba = 0;  // bit position in PI
  uint32_t caps = 0;  // port capability word (the PxCMD capability bits 17 to 21)
  bool portMultiplier = false;
  std::vector<Device> devices;    // present devices, by number
  std::vector<Device> unplugged;  // taken out by "unplug", put back by "plug"
};

struct Controller {
  bool raidMode = true;
  bool raidDriver = true;  // the RAID configuration interface and the version requests answer
  uint16_t vendor = 0xE1D0;
  uint16_t device = 0x5A50;
  uint16_t subsystemVendor = 0xE1D0;
  uint16_t subsystem = 0x0A55;
  uint8_t revision = 5;
  uint8_t progIf = 0;
  uint8_t classCode = 1;
  uint8_t subClass = 4;
  uint32_t cap = 0;
  uint32_t ghc = 0x80000002;
  uint32_t is = 0;
  uint32_t pi = 0;
};

// ---- RAID configuration -----------------------------------------------------------------------

enum class Role { PassThru, Free, Spare, Member };

// RAID disk state bits as this driver uses them.
namespace DiskBit {
constexpr uint32_t Rebuilding = 1u << 2;
constexpr uint32_t Online = 1u << 4;
constexpr uint32_t Configured = 1u << 5;
constexpr uint32_t PassThru = 1u << 6;
constexpr uint32_t Failed = 1u << 7;
constexpr uint32_t SmartEvent = 1u << 9;
constexpr uint32_t Spare = 1u << 11;
}  // namespace DiskBit

// Disk usage values.
namespace Usage {
constexpr uint32_t Member = 0, Spare = 1, Free = 3, PassThru = 5;
}

// Volume state codes (volumeState, secondState) and array states.
namespace VolState {
constexpr uint32_t Normal = 0, Degraded = 1, Failed = 2, Rebuilding = 3, Migrating = 4;
}
namespace ArrState {
constexpr uint32_t Normal = 0, Degraded = 1, Rebuilding = 2, Failed = 3, Migrating = 5;
}
// RDEV_CFG_SUMMARY_MIGR_TYPE values.
namespace MigrType {
constexpr uint32_t None = 0, Level = 1, Strip = 2, Expand = 3, FromDisk = 4, Rebuild = 5;
}

constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr uint32_t kAbsentBus = 0xFFFF;
constexpr uint64_t kMetadataBlocks = 8192;  // kept back at the end of every RAID disk
constexpr uint32_t kProgressScale = 10000;

struct RaidDisk {
  std::string serial;  // as the driver knows it: at most 16 bytes
  uint32_t homePort = 0;  // HBA port where the disk was last seen
  uint32_t target = 0;    // device number on that port
  uint64_t totalBlocks = 0;
  Role role = Role::PassThru;
  bool pinned = false;  // declared by the scenario: kept even without a device
  std::optional<bool> presentOverride;
  bool failed = false;
  bool rebuilding = false;
  uint32_t extraState = 0;
  std::optional<uint32_t> stateOverride, usageOverride, arrayIndexOverride, busIdOverride, targetIdOverride;
  uint32_t flagWord = 0;
  uint32_t cfgStatus = 0;
  uint32_t numPartitions = 0;
  uint32_t writeCache = 1;
  uint32_t claimResult = 0;
  uint32_t checkbox = 0;
  uint32_t action = 0;
  bool claimFails = false;
};

struct Migration {
  bool active = false;
  uint32_t type = MigrType::None;
  uint32_t percent = 0;
  uint64_t targetBlocks = 0;
  // A rebuild or a migration goes on by the clock: the progress it had at `sinceMs` (the
  // simulator's clock; 0: not counted yet). Not saved: a state file catches up from the time it
  // was saved.
  uint64_t sinceMs = 0;
  uint32_t sincePercent = 0;
};

struct Volume {
  std::string name;
  uint32_t tid = 0;
  uint32_t level = 0;  // RAID level number
  uint32_t domains = 1;
  uint32_t members = 0;
  uint32_t blocksPerStrip = 128;
  uint64_t dataBlocks = 0;
  uint64_t extent = 0;  // blocks used on each member
  uint32_t arrayIndex = kNone;
  std::optional<uint32_t> stateOverride;
  uint32_t secondState = 0;
  uint32_t volState = 0;
  uint32_t optionBits = 0;
  uint32_t word112 = 0;
  uint32_t cfgStatus = 0;
  std::optional<uint32_t> mapStateOverride;
  uint32_t action = 0;
  uint32_t cfgAction = 0;
  uint32_t priority = 0;
  uint32_t field428 = kNone;
  uint32_t optionWord434 = 0;
  std::optional<uint32_t> deviceStateOverride;
  std::optional<uint32_t> migrStateOverride, migrTypeOverride, migrPercentOverride;
  Migration migration;
};

struct Array {
  std::vector<std::string> members;  // member serials, in member order
  std::optional<uint32_t> stateOverride;
  uint32_t field165 = 3;
  std::optional<uint32_t> field167Override;
  uint32_t flag = 0;
  std::optional<uint32_t> pendingFlag;
  uint32_t checkbox = 0;
  uint32_t action = 0;
};

struct VersionAnswer {
  uint8_t recVersion0 = 2, recVersion1 = 1;
  uint16_t numbers[4] = {7, 0, 0, 1012};
  uint16_t levelMask = 0x37, stripMask = 126, maxMembers = 6, secondLimit = 6;
  uint8_t volumesPerArray = 2, thirdLimit = 4;
};

// A creation checked by ParseCreation and waiting for CreateVolume / CreateVolumeFromDisk.
struct PendingCreate {
  bool valid = false;
  std::string name;
  uint32_t level = 0, domains = 1, strip = 0, optionWord = 0;
  uint64_t dataBlocks = 0, extent = 0;
  std::vector<std::string> members;  // serials, in disk row order
  uint32_t arrayIndex = kNone;       // existing array, or kNone for a new one
  std::string source;                // serial of the pass-through source disk, or empty
};

// A migration checked by ParseMigration (or the first NoneTrigger) and waiting for its commit.
struct PendingMigrate {
  bool valid = false;
  bool viaNone = false;
  std::string volume;
  uint32_t level = 0, domains = 1, strip = 0, members = 0, type = MigrType::None;
  std::vector<std::string> added;
  uint64_t targetBlocks = 0;
};

struct PendingTrigger {
  bool active = false;
  uint32_t number = 0;
  uint32_t readsLeft = 0;
};

struct TriggerRecord {
  uint32_t trigger = 0;
  uint32_t error = 0;
};

struct RaidState {
  std::vector<RaidDisk> disks;
  std::vector<Array> arrays;
  std::vector<Volume> volumes;
  uint32_t confirm = 0;
  uint32_t errNum = 0;
  std::string errMsg;
  uint8_t diskSerial[16] = {};
  uint32_t selectDisk = kNone;
  // Whether a source disk is chosen: writing RISM_CFG_DISK_SERIAL (or selecting a disk) chooses
  // one, selecting 0xFFFFFFFF drops it; the field written last decides.
  bool sourceArmed = false;
  uint32_t features = 0x0000000F;
  uint32_t trigger = 0;
  uint32_t selectArray = kNone;
  uint32_t readOffline = 0;
  uint8_t newVolume[44] = {};
  PendingTrigger pending;
  PendingCreate pendingCreate;
  PendingMigrate pendingMigrate;
  VersionAnswer versions[2];
  uint32_t nextTid = 0;
};

// ---- Faults -----------------------------------------------------------------------------------

enum class FaultKind { Fail, ByteCount, Stuck, TriggerError, ClaimFail, Version };
enum class VersionMode { Missing, NoData, BadChecksum, Short, Unsigned };

struct Fault {
  FaultKind kind = FaultKind::Fail;
  // Request criteria: a criterion that is set must match.
  std::optional<uint32_t> code, controlCode, subFunction, group, field, index, type;
  std::optional<bool> write;
  std::optional<std::string> path;
  // Firing window: the first `after` matches pass, then it fires `count` times (0 = every time).
  uint32_t after = 0, count = 0, seen = 0, fired = 0;
  // ByteCount: the reported byte count, absolute or relative to the buffer size.
  std::optional<uint32_t> bytesReturned;
  std::optional<int64_t> extra;
  // Stuck / TriggerError.
  std::optional<uint32_t> trigger;
  uint32_t error = 29;
  std::optional<std::string> message;
  // ClaimFail.
  std::optional<std::string> serial;
  std::optional<uint32_t> port;
  // Version.
  VersionMode mode = VersionMode::Missing;
  uint32_t length = 20;
};

// What a request is, for matching faults.
struct RequestInfo {
  uint32_t code = 0;
  std::optional<uint32_t> controlCode, subFunction, group, field, index, type;
  std::optional<bool> write;
  std::string path;
};

// Per-request latencies are capped at one second: a scenario cannot stall the library for longer.
constexpr uint32_t kMaxLatencyUs = 1000000;
constexpr uint32_t kMaxRebuildMBps = 1000000;

struct Timing {
  uint32_t inProgressReads = 2;
  uint32_t migrationMBps = 5000;  // a migration moves the volume's data at this rate; 0: at once
  uint32_t rebuildMBps = 5000;    // a rebuild writes each member's extent at this rate; 0: at once
  uint32_t latencyUs = 0;        // every request
  uint32_t mediumLatencyUs = 0;  // instead, for identify and SMART reads
};

struct State {
  Controller controller;
  std::vector<Port> ports;  // ordered by HBA port
  RaidState raid;
  Timing timing;
  std::vector<Fault> faults;
  std::vector<TriggerRecord> history;
};

// ---- Shared helpers (simState.cpp) ------------------------------------------------------------

uint32_t portCount(const State& s);  // CAP bits 0-4 plus one
Port* portByHba(State& s, uint32_t hba);
// The port of a port index (rank among the PI bits below the port count), or null.
Port* portByIndex(State& s, uint32_t index);
Device* deviceAt(Port& port, uint32_t number);
// The first 16 bytes of a device serial, as the RAID driver keeps it.
std::string raidSerialOf(const Device& d);
// The present ATA device whose serial the RAID disk carries, or null.
const Device* deviceOfDisk(const State& s, const RaidDisk& disk, uint32_t* hba = nullptr);
bool diskPresent(const State& s, const RaidDisk& disk);
// Re-align the RAID disk table with the devices: new disks appear as pass-through disks, a
// non-member disk that went away is forgotten; rows are kept in port order.
void syncRaidDisks(State& s);

// Fault matching; the matching fault (after its window) or null.
Fault* matchFault(State& s, FaultKind kind, const RequestInfo& request);
Fault* matchTriggerFault(State& s, FaultKind kind, uint32_t trigger, bool consume);

}  // namespace sim
