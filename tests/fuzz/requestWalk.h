// What a driver client does with a model once it loaded: reads every port's map, every device's
// identify, SMART and capability answers, every row and field of every RAID group and both version
// answers. A model that a reader let in must take all of it without a sanitizer report.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/simState.h"

namespace fuzz {

// Sends one request: its code, the buffer (input in, answer written over it), the input's size and
// the device path it goes to.
using Send = std::function<void(uint32_t code, std::vector<uint8_t>& buffer, uint32_t inSize, const std::string& path)>;

// Every request above, for that many ports, physical drives and rows of each RAID group.
void walkRequests(const Send& send, uint32_t portCount, uint32_t driveCount, uint32_t rows);
// The walk on a state through the request handlers, then the migrations run on and every port's
// devices go out and come back in, and the walk again, and once more after the migrations ran on
// by the most a state file read long after it was written gives them.
void walkState(sim::State& s);

}  // namespace fuzz
