// The Win32 backend: every call of platform/os.h forwarded to the system.
//
// The seam speaks uint32_t where Win32 speaks DWORD (unsigned long): both are 32 bits on this
// build, but they are distinct types, so results and in/out counts pass through DWORD temporaries.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// winnt.h maps these names onto the compiler's intrinsics; the seam defines functions of its own.
#undef InterlockedIncrement
#undef InterlockedDecrement

#include "platform/os.h"

// Results and counts cross between the two types by plain assignment, which loses nothing only
// while the widths match; a target where they differ stops here at compile time.
static_assert(sizeof(DWORD) == sizeof(uint32_t), "DWORD and uint32_t must have the same width");
static_assert(sizeof(os::OsVersionInfo) == sizeof(OSVERSIONINFOA), "OsVersionInfo mirrors OSVERSIONINFOA");
// RunOnce reinterprets the flag's storage in place as an INIT_ONCE, so a smaller OnceFlag would
// let the system write past its end.
static_assert(sizeof(os::OnceFlag) >= sizeof(INIT_ONCE), "OnceFlag must hold an INIT_ONCE");

namespace {

// The seam's callback types are the system's at the ABI level (stdcall, the same argument widths)
// but not in the type system (void* for HWND, uint32_t for DWORD). The cast through a function
// type without arguments says so to the compiler.
template <typename To, typename From>
To callbackCast(From callback) {
  // Only the pointer's type changes and no adapter stands between, so a callback whose calling
  // convention or arguments differ from To still compiles and then breaks the stack when the
  // system calls it.
  return reinterpret_cast<To>(reinterpret_cast<void (*)()>(callback));
}

// Adapts a plain function to the system's callback signature: RunOnce passes the function pointer
// itself as the parameter. Returning TRUE marks the flag as done; FALSE would leave it open, and
// the next caller would run the function again.
BOOL CALLBACK runOnceRoutine(PINIT_ONCE, PVOID parameter, PVOID*) {
  reinterpret_cast<void (*)()>(parameter)();
  return TRUE;
}

}  // namespace

namespace os {

// The leading :: is essential here and in the other forwarders of the same name: inside this
// namespace the bare name finds the seam's own function, which would call itself without end.
uint32_t GetLastError() { return ::GetLastError(); }
void SetLastError(uint32_t code) { ::SetLastError(code); }

// ---- Heap -------------------------------------------------------------------------------------

Handle GetProcessHeap() { return ::GetProcessHeap(); }
void* HeapAlloc(Handle heap, uint32_t flags, size_t bytes) {
  void* block = ::HeapAlloc(heap, flags, bytes);
  // HeapAlloc itself leaves the last error alone; the seam promises one.
  if (!block) ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return block;
}
Bool HeapFree(Handle heap, uint32_t flags, void* block) { return ::HeapFree(heap, flags, block); }

// ---- Interlocked counters and the once-guard --------------------------------------------------

long InterlockedIncrement(volatile long* value) { return ::_InterlockedIncrement(value); }
// Returns the value after the decrement, so when two threads drop a count of 2, exactly one of
// them sees 0 and can do the final release.
long InterlockedDecrement(volatile long* value) { return ::_InterlockedDecrement(value); }

// Concurrent callers with the same flag wait until the first one's fn has returned. For that
// reason fn must not call RunOnce on the same flag, or it would wait for itself.
void RunOnce(OnceFlag* flag, void (*fn)()) {
  // A zeroed INIT_ONCE is INIT_ONCE_STATIC_INIT.
  ::InitOnceExecuteOnce(reinterpret_cast<PINIT_ONCE>(flag->storage), runOnceRoutine, reinterpret_cast<PVOID>(fn),
                        nullptr);
}

// ---- System version ---------------------------------------------------------------------------

Bool GetVersionExA(OsVersionInfo* info) {
  // Checked here because the size field is read from info before the system gets to see any
  // argument.
  if (!info) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  OSVERSIONINFOA system;
  ZeroMemory(&system, sizeof system);
  system.dwOSVersionInfoSize = info->versionInfoSize == sizeof(OsVersionInfo) ? sizeof system : info->versionInfoSize;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
  // The answer depends on the application manifest: a program that does not declare support for a
  // Windows later than 8 is told 6.2 even on a newer system.
  BOOL ok = ::GetVersionExA(&system);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
  // info is written only after this point, so a failed call leaves the caller's fields as they
  // were, with the system's last error in place.
  if (!ok) return 0;
  info->majorVersion = system.dwMajorVersion;
  info->minorVersion = system.dwMinorVersion;
  info->buildNumber = system.dwBuildNumber;
  info->platformId = system.dwPlatformId;
  static_assert(sizeof info->servicePack == sizeof system.szCSDVersion, "same service pack text size");
  CopyMemory(info->servicePack, system.szCSDVersion, sizeof info->servicePack);
  return 1;
}

// ---- Debug output -----------------------------------------------------------------------------

void OutputDebugStringA(const char* text) { ::OutputDebugStringA(text); }

// ---- Registry ---------------------------------------------------------------------------------

long RegOpenKeyExA(RegKey root, const char* subKey, uint32_t options, uint32_t access, RegKey* result) {
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExA(reinterpret_cast<HKEY>(root), subKey, options, access, &key);
  // A failed open stores null, so the caller is not left with an old key value. The error code is
  // the return value, as with the other registry calls, and a key that was opened has to be closed
  // with RegCloseKey.
  if (result) *result = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(key) : nullptr;
  return rc;
}

// The counts go both ways: nameLength enters as the buffer's capacity with room for the terminator
// and returns as the length without it. A caller stepping through indexes must reset it each time:
// after a 4-character name it holds 4, too small for another name of that length.
long RegEnumValueA(RegKey key, uint32_t index, char* name, uint32_t* nameLength, uint32_t* reserved, uint32_t* type,
                   unsigned char* data, uint32_t* dataLength) {
  DWORD nameCount = nameLength ? *nameLength : 0;
  DWORD valueType = 0;
  DWORD dataCount = dataLength ? *dataLength : 0;
  DWORD reservedValue = reserved ? *reserved : 0;
  // An absent pointer is passed on as null instead of the address of its local, so the system
  // still sees which results were not asked for.
  LONG rc = ::RegEnumValueA(reinterpret_cast<HKEY>(key), index, name, nameLength ? &nameCount : nullptr,
                            reserved ? &reservedValue : nullptr, type ? &valueType : nullptr, data,
                            dataLength ? &dataCount : nullptr);
  if (nameLength) *nameLength = nameCount;
  if (type) *type = valueType;
  // Copied back on failure too, because with ERROR_MORE_DATA this count is the buffer size that
  // the data needs.
  if (dataLength) *dataLength = dataCount;
  return rc;
}

long RegCloseKey(RegKey key) { return ::RegCloseKey(reinterpret_cast<HKEY>(key)); }

// ---- Devices ----------------------------------------------------------------------------------

Handle CreateFileA(const char* path, uint32_t access, uint32_t shareMode, void* security, uint32_t disposition,
                   uint32_t flags, Handle templateFile) {
  // Failure is reported as INVALID_HANDLE_VALUE, not null, unlike the event, mutex and thread
  // creators below; a null test on this result misses it.
  return ::CreateFileA(path, access, shareMode, static_cast<LPSECURITY_ATTRIBUTES>(security), disposition, flags,
                       templateFile);
}

Bool DeviceIoControl(Handle device, uint32_t code, void* inBuffer, uint32_t inSize, void* outBuffer, uint32_t outSize,
                     uint32_t* bytesReturned, void* overlapped) {
  DWORD returned = 0;
  BOOL ok = ::DeviceIoControl(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned ? &returned : nullptr,
                              static_cast<LPOVERLAPPED>(overlapped));
  // For an overlapped request still in progress the call returns 0 with ERROR_IO_PENDING, and this
  // count means nothing until the request completes.
  if (bytesReturned) *bytesReturned = returned;
  return ok;
}

Bool CloseHandle(Handle handle) { return ::CloseHandle(handle); }

// ---- Events, threads, waits, time -------------------------------------------------------------

Handle CreateEventA(void* security, Bool manualReset, Bool initialState, const char* name) {
  // When the name already exists, the system returns a handle to the existing event and sets
  // ERROR_ALREADY_EXISTS; nothing runs after the call, so the caller can still read that code.
  return ::CreateEventA(static_cast<LPSECURITY_ATTRIBUTES>(security), manualReset, initialState, name);
}
Bool SetEvent(Handle event) { return ::SetEvent(event); }
Bool ResetEvent(Handle event) { return ::ResetEvent(event); }
uint32_t WaitForSingleObject(Handle object, uint32_t milliseconds) { return ::WaitForSingleObject(object, milliseconds); }

Handle CreateMutexA(void* security, Bool initialOwner, const char* name) {
  return ::CreateMutexA(static_cast<LPSECURITY_ATTRIBUTES>(security), initialOwner, name);
}
Bool ReleaseMutex(Handle mutex) { return ::ReleaseMutex(mutex); }

Handle CreateThread(void* security, size_t stackSize, ThreadStartRoutine start, void* parameter, uint32_t flags,
                    uint32_t* threadId) {
  DWORD id = 0;
  HANDLE thread = ::CreateThread(static_cast<LPSECURITY_ATTRIBUTES>(security), stackSize,
                                 callbackCast<LPTHREAD_START_ROUTINE>(start), parameter, flags, &id);
  // The new thread may already be running before this store, so its start routine must not rely on
  // *threadId being set.
  if (threadId) *threadId = id;
  return thread;
}

void Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }
uint32_t GetTickCount() { return ::GetTickCount(); }

// ---- Timers without a window ------------------------------------------------------------------

uintptr_t SetTimer(void* window, uintptr_t timerId, unsigned int elapse, TimerProc callback) {
  // With a null window the system picks the identifier for a new timer, and KillTimer needs that
  // returned value. The callback runs only while this thread dispatches messages, for instance
  // inside PumpMessages.
  return ::SetTimer(static_cast<HWND>(window), timerId, elapse, callbackCast<TIMERPROC>(callback));
}

Bool KillTimer(void* window, uintptr_t timerId) { return ::KillTimer(static_cast<HWND>(window), timerId); }

void PumpMessages(uint32_t milliseconds) {
  DWORD start = ::GetTickCount();
  for (;;) {
    MSG message;
    // The queue is emptied before each wait because MsgWaitForMultipleObjects wakes for newly
    // arrived input, not for messages that were already looked at and left. The null window also
    // takes in the messages of timers without a window.
    while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        // Not ours to swallow: leave it for the thread's own message loop.
        ::PostQuitMessage(static_cast<int>(message.wParam));
        return;
      }
      ::TranslateMessage(&message);
      ::DispatchMessageA(&message);
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, 32 ms. With milliseconds 0 the queue is drained once and the function returns here.
    DWORD elapsed = ::GetTickCount() - start;
    if (elapsed >= milliseconds) return;
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, milliseconds - elapsed, QS_ALLINPUT);
  }
}

// ---- Fatal path -------------------------------------------------------------------------------

int MessageBoxA(void* owner, const char* text, const char* caption, unsigned int type) {
  return ::MessageBoxA(static_cast<HWND>(owner), text, caption, type);
}

void ExitProcess(unsigned int exitCode) { ::ExitProcess(exitCode); }

// ---- Modules ----------------------------------------------------------------------------------

Module LoadLibraryA(const char* path) { return ::LoadLibraryA(path); }

void* GetProcAddress(Module module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

Bool FreeLibrary(Module module) { return ::FreeLibrary(static_cast<HMODULE>(module)); }

Bool GetModuleHandleExA(uint32_t flags, const void* address, Module* module) {
  HMODULE found = nullptr;
  // With the from-address flag the name argument is any address inside the module, hence the cast.
  // The call adds a reference to the module unless the flags say otherwise.
  BOOL ok = ::GetModuleHandleExA(flags, static_cast<LPCSTR>(address), &found);
  if (module) *module = found;
  return ok;
}

uint32_t GetModuleFileNameA(Module module, char* buffer, uint32_t size) {
  // A path that does not fit is cut, and the result then equals size, so a caller detects
  // truncation by comparing the two.
  return ::GetModuleFileNameA(static_cast<HMODULE>(module), buffer, size);
}

}  // namespace os
