// Pieces of the host backend that its files share. Not part of the seam: only platform/host
// includes this header.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/hostControl.h"

namespace hostInternal {

// The backend's clock in 64-bit milliseconds: real (steady, from process start) or virtual.
uint64_t nowMilliseconds();

// Case-insensitive comparison of ASCII text (device paths, registry key paths).
bool equalsNoCase(const std::string& a, const std::string& b);

// True when this call of the kind must fail (see osTest::failCall); counts the call down.
bool faultHit(osTest::Call call);

// Each file's part of osTest::resetAll.
void resetBase();
void resetRegistry();
void resetKernel();
void resetFaults();

}  // namespace hostInternal
