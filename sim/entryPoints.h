// The entry points of the DriverSim module, as the library looks them up by name; the module
// defines them (sim/module.cpp) and its own test calls them directly.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define SIM_CALL __stdcall
#define SIM_EXPORT
#else
#define SIM_CALL
#define SIM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
SIM_EXPORT void SIM_CALL ismInit(void);
SIM_EXPORT void SIM_CALL ismExit(void);
SIM_EXPORT int SIM_CALL deviceIoControlSim(void* device, uint32_t code, void* in, uint32_t inSize, void* out,
                                           uint32_t outSize, uint32_t* bytesReturned, void* overlapped);
SIM_EXPORT int SIM_CALL simControl(const char* command);
SIM_EXPORT uint32_t SIM_CALL simRequestCount(void);
SIM_EXPORT uint32_t SIM_CALL simDistinctRequestCount(int mode);
SIM_EXPORT uint32_t SIM_CALL simDistinctMediumCount(void);
SIM_EXPORT uint32_t SIM_CALL simWriteLog(char* out, uint32_t size);
}
