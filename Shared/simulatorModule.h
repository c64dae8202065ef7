// Where the driver simulator's module is looked for: beside a given module, never in the program's
// folder or on the search path, so that a stray DriverSim beside some program cannot replace the
// driver.
#pragma once

#include <cstdint>

constexpr const char* kSimulatorModuleName = "DriverSim.dll";

// The path of the simulator module in the folder of the module that contains `address`, or in
// `below` relative to that folder ("../lib/"; "" for the folder itself), written into path (size
// bytes with the terminating zero). False when that module's file name is not known or the path
// does not fit.
bool simulatorModulePath(const void* address, const char* below, char* path, uint32_t size);
