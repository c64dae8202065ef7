// Test controls of the host backend. Only tests (and host-side test helpers) include this header;
// the library never does. Every control is process-wide; resetAll() restores the defaults.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace osTest {

// ---- Registry ---------------------------------------------------------------------------------
// Replaces the whole registry with the contents of .reg text (REGEDIT4 or "Windows Registry Editor
// Version 5.00"). Returns false (registry left empty) when the text cannot be parsed.
bool loadRegistryText(const std::string& text);
// Empties the registry.
void clearRegistry();

// ---- Debug output -----------------------------------------------------------------------------
// While capturing, every OutputDebugStringA record is kept (bytes unchanged) instead of written.
void captureDebugOutput(bool on);
std::vector<std::string> takeDebugOutput();

// ---- Devices ----------------------------------------------------------------------------------
// Handler of DeviceIoControl requests on an attached path; returns the Win32 truth value and sets
// *bytesReturned. Called without any lock of the backend held.
using DeviceHandler = std::function<bool(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                         uint32_t* bytesReturned)>;
// Attaches a handler to a path such as \\.\Scsi2: (exact text, case-insensitive). CreateFileA of an
// unattached path fails with ERROR_FILE_NOT_FOUND.
void attachDevice(const std::string& path, DeviceHandler handler);
void detachDevice(const std::string& path);
void detachAllDevices();
// Every CreateFileA path, attached or not, in call order (for the port-search tests).
std::vector<std::string> takeOpenedPaths();
// Number of device handles currently open.
int openDeviceHandles();

// ---- Clock ------------------------------------------------------------------------------------
// With the virtual clock on, GetTickCount reads a virtual millisecond counter and Sleep advances it
// at once instead of waiting. WaitForSingleObject time-outs and timers follow the same clock.
void useVirtualClock(bool on);
void advanceClock(uint32_t milliseconds);
uint32_t sleptMilliseconds();  // total of all Sleep calls since the virtual clock was switched on

// ---- Faults -----------------------------------------------------------------------------------
// The nth HeapAlloc from now (1 = the next one) fails; 0 disarms.
void failAllocation(uint32_t nth);
void failNextEventCreation();
void failNextThreadCreation();
void failNextSetEvent();
// GetVersionExA reports this version (default 6.1); fail makes it fail.
void setSystemVersion(uint32_t major, uint32_t minor, bool fail = false);

// ---- Timers -----------------------------------------------------------------------------------
// Timers armed by the calling thread that have not been killed.
int armedTimers();

// Restores every default: empty registry (or QUOR_REGISTRY_FILE again), no capture, no devices,
// real clock, no faults.
void resetAll();

}  // namespace osTest
