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

// The distinct driver reads one enumeration with every device record can make over the largest
// topology these limits allow (see the README): what the response cache is sized to hold.
constexpr uint32_t kDistinctReads = 4096;

}  // namespace QuorLimit
