// The entry points of the DriverSim module, as the library and the console look them up by name;
// the module defines them (sim/module.cpp) and its own test calls them directly. Their calling
// convention and export come from the build's entryConvention.h (sim/host/ or sim/win32/).
#pragma once

#include <cstdint>

#include "entryConvention.h"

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
SIM_EXPORT uint32_t SIM_CALL simLastError(char* out, uint32_t size);

// For the console, without a model: the built-in scenario's text, and a drive's identify block
// (512 bytes) read from its words as text, its word-255 checksum, and the scenario device object
// that stands in for the drive. Texts are copied out as simWriteLog copies them.
SIM_EXPORT uint32_t SIM_CALL simDefaultScenario(char* out, uint32_t size);
// 1 when `text` holds 256 four-digit hexadecimal words (written into block); else 0 and why.
SIM_EXPORT int SIM_CALL simIdentifyParse(const char* text, uint8_t* block, uint32_t blockSize, char* error,
                                         uint32_t errorSize);
// 0 valid, 1 no checksum signature, 2 wrong; -1 when block is not 512 bytes.
SIM_EXPORT int SIM_CALL simIdentifyChecksum(const uint8_t* block, uint32_t blockSize);
// The device object as JSON text; "" when block is not 512 bytes.
SIM_EXPORT uint32_t SIM_CALL simIdentifyDevice(const uint8_t* block, uint32_t blockSize, char* out, uint32_t size);
}
