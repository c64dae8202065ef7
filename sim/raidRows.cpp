// The simulated RAID driver's rows, encoded from its state by field id (sim/rowFields.h); the
// length word is written once for every row, by encodeRow.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/raidParts.h"

namespace sim {
namespace raid {

// ---- Row encoding -----------------------------------------------------------------------------

void encodeVersionGroup(RowWriter& w) {
  w.text(F::VerVendor, "KOVAR");
  w.text(F::VerProduct, "SATA RAID ISM");
  w.text(F::VerDescription, "DriverSim RAID configuration");
  w.text(F::VerRevision, "7.0");
}

void encodeConfig(const State& s, RowWriter& w) {
  const RaidState& r = s.raid;
  bool busy = r.pending.active;
  bool disk = busy && r.pending.number == DiskActions;
  w.u32(F::CfgNumVolumes, static_cast<uint32_t>(r.volumes.size()));
  w.u32(F::CfgNumDisks, static_cast<uint32_t>(r.disks.size()));
  w.u32(F::CfgConfirm, r.confirm);
  w.u32(F::CfgErrNum, r.errNum);
  // The driver keeps the field's last byte for a terminator, even under a long message.
  w.cutText(F::CfgErrMsg, r.errMsg, 127);
  w.bytes(F::CfgDiskSerial, r.diskSerial, sizeof r.diskSerial);
  w.u32(F::CfgSelectDisk, r.selectDisk);
  w.u32(F::CfgFeatures, r.features);
  w.u32(F::CfgTrigger, r.trigger);
  w.u32(F::CfgNumArrays, static_cast<uint32_t>(r.arrays.size()));
  w.u32(F::CfgSelectArray, r.selectArray);
  w.u32(F::CfgReadyForShutdown, busy ? 0 : 1);
  w.u32(F::CfgVolInProg, busy && !disk ? 1 : 0);
  w.u32(F::CfgDiskInProg, disk ? 1 : 0);
  w.u32(F::CfgReadOffline, r.readOffline);
}

// The map state both volume rows show: degraded or failed, and whether a migration runs.
static uint32_t mapStateOf(const Volume& v, uint32_t state) {
  if (v.mapStateOverride) return *v.mapStateOverride;
  return (state == VolState::Degraded ? 1u : state == VolState::Failed ? 2u : 0u) | (v.migration.active ? 0x100u : 0u);
}

void encodeVolume(const State& s, const Volume& v, RowWriter& w) {
  uint32_t state = volumeStateOf(s, v);
  w.cutText(F::VolSerial, v.name);
  w.u32(F::VolTid, v.tid);
  w.u32(F::VolRaidLevel, v.level);
  w.u32(F::VolBytesPerBlock, 512);
  // A volume beyond 32 bits of blocks shows the largest count the field holds.
  w.u32(F::VolTotalBlocks, static_cast<uint32_t>(std::min<uint64_t>(v.dataBlocks, 0xFFFFFFFF)));
  w.u32(F::VolBlocksPerStrip, v.blocksPerStrip);
  w.u32(F::VolNumMembers, v.members);
  w.cutText(F::VolSummary, "RAID " + std::to_string(v.level) + ", " + std::to_string(v.members) + " disks");
  w.u32(F::VolMapState, mapStateOf(v, state));
  w.u32(F::VolNumDomains, v.domains);
  w.u32(F::VolVolState, v.volState);
  w.u32(F::VolAction, v.action);
  w.u32(F::VolCfgStatus, v.cfgStatus);
  w.u32(F::VolArrayIndex, v.arrayIndex);
  w.u32(F::VolState, state);
  w.u32(F::VolSecondState, v.secondState);
  w.u32(F::VolOptionBits, v.optionBits);
  w.u32(F::VolWord112, v.word112);
}

static std::string rdevSummary(const Volume& v, uint32_t state) {
  char gib[32];
  std::snprintf(gib, sizeof gib, "%.1f GiB", double(v.dataBlocks) / (2048.0 * 1024.0));
  return v.name + ": RAID " + std::to_string(v.level) + ", " + gib + ", " + volumeStateText(state);
}

void encodeRdevCfg(const State& s, const Volume& v, RowWriter& w) {
  uint32_t state = volumeStateOf(s, v);
  w.cutText(F::RcSerial, v.name);
  w.u32(F::RcTid, v.tid);
  w.u32(F::RcAction, v.cfgAction);
  // As with the error text, the summary's last byte stays a terminator.
  w.cutText(F::RcSummaryText, rdevSummary(v, state), 99);
  w.u32(F::RcMapState, mapStateOf(v, state));
  w.u32(F::RcMigrState, v.migrStateOverride ? *v.migrStateOverride : (v.migration.active ? 1 : 0));
  w.u32(F::RcMigrType, v.migrTypeOverride ? *v.migrTypeOverride : (v.migration.active ? v.migration.type : MigrType::None));
  w.u32(F::RcMigrPercent, v.migrPercentOverride ? *v.migrPercentOverride : v.migration.percent);
  w.u32(F::RcMigrPriority, v.priority);
  w.u64(F::RcTotBlocks, v.dataBlocks);
  w.u32(F::RcField428, v.field428);
}

void encodeDeviceInfo(const State& s, const Volume& v, RowWriter& w) {
  w.u32(F::DiBlockSize, 512);
  w.u64(F::DiCapacity, v.dataBlocks);
  uint32_t state = v.deviceStateOverride ? *v.deviceStateOverride : (volumeStateOf(s, v) == VolState::Failed ? 0 : 1);
  w.u32(F::DiState, state);
}

void encodeDisk(const State& s, const RaidDisk& d, RowWriter& w) {
  const RaidState& r = s.raid;
  const Device* dev = deviceOfDisk(s, d);
  bool present = diskPresent(s, d);
  w.cutText(F::DiskSerial, d.serial);
  w.u64(F::DiskTotalBlocks, d.totalBlocks);
  w.u64(F::DiskFreeBlocks, freeBlocks(r, d));
  w.text(F::DiskSummary, roleText(s, d));
  w.u32(F::DiskCheckbox, d.checkbox);
  w.u32(F::DiskState, diskStateOf(s, d));
  w.u32(F::DiskBusId, d.busIdOverride ? *d.busIdOverride : (present ? d.homePort : kAbsentBus));
  w.u32(F::DiskTgtId, d.targetIdOverride ? *d.targetIdOverride : d.target);
  w.u32(F::DiskLunId, 0);
  w.u32(F::DiskAction, d.action);
  w.u32(F::DiskSmartEvent, smartEventOf(s, d) ? 1 : 0);
  w.text(F::DiskVendor, "ATA");
  // The model and firmware texts are the drive's, cut to the driver's narrower fields.
  w.cutText(F::DiskProduct, dev ? dev->model : "");
  w.text(F::DiskDescription, "SATA disk");
  w.cutText(F::DiskRevision, dev ? dev->firmware : "");
  w.u32(F::DiskWriteCache, d.writeCache);
  w.u32(F::DiskCfgStatus, d.cfgStatus);
  w.u32(F::DiskNumPartitions, d.numPartitions);
  w.u32(F::DiskFlagWord, d.flagWord);
  w.u32(F::DiskClaimResult, d.claimResult);
  w.u32(F::DiskHomePort, d.homePort);
  w.u32(F::DiskArrayIndex, arrayIndexOf(r, d));
  w.u32(F::DiskUsage, usageOf(d));
}

// The free blocks every member of the array still has: the smallest member's.
static uint64_t freeOnEachMember(const RaidState& r, const Array& arr) {
  if (arr.members.empty()) return 0;
  uint64_t free = UINT64_MAX;
  for (const std::string& serial : arr.members) {
    auto it = std::find_if(r.disks.begin(), r.disks.end(), [&](const RaidDisk& d) { return d.serial == serial; });
    free = std::min(free, it == r.disks.end() ? 0 : freeBlocks(r, *it));
  }
  return free;
}

void encodeArray(const State& s, uint32_t a, RowWriter& w) {
  const RaidState& r = s.raid;
  const Array& arr = r.arrays[a];
  uint64_t free = freeOnEachMember(r, arr);
  w.u32(F::ArrAction, arr.action);
  w.u32(F::ArrNumMembers, static_cast<uint32_t>(arr.members.size()));
  w.u32(F::ArrNumVolumes, volumesInArray(r, a));
  w.u32(F::ArrField165, arr.field165);
  w.u32(F::ArrState, arrayStateOf(s, a));
  w.u32(F::ArrField167, arr.field167Override ? *arr.field167Override : static_cast<uint32_t>(free / 2048));
  w.u32(F::ArrCheckbox, arr.checkbox);
  w.u32(F::ArrFlag, arr.flag);
}

// The stored creation record as a client last wrote it; its length word is the driver's.
void encodeNewVolume(const State& s, RowWriter& w) {
  const GroupDef& g = w.group();
  RowReader stored(g, s.raid.newVolume, sizeof s.raid.newVolume);
  for (uint32_t k = 0; k < g.fieldCount; ++k) {
    const FieldDef& f = g.fields[k];
    if (f.id != lengthFieldOf(g)) w.bytes(f.id, stored.bytes(f.id), f.width);
  }
}

void encodeArrayDisk(const State& s, uint32_t a, uint32_t member, RowWriter& w) {
  w.cutText(F::AdSerial, s.raid.arrays[a].members[member]);
}

// The n-th volume of the array and where it starts on the members, as two 32-bit halves each;
// false when the array holds fewer volumes.
bool encodeArrayRdev(const State& s, uint32_t a, uint32_t n, RowWriter& w) {
  uint64_t start = 0;
  uint32_t seen = 0;
  for (const Volume& v : s.raid.volumes) {
    if (v.arrayIndex != a) continue;
    if (seen++ == n) {
      w.cutText(F::ArSerial, v.name);
      w.u32(F::ArStartLo, static_cast<uint32_t>(start));
      w.u32(F::ArCountLo, static_cast<uint32_t>(v.extent));
      w.u32(F::ArStartHi, static_cast<uint32_t>(start >> 32));
      w.u32(F::ArCountHi, static_cast<uint32_t>(v.extent >> 32));
      return true;
    }
    start += v.extent;
  }
  return false;
}

// The row's fields but its length word; false when the row does not exist.
static bool encodeFields(const State& s, uint32_t i0, uint32_t i1, RowWriter& w) {
  const RaidState& r = s.raid;
  switch (w.group().id) {
    case Group::Version:
      if (i0 || i1) return false;
      encodeVersionGroup(w);
      return true;
    case Group::Config:
      if (i0 || i1) return false;
      encodeConfig(s, w);
      return true;
    case Group::NewVolume:
      if (i0 || i1) return false;
      encodeNewVolume(s, w);
      return true;
    case Group::Volume:
    case Group::DeviceInfo:
    case Group::RdevCfg: {
      if (i1 || i0 >= r.volumes.size()) return false;
      const Volume& v = r.volumes[i0];
      if (w.group().id == Group::Volume) encodeVolume(s, v, w);
      if (w.group().id == Group::DeviceInfo) encodeDeviceInfo(s, v, w);
      if (w.group().id == Group::RdevCfg) encodeRdevCfg(s, v, w);
      return true;
    }
    case Group::Disk:
      if (i1 || i0 >= r.disks.size()) return false;
      encodeDisk(s, r.disks[i0], w);
      return true;
    case Group::Array:
      if (i1 || i0 >= r.arrays.size()) return false;
      encodeArray(s, i0, w);
      return true;
    case Group::ArrayDisk:
      if (i0 >= r.arrays.size() || i1 >= r.arrays[i0].members.size()) return false;
      encodeArrayDisk(s, i0, i1, w);
      return true;
    case Group::ArrayRdev:
      return i0 < r.arrays.size() && encodeArrayRdev(s, i0, i1, w);
    default:
      return false;
  }
}

// The whole record of a row; false when the row does not exist.
bool encodeRow(State& s, const GroupDef& g, uint32_t i0, uint32_t i1, Bytes& row) {
  row.assign(g.length, 0);
  RowWriter w(g, row.data(), row.size());
  if (!encodeFields(s, i0, i1, w)) return false;
  w.length();
  return true;
}

bool rowExists(State& s, const GroupDef& g, uint32_t i0, uint32_t i1) {
  Bytes scratch;
  return encodeRow(s, g, i0, i1, scratch);
}

}  // namespace raid
}  // namespace sim
