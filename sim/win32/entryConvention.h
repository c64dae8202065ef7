// How the module's entry points are called and exported on Windows: stdcall, as the driver's are,
// exported by DriverSim.def under their undecorated names.
#pragma once

#define SIM_CALL __stdcall
#define SIM_EXPORT
