// The operating-system calls the library makes, and nothing else.
//
// Every function mirrors the Win32 call of the same name: same arguments in the same order, same
// results, same error codes through GetLastError. The win32 backend forwards to Win32; the host
// backend (platform/host) is a faithful stand-in for Linux. Library code includes only this header
// and never the system's own headers, so it reads like the behaviour it implements on either build.
//
// Types: 32-bit values are uint32_t (DWORD on Windows; both builds are 32-bit, so the two are the
// same width); handles and module handles are pointer-sized.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define OS_WINAPI __stdcall
#else
#define OS_WINAPI
#endif

namespace os {

typedef void* Handle;
typedef void* Module;
typedef struct RegKeyObject* RegKey;
typedef int Bool;

inline Handle const kInvalidHandleValue = reinterpret_cast<Handle>(static_cast<intptr_t>(-1));

// ---- Win32 error codes the library looks at -------------------------------------------------
constexpr uint32_t kErrorSuccess = 0;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorInvalidHandle = 6;
constexpr uint32_t kErrorNotEnoughMemory = 8;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorMoreData = 234;
constexpr uint32_t kErrorNoMoreItems = 259;
constexpr uint32_t kErrorModNotFound = 126;
constexpr uint32_t kErrorProcNotFound = 127;

// Last error of the calling thread, as Win32 keeps it.
uint32_t GetLastError();
void SetLastError(uint32_t code);

// ---- Heap -------------------------------------------------------------------------------------
constexpr uint32_t kHeapZeroMemory = 0x00000008;

// The process heap. Never fails.
Handle GetProcessHeap();
// Allocates bytes from heap; kHeapZeroMemory zero-fills. Null on failure (last error set).
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes);
// Releases a block of HeapAlloc. Null is accepted. Non-zero on success.
Bool HeapFree(Handle heap, uint32_t flags, void* block);

// ---- Interlocked counters and a once-guard ----------------------------------------------------
// Atomic; return the new value.
long InterlockedIncrement(volatile long* value);
long InterlockedDecrement(volatile long* value);

// A once-guard: the first caller of RunOnce runs fn; concurrent callers wait until it has returned;
// later callers return at once. A OnceFlag must be zero-initialised (static storage is).
struct OnceFlag {
  alignas(void*) unsigned char storage[16];
};
void RunOnce(OnceFlag* flag, void (*fn)());

// ---- System version ---------------------------------------------------------------------------
struct OsVersionInfo {
  uint32_t versionInfoSize;  // set by the caller to sizeof(OsVersionInfo)
  uint32_t majorVersion;
  uint32_t minorVersion;
  uint32_t buildNumber;
  uint32_t platformId;
  char servicePack[128];
};
// Non-zero on success.
Bool GetVersionExA(OsVersionInfo* info);

// ---- Debug output -----------------------------------------------------------------------------
// Hands one zero-terminated record to the debugger channel, bytes unchanged. Any thread.
void OutputDebugStringA(const char* text);

// ---- Code page ----------------------------------------------------------------------------------
// Non-zero when byte is the lead byte of a double-byte character in the process's ANSI code page.
// The host backend's code page is single-byte: always 0 there.
Bool IsDBCSLeadByte(uint8_t byte);
// Lower-cases length bytes of text in place, in the process's ANSI code page (the two bytes of a
// double-byte character are handled together). Returns length. The host backend's code page is
// single-byte ASCII: only 'A' to 'Z' change there.
uint32_t CharLowerBuffA(char* text, uint32_t length);

// ---- Registry ---------------------------------------------------------------------------------
inline RegKey const kHkeyLocalMachine = reinterpret_cast<RegKey>(static_cast<uintptr_t>(0x80000002u));
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWow64_64Key = 0x0100;

// Win32 results: 0 or an error code (2 for a missing key).
long RegOpenKeyExA(RegKey root, const char* subKey, uint32_t options, uint32_t access, RegKey* result);
// Value at index: name into name (capacity *nameLength, set to the name's length without the
// terminator), type, data into data (capacity *dataLength, set to the data's length). data may be
// null to ask only for the length. 259 past the last value, 234 when a buffer is too small.
long RegEnumValueA(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* reserved,
                   uint32_t* type, unsigned char* data, uint32_t* dataLength);
long RegCloseKey(RegKey key);

// ---- Devices ----------------------------------------------------------------------------------
constexpr uint32_t kGenericRead = 0x80000000u;
constexpr uint32_t kGenericWrite = 0x40000000u;
constexpr uint32_t kFileShareRead = 0x00000001;
constexpr uint32_t kFileShareWrite = 0x00000002;
constexpr uint32_t kOpenExisting = 3;

// Opens a device path such as \\.\Scsi2: or \\.\PHYSICALDRIVE0. kInvalidHandleValue on failure.
Handle CreateFileA(const char* path, uint32_t access, uint32_t shareMode, void* security,
                   uint32_t disposition, uint32_t flags, Handle templateFile);
// One device request; non-zero on success. *bytesReturned receives the driver's byte count.
Bool DeviceIoControl(Handle device, uint32_t code, void* inBuffer, uint32_t inSize, void* outBuffer,
                     uint32_t outSize, uint32_t* bytesReturned, void* overlapped);
// Closes any handle of this header: device, event, mutex or thread. Non-zero on success.
Bool CloseHandle(Handle handle);

// ---- Events, threads, waits, time -------------------------------------------------------------
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Creates (or, for a name that exists, opens) an event. Null on failure.
Handle CreateEventA(void* security, Bool manualReset, Bool initialState, const char* name);
Bool SetEvent(Handle event);
Bool ResetEvent(Handle event);
// Waits for an event, a thread (signalled when it has ended) or a mutex. kWaitObject0, kWaitTimeout
// or kWaitFailed. An auto-reset event is reset by the wait that it satisfies. A wait for a mutex
// makes the calling thread its owner (once more when it owns it already); kWaitAbandoned instead of
// kWaitObject0 says that the previous owner (a thread, or on a named mutex another process) ended
// while it held the mutex: the caller owns it now, but what the owner guarded may be half done.
uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds);

// ---- Mutexes ----------------------------------------------------------------------------------
constexpr uint32_t kWaitAbandoned = 0x80;
constexpr uint32_t kErrorAlreadyExists = 183;
constexpr uint32_t kErrorNotOwner = 288;

// Creates a mutex or, for a name that exists, opens it (last error kErrorAlreadyExists). A named
// mutex excludes threads of every process on the machine that open the same name; an unnamed one
// only the threads of this process. initialOwner makes the calling thread the owner of a mutex
// that this call created. Null on failure. The handle must be closed.
Handle CreateMutexA(void* security, Bool initialOwner, const char* name);
// Gives up one ownership of the calling thread (as many calls as waits); the mutex is free when
// the last is given up. 0 with kErrorNotOwner when the calling thread does not own it.
Bool ReleaseMutex(Handle mutex);

typedef uint32_t(OS_WINAPI* ThreadStartRoutine)(void* parameter);
// Starts a thread (flags 0: running at once). Null on failure. The handle must be closed.
Handle CreateThread(void* security, size_t stackSize, ThreadStartRoutine start, void* parameter,
                    uint32_t flags, uint32_t* threadId);

void Sleep(uint32_t milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t GetTickCount();

// ---- Timers without a window ------------------------------------------------------------------
typedef void(OS_WINAPI* TimerProc)(void* window, unsigned int message, uintptr_t timerId, uint32_t time);
// With no window: arms a timer owned by the calling thread and returns its new id (0 on failure).
// The callback runs on that thread, only while the thread dispatches its messages (PumpMessages).
uintptr_t SetTimer(void* window, uintptr_t timerId, unsigned int elapse, TimerProc callback);
Bool KillTimer(void* window, uintptr_t timerId);
// The calling thread's message loop for up to milliseconds: runs the callbacks of its due timers.
// Stands for GetMessage/DispatchMessage; the console calls it while it waits.
void PumpMessages(uint32_t milliseconds);

// ---- Fatal path -------------------------------------------------------------------------------
constexpr unsigned int kMbOk = 0x00000000;
int MessageBoxA(void* owner, const char* text, const char* caption, unsigned int type);
[[noreturn]] void ExitProcess(unsigned int exitCode);

// ---- Modules ----------------------------------------------------------------------------------
constexpr uint32_t kGetModuleHandleExFromAddress = 0x00000004;
constexpr uint32_t kGetModuleHandleExUnchangedRefcount = 0x00000002;
// The module stays loaded until the process ends, whatever FreeLibrary calls follow.
constexpr uint32_t kGetModuleHandleExPin = 0x00000001;

// Loads a module by full path. A name ending in ".dll" names the platform's module of that name
// (the host backend loads the ".so" of the same base name). Null on failure.
Module LoadLibraryA(const char* path);
// Null when the module has no such entry point.
void* GetProcAddress(Module module, const char* name);
Bool FreeLibrary(Module module);
// With kGetModuleHandleExFromAddress: the module that contains address (for example the library
// itself, given the address of one of its functions).
Bool GetModuleHandleExA(uint32_t flags, const void* address, Module* module);
// The module's full path into buffer; its length, or 0 on failure. The path separator is the
// platform's own ('\' on Windows, '/' on the host).
uint32_t GetModuleFileNameA(Module module, char* buffer, uint32_t size);

// ---- COM and WMI: only the connection sequence the library makes ------------------------------
// HRESULT values; negative means failure.
typedef long HResult;
typedef void* ComObject;
constexpr HResult kRpcETooLate = static_cast<HResult>(0x80010119u);
constexpr uint32_t kCoinitApartmentThreaded = 0x2;

HResult CoInitializeEx(void* reserved, uint32_t coInit);
void CoUninitialize();
// CoInitializeSecurity with no security descriptor, no authentication services list, the given
// authentication and impersonation levels and no capabilities.
HResult CoInitializeSecurity(uint32_t authenticationLevel, uint32_t impersonationLevel);
// CoCreateInstance of CLSID_WbemLocator (in-process server) for IWbemLocator.
HResult CreateWbemLocator(ComObject* locator);
// CoCreateInstance of CLSID_StdGlobalInterfaceTable for IGlobalInterfaceTable.
HResult CreateGlobalInterfaceTable(ComObject* table);
// IWbemLocator::ConnectServer to the namespace with no user, password, locale, flags, authority
// or context.
HResult WbemConnectServer(ComObject locator, const char* nameSpace, ComObject* services);
// CoSetProxyBlanket with no principal, identity or capabilities.
HResult CoSetProxyBlanket(ComObject proxy, uint32_t authenticationService, uint32_t authorizationService,
                          uint32_t authenticationLevel, uint32_t impersonationLevel);
// Queries object for IUnknown, registers it in the table (cookie out) and releases the query.
HResult RegisterInterfaceInGlobal(ComObject table, ComObject object, uint32_t* cookie);
// IUnknown::Release.
void ComRelease(ComObject object);

}  // namespace os
