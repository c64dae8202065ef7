/*
 * Finds ports, devices and RAID disks in a State, keeps the RAID disk table in step with the
 * devices, and picks the fault that hits a request. A RAID disk and its device are tied together
 * by the shortened serial alone, so presence, location and table updates all compare what
 * raidSerialOf gives. The lookups hand out pointers into the State's vectors, good only until
 * those vectors change. Matching a fault is not a plain query: it moves the fault's counters,
 * except when matchTriggerFault is asked not to consume.
 */
#include "sim/simState.h"

#include <algorithm>
#include <cctype>

namespace sim {

uint32_t portCount(const State& s) { return (s.controller.cap & 0x1F) + 1; }

Port* portByHba(State& s, uint32_t hba) {
  for (Port& p : s.ports)
    if (p.hba == hba) return &p;
  return nullptr;
}

// With PI 0x15 and a port count of 5, indexes 0, 1 and 2 give HBA ports 0, 2 and 4; index 3 gives
// null. A PI bit without a Port entry still takes its rank.
Port* portByIndex(State& s, uint32_t index) {
  uint32_t limit = std::min<uint32_t>(portCount(s), 32);
  uint32_t seen = 0;
  for (uint32_t bit = 0; bit < limit; ++bit) {
    if (!(s.controller.pi >> bit & 1)) continue;
    if (seen++ == index) return portByHba(s, bit);
  }
  return nullptr;
}

Device* deviceAt(Port& port, uint32_t number) {
  for (Device& d : port.devices)
    if (d.number == number) return &d;
  return nullptr;
}

std::string raidSerialOf(const Device& d) { return d.serial.substr(0, 16); }

const Device* deviceOfDisk(const State& s, const RaidDisk& disk, uint32_t* hba) {
  for (const Port& p : s.ports)
    for (const Device& d : p.devices)
      if (!d.atapi && raidSerialOf(d) == disk.serial) {
        if (hba) *hba = p.hba;
        return &d;
      }
  return nullptr;
}

bool diskPresent(const State& s, const RaidDisk& disk) {
  if (disk.presentOverride) return *disk.presentOverride;
  return deviceOfDisk(s, disk) != nullptr;
}

void syncRaidDisks(State& s) {
  RaidState& r = s.raid;
  // Where each known disk is now.
  for (RaidDisk& disk : r.disks) {
    uint32_t hba = 0;
    if (const Device* d = deviceOfDisk(s, disk, &hba)) {
      disk.homePort = hba;
      disk.target = d->number;
      disk.totalBlocks = d->sectors;
    }
  }
  // Non-member disks that went away are forgotten; members stay, as missing members.
  r.disks.erase(std::remove_if(r.disks.begin(), r.disks.end(),
                               [&](const RaidDisk& d) {
                                 return !d.pinned && d.role != Role::Member && !diskPresent(s, d);
                               }),
                r.disks.end());
  // Disks that the driver does not know yet arrive as pass-through disks.
  if (s.controller.raidMode) {
    for (const Port& p : s.ports)
      for (const Device& d : p.devices) {
        if (d.atapi) continue;
        std::string serial = raidSerialOf(d);
        // Compares the shortened serials, so two devices that agree in their first 16 bytes share
        // one row.
        bool known = std::any_of(r.disks.begin(), r.disks.end(), [&](const RaidDisk& x) { return x.serial == serial; });
        if (known) continue;
        RaidDisk disk;
        disk.serial = serial;
        disk.homePort = p.hba;
        disk.target = d.number;
        disk.totalBlocks = d.sectors;
        r.disks.push_back(disk);
      }
  }
  // Stable, so rows with the same port and target keep their order, such as a missing member and
  // the disk now in its place.
  std::stable_sort(r.disks.begin(), r.disks.end(), [](const RaidDisk& a, const RaidDisk& b) {
    return a.homePort != b.homePort ? a.homePort < b.homePort : a.target < b.target;
  });
}

namespace {

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

template <typename T>
bool criterion(const std::optional<T>& wanted, const std::optional<T>& actual) {
  return !wanted || (actual && *wanted == *actual);
}

// Counts a match against the fault's window; true when the fault fires this time. The counts stop
// at their top instead of wrapping, so a window never opens or closes again after 2^32 matches.
bool fires(Fault& f) {
  if (f.seen != UINT32_MAX) ++f.seen;
  // With after = 2 and count = 1, matches one and two pass, the third fires, and later ones find
  // fired at count.
  if (f.seen <= f.after) return false;
  if (f.count != 0 && f.fired >= f.count) return false;
  if (f.fired != UINT32_MAX) ++f.fired;
  return true;
}

}  // namespace

Fault* matchFault(State& s, FaultKind kind, const RequestInfo& r) {
  for (Fault& f : s.faults) {
    if (f.kind != kind) continue;
    if (f.code && *f.code != r.code) continue;
    if (!criterion(f.controlCode, r.controlCode) || !criterion(f.subFunction, r.subFunction) ||
        !criterion(f.group, r.group) || !criterion(f.field, r.field) || !criterion(f.index, r.index) ||
        !criterion(f.type, r.type) || !criterion(f.write, r.write))
      continue;
    if (f.path && !sameText(*f.path, r.path)) continue;
    // A matching fault outside its window has still been counted, and the search goes on; faults
    // behind the one that fires are not counted.
    if (fires(f)) return &f;
  }
  return nullptr;
}

Fault* matchTriggerFault(State& s, FaultKind kind, uint32_t trigger, bool consume) {
  for (Fault& f : s.faults) {
    if (f.kind != kind) continue;
    if (f.trigger && *f.trigger != trigger) continue;
    // A look without consuming ignores the window and leaves the counters alone.
    if (!consume) return &f;
    if (fires(f)) return &f;
  }
  return nullptr;
}

}  // namespace sim
