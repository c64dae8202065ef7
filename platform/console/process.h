// What the console's process shares with the library it loaded: its thread's message loop, without
// which the timers the library arms on that thread (the SMART poll) never run, and the simulator
// module the library uses. Both come from the library's own platform, so that the console pumps
// the very timers the library armed and reaches the very module instance the library loaded.
#pragma once

#include <cstdint>

// The calling convention of the simulator module's entry points.
#if defined(_WIN32)
#define PROCOS_SIM_CALL __stdcall
#else
#define PROCOS_SIM_CALL
#endif

namespace procos {

// Dispatches the calling thread's messages for up to `milliseconds` (0: those already due).
void pumpMessages(uint32_t milliseconds);

// An entry point of the simulator module the library uses, nullptr when there is none: DriverSim
// in the library's folder, which is this program's folder in the build tree and on Windows, and
// ../lib beside an installed host console. A module there without simControl is not the simulator.
void* simulatorEntryPoint(const char* name);

}  // namespace procos
