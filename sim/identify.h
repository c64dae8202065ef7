// The 512-byte blocks a device answers with: IDENTIFY DEVICE (ATA) or IDENTIFY PACKET DEVICE
// (ATAPI), SMART READ DATA and SMART READ THRESHOLDS, built word by word as a real device builds
// them, with the integrity or checksum byte that makes each valid.
#pragma once

#include <array>
#include <cstdint>

#include "sim/simState.h"

namespace sim {

using Block512 = std::array<uint8_t, 512>;

Block512 buildIdentify(const Device& device);
Block512 buildSmartData(const Device& device);
Block512 buildSmartThresholds(const Device& device);

}  // namespace sim
