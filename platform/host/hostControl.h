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
// Version 5.00"), read as a QUOR_REGISTRY_FILE is: lines that cannot be read are skipped and the
// rest applies; text without the header leaves the registry empty. Returns true only when every
// line was read.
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
// unattached path fails with ERROR_FILE_NOT_FOUND. Requests on an open handle go to the handler
// attached to its path at the time of the request: attaching again replaces the handler for open
// handles too, and after detachDevice they fail with ERROR_DEVICE_NOT_CONNECTED (1167), like a
// device that was unplugged. A handler that returns false without setting a last error makes
// DeviceIoControl fail with ERROR_GEN_FAILURE (31). Whatever a handler throws reaches the caller.
void attachDevice(const std::string& path, DeviceHandler handler);
void detachDevice(const std::string& path);
void detachAllDevices();
// Every CreateFileA path, attached or not, in call order (for the port-search tests).
std::vector<std::string> takeOpenedPaths();
// Number of device handles currently open.
int openDeviceHandles();

// ---- Clock ------------------------------------------------------------------------------------
// With the virtual clock on, GetTickCount reads a virtual millisecond counter and Sleep advances it
// at once instead of waiting. WaitForSingleObject time-outs and timers follow the same clock:
// - a wait with a finite time-out waits really for at most a short slice (setVirtualWaitSlice) for
//   the object, or until the virtual clock reaches the time-out (another thread's Sleep or
//   advanceClock); if the object is still not signalled, the virtual clock moves to the end of the
//   time-out (never back) and the wait returns kWaitTimeout. Infinite waits wait for real.
// - PumpMessages(ms) runs the calling thread's timers that fall due within the next ms virtual
//   milliseconds in due order, moving the clock to each due time, then moves it to the end.
// - virtual time never passes while a blocked wait's object is signalled and that waiter has not yet
//   returned (bounded by 2 s of real time): a thread that sets an event and sleeps lets the thread
//   it released run first, as the real sleep would.
// Switching the virtual clock on starts it at the real clock's reading and zeroes sleptMilliseconds.
// The slice defaults to QUOR_VIRTUAL_WAIT_SLICE (milliseconds) when set, else 10.
void useVirtualClock(bool on);
void advanceClock(uint32_t milliseconds);
uint32_t sleptMilliseconds();  // total of all Sleep calls since the virtual clock was switched on

// ---- Faults -----------------------------------------------------------------------------------
// One switch per call that a test can make fail, the way the real system fails it:
//   HeapAlloc      null, ERROR_NOT_ENOUGH_MEMORY
//   NothrowNew     operator new (std::nothrow) and new[] (std::nothrow) give null
//   CreateEvent    CreateEventA: null, ERROR_NOT_ENOUGH_MEMORY
//   CreateThread   CreateThread: null, ERROR_NOT_ENOUGH_MEMORY
//   SetEvent       SetEvent of a valid event: ERROR_INVALID_HANDLE (6)
//   ResetEvent     ResetEvent of a valid event: ERROR_INVALID_HANDLE (6)
//   DeviceOpen     CreateFileA of an attached device path: ERROR_FILE_NOT_FOUND, as on a machine
//                  whose driver is not there
//   DeviceRequest  DeviceIoControl on an open device: ERROR_GEN_FAILURE before the handler sees it
//   CreateMutex    CreateMutexA of a named mutex this process does not hold open yet: null,
//                  ERROR_ACCESS_DENIED (5), as when the name or its lock file is another user's
//   MutexWait      WaitForSingleObject on a mutex: WAIT_FAILED, ERROR_INVALID_HANDLE (6)
//   MutexAbandoned WaitForSingleObject on a mutex that it acquires: WAIT_ABANDONED, as after an
//                  owner that ended holding it (the caller owns the mutex all the same)
enum class Call {
  HeapAlloc,
  NothrowNew,
  CreateEvent,
  CreateThread,
  SetEvent,
  ResetEvent,
  DeviceOpen,
  DeviceRequest,
  CreateMutex,
  MutexWait,
  MutexAbandoned,
  Count
};
// The nth such call from now (1 = the next one) fails; with persist, every call after it too.
// 0 disarms.
void failCall(Call call, uint32_t nth, bool persist = false);
// True while the armed fault has not been met yet, so that a walk over N knows when an operation
// ended without reaching its Nth point.
bool faultArmed(Call call);

// Shorthands of failCall and faultArmed.
inline void failAllocation(uint32_t nth) { failCall(Call::HeapAlloc, nth); }
inline void failNextEventCreation() { failCall(Call::CreateEvent, 1); }
inline void failEventCreation(uint32_t nth) { failCall(Call::CreateEvent, nth); }
inline void failNextThreadCreation() { failCall(Call::CreateThread, 1); }
inline void failNextSetEvent() { failCall(Call::SetEvent, 1); }
inline void failNextResetEvent() { failCall(Call::ResetEvent, 1); }
inline void failDeviceOpen(uint32_t nth) { failCall(Call::DeviceOpen, nth); }
inline void failDeviceRequest(uint32_t nth) { failCall(Call::DeviceRequest, nth); }
inline bool allocationFaultArmed() { return faultArmed(Call::HeapAlloc); }
inline bool deviceOpenFaultArmed() { return faultArmed(Call::DeviceOpen); }
inline bool deviceRequestFaultArmed() { return faultArmed(Call::DeviceRequest); }
// GetVersionExA reports this version (default 6.1); fail makes it fail.
void setSystemVersion(uint32_t major, uint32_t minor, bool fail = false);

// ---- Timers -----------------------------------------------------------------------------------
// Timers armed by the calling thread that have not been killed. As with the system's thread timers,
// only the thread that armed a timer can kill it (KillTimer from another thread fails with
// ERROR_INVALID_PARAMETER) and a thread's timers go when it ends.
int armedTimers();

// ---- Faults and checks added for the library's tests ------------------------------------------
// Blocks from HeapAlloc not yet released by HeapFree (a leak check around an operation).
int heapBlocksInUse();

// Timers armed by any thread that have not been killed (or died with their thread).
int armedTimersOfAllThreads();

// Real time a WaitForSingleObject with a finite time-out gives the object under the virtual clock
// before the time-out passes on the virtual clock at once (default 10 ms). See useVirtualClock.
void setVirtualWaitSlice(uint32_t milliseconds);

// ---- Event-worker checks ----------------------------------------------------------------------
// Kernel handles (devices, events, threads) open now: a leak check around an operation.
int openKernelHandles();

// ---- COM --------------------------------------------------------------------------------------
// The host has no COM. CoInitializeEx fails with REGDB_E_CLASSNOTREG, as on a system whose COM
// runtime is not registered; every other COM call fails with CO_E_NOTINITIALIZED and returns null
// objects. CoUninitialize and ComRelease do nothing.
constexpr long kHostCoInitializeResult = static_cast<long>(0x80040154u);
constexpr long kHostComCallResult = static_cast<long>(0x800401F0u);

// Restores every default: empty registry (or QUOR_REGISTRY_FILE again), no capture, no devices,
// real clock, no faults, no timers, the default virtual wait slice. Open handles stay open.
void resetAll();

}  // namespace osTest
