// Host backend: last error, heap, interlocked counters, the once-guard, the system version, debug
// output, the fatal path and COM.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/host/hostInternal.h"
#include "platform/os.h"

namespace {

thread_local uint32_t tLastError = 0;

// Any non-null value will do; the host has one heap.
int gProcessHeapTag;

// Under a lock rather than atomics so that valgrind's race checkers see the ordering.
std::mutex gHeapLock;
int gLiveBlocks = 0;

struct VersionSetting {
  uint32_t major = 6;
  uint32_t minor = 1;
  bool fail = false;
};

// Never destroyed: detached threads may still log while the process exits.
struct BaseState {
  std::mutex versionLock;
  VersionSetting version;

  std::mutex debugLock;
  bool capturing = false;
  std::vector<std::string> captured;
  std::string outputName;  // the QUOR_DEBUG_OUTPUT the descriptor was opened for
  int outputFd = -1;
  bool outputOwned = false;
  bool outputFailed = false;  // the named output could not be opened (said once on stderr)

  std::mutex onceLock;
  std::condition_variable onceDone;
};

BaseState& base() {
  static BaseState* state = new BaseState;
  return *state;
}

// One write per record: concurrent writers of the same file (other processes too, with O_APPEND)
// never interleave inside a record.
void writeRecord(int fd, const char* text, size_t length) {
  while (length > 0) {
    ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

// A record is the system's single-byte text (its own prefix is three pilcrows, 0xB6); a Linux
// file or terminal reads UTF-8, so each byte above 0x7F is written as the Latin-1 character it is.
std::string utf8Record(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reopens the output when QUOR_DEBUG_OUTPUT changed since the last record. An output that cannot be
// opened is said once on standard error and not tried again until the variable names another.
// Caller holds debugLock.
int debugOutputFd(BaseState& s) {
  const char* env = std::getenv("QUOR_DEBUG_OUTPUT");
  std::string name = env ? env : "";
  if (name == s.outputName && (s.outputFd >= 0 || name.empty() || s.outputFailed)) return s.outputFd;
  if (s.outputOwned) ::close(s.outputFd);
  s.outputFd = -1;
  s.outputOwned = false;
  s.outputFailed = false;
  s.outputName = name;
  if (name.empty()) return -1;
  if (name == "stderr") {
    s.outputFd = STDERR_FILENO;
    return s.outputFd;
  }
  s.outputFd = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  s.outputOwned = s.outputFd >= 0;
  if (s.outputFd < 0) {
    const char* why = std::strerror(errno);
    s.outputFailed = true;
    std::string line = "quor: QUOR_DEBUG_OUTPUT '" + name + "' cannot be written (" + why +
                       "); debug records are dropped\n";
    writeRecord(STDERR_FILENO, line.data(), line.size());
  }
  return s.outputFd;
}

// The once-guard's state lives in the first word of the flag's storage.
enum : int { kOnceIdle = 0, kOnceRunning = 1, kOnceDone = 2 };

int* onceWord(os::OnceFlag* flag) { return reinterpret_cast<int*>(flag->storage); }

}  // namespace

namespace os {

uint32_t GetLastError() { return tLastError; }
void SetLastError(uint32_t code) { tLastError = code; }

// ---- Heap -------------------------------------------------------------------------------------

Handle GetProcessHeap() { return &gProcessHeapTag; }

void* HeapAlloc(Handle, uint32_t flags, size_t bytes) {
  std::unique_lock<std::mutex> lock(gHeapLock);
  if (hostInternal::faultHit(osTest::Call::HeapAlloc)) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  lock.unlock();
  // Win32 hands out a valid block for a request of zero bytes.
  void* block = (flags & kHeapZeroMemory) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
  if (!block) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  lock.lock();
  ++gLiveBlocks;
  return block;
}

Bool HeapFree(Handle, uint32_t, void* block) {
  if (!block) return 1;
  std::free(block);
  std::lock_guard<std::mutex> lock(gHeapLock);
  --gLiveBlocks;
  return 1;
}

// ---- Interlocked counters and the once-guard --------------------------------------------------

long InterlockedIncrement(volatile long* value) { return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST); }
long InterlockedDecrement(volatile long* value) { return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST); }

// Every state change and test goes through one lock, so that valgrind's race checkers see the
// routine's writes ordered before every later caller's reads.
void RunOnce(OnceFlag* flag, void (*fn)()) {
  int* word = onceWord(flag);
  BaseState& s = base();
  std::unique_lock<std::mutex> lock(s.onceLock);
  for (;;) {
    if (*word == kOnceDone) return;
    if (*word == kOnceIdle) break;
    s.onceDone.wait(lock);
  }
  *word = kOnceRunning;
  lock.unlock();
  try {
    fn();
  } catch (...) {
    // A routine that throws has not run: the next caller tries again.
    lock.lock();
    *word = kOnceIdle;
    s.onceDone.notify_all();
    throw;
  }
  lock.lock();
  *word = kOnceDone;
  s.onceDone.notify_all();
}

// ---- System version ---------------------------------------------------------------------------

Bool GetVersionExA(OsVersionInfo* info) {
  if (!info) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  if (info->versionInfoSize != sizeof(OsVersionInfo)) {
    SetLastError(122);  // ERROR_INSUFFICIENT_BUFFER, as Win32 answers a wrong size
    return 0;
  }
  VersionSetting v;
  {
    std::lock_guard<std::mutex> lock(base().versionLock);
    v = base().version;
  }
  if (v.fail) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  info->majorVersion = v.major;
  info->minorVersion = v.minor;
  info->buildNumber = (v.major == 6 && v.minor == 1) ? 7601 : 0;
  info->platformId = 2;  // VER_PLATFORM_WIN32_NT
  std::memset(info->servicePack, 0, sizeof info->servicePack);
  if (info->buildNumber == 7601) std::strcpy(info->servicePack, "Service Pack 1");
  return 1;
}

// ---- Debug output -----------------------------------------------------------------------------

void OutputDebugStringA(const char* text) {
  if (!text) return;
  BaseState& s = base();
  std::lock_guard<std::mutex> lock(s.debugLock);
  if (s.capturing) {
    s.captured.emplace_back(text);
    return;
  }
  int fd = debugOutputFd(s);
  if (fd < 0) return;
  std::string record = utf8Record(text);
  writeRecord(fd, record.data(), record.size());
}

// ---- Fatal path -------------------------------------------------------------------------------

int MessageBoxA(void*, const char* text, const char* caption, unsigned int) {
  // The box has no console; standard error is where a person running the program looks.
  std::string line = std::string(caption ? caption : "Error") + ": " + (text ? text : "");
  if (line.empty() || line.back() != '\n') line += '\n';
  std::fflush(stderr);
  writeRecord(STDERR_FILENO, line.data(), line.size());
  return 1;  // IDOK
}

void ExitProcess(unsigned int exitCode) {
  std::fflush(nullptr);
  ::_exit(static_cast<int>(exitCode));
}

// ---- COM and WMI ------------------------------------------------------------------------------
// The host has no COM: initialisation fails as it does where the runtime's classes are not
// registered, and every later call reports that COM was never initialised.

HResult CoInitializeEx(void*, uint32_t) { return osTest::kHostCoInitializeResult; }
void CoUninitialize() {}
HResult CoInitializeSecurity(uint32_t, uint32_t) { return osTest::kHostComCallResult; }

HResult CreateWbemLocator(ComObject* locator) {
  if (locator) *locator = nullptr;
  return osTest::kHostComCallResult;
}

HResult CreateGlobalInterfaceTable(ComObject* table) {
  if (table) *table = nullptr;
  return osTest::kHostComCallResult;
}

HResult WbemConnectServer(ComObject, const char*, ComObject* services) {
  if (services) *services = nullptr;
  return osTest::kHostComCallResult;
}

HResult CoSetProxyBlanket(ComObject, uint32_t, uint32_t, uint32_t, uint32_t) { return osTest::kHostComCallResult; }

HResult RegisterInterfaceInGlobal(ComObject, ComObject, uint32_t* cookie) {
  if (cookie) *cookie = 0;
  return osTest::kHostComCallResult;
}

void ComRelease(ComObject) {}

}  // namespace os

#ifdef QUOR_HOST_TEST_CONTROLS
namespace osTest {

void captureDebugOutput(bool on) {
  std::lock_guard<std::mutex> lock(base().debugLock);
  base().capturing = on;
}

std::vector<std::string> takeDebugOutput() {
  std::lock_guard<std::mutex> lock(base().debugLock);
  std::vector<std::string> records;
  records.swap(base().captured);
  return records;
}

int heapBlocksInUse() {
  std::lock_guard<std::mutex> lock(gHeapLock);
  return gLiveBlocks;
}

void setSystemVersion(uint32_t major, uint32_t minor, bool fail) {
  std::lock_guard<std::mutex> lock(base().versionLock);
  base().version.major = major;
  base().version.minor = minor;
  base().version.fail = fail;
}

void resetAll() {
  hostInternal::resetBase();
  hostInternal::resetRegistry();
  hostInternal::resetKernel();
  hostInternal::resetFaults();
}

}  // namespace osTest
#endif  // QUOR_HOST_TEST_CONTROLS

namespace hostInternal {

void resetBase() {
  BaseState& s = base();
  {
    std::lock_guard<std::mutex> lock(s.versionLock);
    s.version = VersionSetting();
  }
  std::lock_guard<std::mutex> lock(s.debugLock);
  s.capturing = false;
  s.captured.clear();
}

bool equalsNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace hostInternal
