// What the simulator asks of the operating system, in one source per build: sim/host/simOs.cpp
// (POSIX) or sim/win32/simOs.cpp, the build choosing the folder. The state file's operations are
// declared with the format in stateFile.h; the calling convention and export of the module's
// entry points come from the same folder's entryConvention.h.
#pragma once

namespace sim {

// Leaves for the caller of a request that failed what a driver's failed request leaves: on
// Windows the thread's last error (the device failed); on the host, nothing.
void markRequestFailed();

}  // namespace sim
