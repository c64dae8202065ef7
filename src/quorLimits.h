// The largest counts the library accepts from the drivers. A count beyond its limit cannot describe
// a real controller, so the read that carried it fails as an unanswered read does; nothing walks
// rows, members or registrations on the strength of a count nobody could have meant.
#pragma once

#include <cstdint>

namespace QuorLimit {

// CAP bits 0 to 4 hold the port count minus one, and PI has one bit per port.
constexpr uint32_t kPorts = 32;
// The port device map has one bit per device, bits 0 to 14 (a port multiplier's fifteen links).
constexpr uint32_t kDevicesPerPort = 15;
constexpr uint32_t kSataDevices = kPorts * kDevicesPerPort;

// Every RAID disk is a SATA device behind the controller (behind a port multiplier several share a
// port).
constexpr uint32_t kRaidDisks = kSataDevices;
// Every array has a member, and every member is a disk row.
constexpr uint32_t kArrays = kRaidDisks;
constexpr uint32_t kArrayMembers = kRaidDisks;
// The library's own version record allows two volumes per array, and no controller preset more.
constexpr uint32_t kVolumesPerArray = 2;
constexpr uint32_t kVolumes = kArrays * kVolumesPerArray;

// Handles stay registered until teardown, so a driver that renames its objects on every rescan would
// otherwise grow the registry (and the cost of every registration) without end.
constexpr uint32_t kRegistryEntries = 16384;

// The distinct driver reads of one watcher cycle (rescan, enumeration, every device record) over
// the largest topology these limits allow, counted generously per object: a SATA device's miniport
// reads (drive information, identify, SMART status and data, the physical-drive search) and its
// disk row, a port's map and capabilities, an array's row and its members' rows, a volume's rows,
// and the controller's own reads. The response cache is sized to hold them all.
constexpr uint32_t kReadsPerDevice = 6, kReadsPerDiskRow = 2, kReadsPerPort = 4, kReadsPerVolume = 4;
constexpr uint32_t kControllerReads = 64;
constexpr uint32_t kDistinctReads = kSataDevices * kReadsPerDevice + kRaidDisks * kReadsPerDiskRow +
                                    kArrays + kArrayMembers + kVolumes * kReadsPerVolume + kPorts * kReadsPerPort +
                                    kControllerReads;
static_assert(kDistinctReads == 8832, "the README states the cache's bound");

}  // namespace QuorLimit
