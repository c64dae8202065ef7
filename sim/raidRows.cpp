// The simulated RAID driver's rows, encoded from its state.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "sim/raidParts.h"

namespace sim {
namespace raid {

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

// The map state both volume rows show: degraded or failed, and whether a migration runs.
static uint32_t mapStateOf(const Volume& v, uint32_t state) {
  if (v.mapStateOverride) return *v.mapStateOverride;
  return (state == VolState::Degraded ? 1u : state == VolState::Failed ? 2u : 0u) | (v.migration.active ? 0x100u : 0u);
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
  wr32(row, 76, mapStateOf(v, state));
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
  wr32(row, 128, mapStateOf(v, state));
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

}  // namespace raid
}  // namespace sim
