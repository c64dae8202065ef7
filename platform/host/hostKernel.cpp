// Host backend: kernel objects (devices, events, threads), waits, the clock, and thread timers.
//
// One lock guards every kernel object and one condition variable announces every change a waiter
// may be waiting for (an event set, a thread ended, a mutex given up, the virtual clock moved). The
// lock is never held while foreign code runs: device handlers, thread routines and timer callbacks
// may call back in.
//
// A named mutex is machine-wide: beside the in-process owner it holds an exclusive lock on a file
// named after it, which every process that opens the name takes while it owns the mutex. The file's
// first byte is '1' while an owner holds it, so the next owner after a process that died holding it
// learns that the mutex was abandoned. The files live in a folder of the user's own
// ($TMPDIR, else /tmp, then quor-UID, mode 0700), so that no other user can plant, replace or hold
// them; a folder or file that is not the user's own, or is a link, makes the mutex fail to open.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/host/hostInternal.h"
#include "platform/os.h"

namespace {

constexpr uint32_t kErrorGenFailure = 31;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
constexpr uint32_t kErrorDeviceNotConnected = 1167;
constexpr unsigned int kWmTimer = 0x113;
constexpr unsigned int kUserTimerMinimum = 10;
constexpr unsigned int kUserTimerMaximum = 0x7FFFFFFF;

enum class Kind { Device, Event, Thread, Mutex };

struct KernelObject {
  explicit KernelObject(Kind k) : kind(k) {}
  Kind kind;
  int handles = 0;  // open handles on the object
  // Device
  std::string path;
  // Event
  bool manualReset = false;
  bool signalled = false;
  std::string name;
  // Thread
  bool ended = false;
  uint32_t exitCode = 0;
  // Mutex (name as for events)
  bool owned = false;
  std::thread::id owner;
  uint32_t recursion = 0;
  bool abandoned = false;  // the owner thread ended holding it; told to the next owner
  int lockFile = -1;       // named mutexes: the machine-wide lock

  ~KernelObject() {
    if (lockFile >= 0) ::close(lockFile);
  }
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
};

struct Attachment {
  std::string path;
  std::shared_ptr<osTest::DeviceHandler> handler;
};

struct Timer {
  uintptr_t id;
  std::thread::id owner;
  uint32_t elapse;
  uint64_t due;
  os::TimerProc callback;
};

const auto kProcessStart = std::chrono::steady_clock::now();

// Slow runs (valgrind) need a longer slice for a thread to answer: QUOR_VIRTUAL_WAIT_SLICE.
uint32_t defaultWaitSlice() {
  const char* env = std::getenv("QUOR_VIRTUAL_WAIT_SLICE");
  if (env && *env) return static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
  return 10;
}

// Never destroyed: detached threads may still use it while the process exits.
struct KernelState {
  std::mutex lock;
  std::condition_variable changed;

  uintptr_t nextHandle = 0x100;
  std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>> handles;
  std::map<std::string, std::shared_ptr<KernelObject>> namedEvents;
  std::map<std::string, std::shared_ptr<KernelObject>> namedMutexes;
  std::vector<std::weak_ptr<KernelObject>> mutexes;  // every mutex, for the end of an owner thread

  std::vector<Attachment> attachments;
  std::vector<std::string> openedPaths;
  int openDevices = 0;

  bool virtualClock = false;
  uint64_t virtualNow = 0;
  std::vector<const KernelObject*> blockedWaits;  // the object of every wait that is blocked now
  uint64_t slept = 0;
  uint32_t waitSlice = defaultWaitSlice();

  uint32_t nextThreadId = 1000;

  uintptr_t nextTimerId = 1;
  std::vector<Timer> timers;
};

KernelState& kernel() {
  static KernelState* state = new KernelState;
  return *state;
}

uint64_t realNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart).count());
}

// Caller holds the lock.
uint64_t nowLocked(const KernelState& k) { return k.virtualClock ? k.virtualNow : realNow(); }

// Caller holds the lock.
os::Handle addHandle(KernelState& k, const std::shared_ptr<KernelObject>& object) {
  // Handle values are multiples of four and never reused, so a stale handle stays invalid.
  uintptr_t value = k.nextHandle;
  k.nextHandle += 4;
  ++object->handles;
  k.handles.emplace(value, object);
  return reinterpret_cast<os::Handle>(value);
}

// Caller holds the lock.
std::shared_ptr<KernelObject> findHandle(KernelState& k, os::Handle handle) {
  auto it = k.handles.find(reinterpret_cast<uintptr_t>(handle));
  return it == k.handles.end() ? nullptr : it->second;
}

bool isSignalled(const KernelObject& object) {
  switch (object.kind) {
    case Kind::Event: return object.signalled;
    case Kind::Mutex: return !object.owned;
    default: return object.ended;
  }
}

// Moves the virtual clock forward (never back) and wakes the waiters. Virtual time does not pass
// while a blocked wait's object is signalled and that waiter has not yet run: a thread that sets an
// event and then sleeps must not let the time-out of the thread it just released run out first.
// (A bound on the real time spent keeps a stuck waiter from stopping the clock for good.)
void advanceVirtualTo(std::unique_lock<std::mutex>& lock, KernelState& k, uint64_t target) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  k.changed.wait_until(lock, limit, [&] {
    return std::none_of(k.blockedWaits.begin(), k.blockedWaits.end(),
                        [](const KernelObject* o) { return isSignalled(*o); });
  });
  if (target > k.virtualNow) k.virtualNow = target;
  k.changed.notify_all();
}

// Registers a blocked wait for as long as it blocks (the caller holds the lock throughout, apart
// from the condition variable's own waits).
class BlockedWait {
 public:
  BlockedWait(KernelState& k, const KernelObject& object) : m_k(k), m_object(&object) {
    m_k.blockedWaits.push_back(m_object);
  }
  ~BlockedWait() { release(); }
  BlockedWait(const BlockedWait&) = delete;
  BlockedWait& operator=(const BlockedWait&) = delete;
  void release() {
    if (!m_object) return;
    auto it = std::find(m_k.blockedWaits.begin(), m_k.blockedWaits.end(), m_object);
    if (it != m_k.blockedWaits.end()) m_k.blockedWaits.erase(it);
    m_object = nullptr;
    m_k.changed.notify_all();  // a clock advance may be waiting for this waiter
  }

 private:
  KernelState& m_k;
  const KernelObject* m_object;
};

uint32_t satisfyWait(KernelObject& object) {
  if (object.kind == Kind::Event && !object.manualReset) object.signalled = false;
  return os::kWaitObject0;
}

// Timers of a thread die with it, as its message queue does.
struct TimerOwnerGuard {
  TimerOwnerGuard() {}
  ~TimerOwnerGuard() {
    KernelState& k = kernel();
    std::lock_guard<std::mutex> lock(k.lock);
    std::thread::id self = std::this_thread::get_id();
    k.timers.erase(std::remove_if(k.timers.begin(), k.timers.end(), [&](const Timer& t) { return t.owner == self; }),
                   k.timers.end());
  }
};

void watchTimerOwnerExit() {
  thread_local TimerOwnerGuard guard;
  (void)guard;
}

// A thread that ends while it owns mutexes abandons them: the next waiter gets them with
// kWaitAbandoned. The machine-wide lock goes too, with its marker left at '1' for other processes.
struct MutexOwnerGuard {
  MutexOwnerGuard() {}
  ~MutexOwnerGuard() {
    KernelState& k = kernel();
    std::lock_guard<std::mutex> lock(k.lock);
    std::thread::id self = std::this_thread::get_id();
    for (const std::weak_ptr<KernelObject>& weak : k.mutexes) {
      std::shared_ptr<KernelObject> m = weak.lock();
      if (!m || !m->owned || m->owner != self) continue;
      m->owned = false;
      m->recursion = 0;
      m->abandoned = true;
      if (m->lockFile >= 0) ::flock(m->lockFile, LOCK_UN);
    }
    k.changed.notify_all();
  }
};

void watchMutexOwnerExit() {
  thread_local MutexOwnerGuard guard;
  (void)guard;
}

std::string mutexLockFileName(const std::string& name) {
  std::string file = "quor-mutex-";
  for (char c : name) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    file += plain ? c : '_';
  }
  return file + ".lock";
}

// Whether an open folder or file is the user's own and open to no one else (the folder) or not
// writable by anyone else (the file).
bool ownedAlone(int fd, bool folder) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) return false;
  if (folder) return S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0;
  return S_ISREG(st.st_mode) && (st.st_mode & 022) == 0;
}

// The user's lock folder, opened; -1 with the last error set when it cannot be had safely.
int openLockFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base != nullptr && *base != '\0' ? base : "/tmp";
  folder += "/quor-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    os::SetLastError(errno == EACCES || errno == EPERM ? os::kErrorAccessDenied : os::kErrorFileNotFound);
    return -1;
  }
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 || !ownedAlone(fd, true)) {
    if (fd >= 0) ::close(fd);
    os::SetLastError(os::kErrorAccessDenied);
    return -1;
  }
  return fd;
}

// The machine-wide lock file of a named mutex, opened for reading and writing; -1 with the last
// error set when it cannot be had safely.
int openLockFile(const std::string& name) {
  int folder = openLockFolder();
  if (folder < 0) return -1;
  int fd = ::openat(folder, mutexLockFileName(name).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int error = errno;
  ::close(folder);
  if (fd >= 0 && ownedAlone(fd, false)) return fd;
  if (fd >= 0) ::close(fd);
  os::SetLastError(fd >= 0 || error == EACCES || error == EPERM || error == ELOOP ? os::kErrorAccessDenied
                                                                                  : os::kErrorFileNotFound);
  return -1;
}

// Takes the machine-wide lock within milliseconds of real time (kInfinite: until it is free).
bool lockFileWithin(int fd, uint32_t milliseconds) {
  if (milliseconds == os::kInfinite) {
    while (::flock(fd, LOCK_EX) != 0) {
      if (errno != EINTR) return false;
    }
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The marker of the machine-wide lock: '1' while an owner holds it.
bool markLockFile(int fd, char value) { return ::pwrite(fd, &value, 1, 0) == 1; }
bool lockFileMarked(int fd) {
  char value = 0;
  return ::pread(fd, &value, 1, 0) == 1 && value == '1';
}

// Runs the calling thread's earliest timer that is due by limit, if any; with the virtual clock
// the clock first moves to the timer's due time. Returns false when none was due.
bool runOneDueTimer(uint64_t limit, bool moveVirtualClock) {
  KernelState& k = kernel();
  std::unique_lock<std::mutex> lock(k.lock);
  std::thread::id self = std::this_thread::get_id();
  Timer* next = nullptr;
  for (Timer& t : k.timers) {
    if (t.owner == self && t.due <= limit && (!next || t.due < next->due)) next = &t;
  }
  if (!next) return false;
  uintptr_t id = next->id;
  if (moveVirtualClock) {
    // The advance may let go of the lock: find the timer again afterwards.
    advanceVirtualTo(lock, k, next->due);
    next = nullptr;
    for (Timer& t : k.timers) {
      if (t.owner == self && t.id == id) next = &t;
    }
    if (!next) return true;
  }
  // A thread timer keeps firing every elapse from the time it was dispatched until it is killed.
  next->due = nowLocked(k) + next->elapse;
  os::TimerProc callback = next->callback;
  lock.unlock();
  if (callback) callback(nullptr, kWmTimer, id, os::GetTickCount());
  return true;
}

// Waits until the mutex has no owner in this process (the clock rules of the other waits apply),
// makes the calling thread its owner, then takes the machine-wide lock of a named mutex in the
// time that is left (real time: other processes do not follow this one's virtual clock).
uint32_t waitForMutex(std::unique_lock<std::mutex>& lock, KernelState& k, const std::shared_ptr<KernelObject>& object,
                      uint32_t milliseconds) {
  KernelObject& o = *object;
  if (hostInternal::faultHit(osTest::Call::MutexWait)) {
    os::SetLastError(os::kErrorInvalidHandle);
    return os::kWaitFailed;
  }
  std::thread::id self = std::this_thread::get_id();
  if (o.owned && o.owner == self) {
    ++o.recursion;
    return os::kWaitObject0;
  }
  auto start = std::chrono::steady_clock::now();
  if (o.owned) {
    if (milliseconds == 0) return os::kWaitTimeout;
    BlockedWait blocked(k, o);
    if (milliseconds == os::kInfinite) {
      k.changed.wait(lock, [&] { return !o.owned; });
    } else if (!k.virtualClock) {
      k.changed.wait_until(lock, start + std::chrono::milliseconds(milliseconds), [&] { return !o.owned; });
    } else {
      uint64_t virtualDeadline = k.virtualNow + milliseconds;
      auto slice = std::chrono::milliseconds(std::min<uint32_t>(milliseconds, k.waitSlice));
      k.changed.wait_for(lock, slice, [&] { return !o.owned || k.virtualNow >= virtualDeadline; });
      if (o.owned) {
        blocked.release();
        advanceVirtualTo(lock, k, virtualDeadline);
      }
    }
    if (o.owned) return os::kWaitTimeout;
  }
  o.owned = true;
  o.owner = self;
  o.recursion = 1;
  bool abandoned = o.abandoned;
  o.abandoned = false;
  if (o.lockFile >= 0) {
    uint32_t left = milliseconds;
    if (milliseconds != os::kInfinite) {
      auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      left = spent.count() >= milliseconds ? 0 : milliseconds - static_cast<uint32_t>(spent.count());
    }
    // The other threads of this process wait on the in-process owner meanwhile.
    int fd = o.lockFile;
    lock.unlock();
    bool locked = lockFileWithin(fd, left);
    if (locked) {
      abandoned = lockFileMarked(fd) || abandoned;
      markLockFile(fd, '1');
    }
    lock.lock();
    if (!locked) {
      o.owned = false;
      o.recursion = 0;
      o.abandoned = abandoned;
      k.changed.notify_all();
      return os::kWaitTimeout;
    }
  }
  if (hostInternal::faultHit(osTest::Call::MutexAbandoned)) abandoned = true;
  watchMutexOwnerExit();
  return abandoned ? os::kWaitAbandoned : os::kWaitObject0;
}

}  // namespace

namespace hostInternal {

uint64_t nowMilliseconds() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  return nowLocked(k);
}

void resetKernel() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  k.attachments.clear();
  k.openedPaths.clear();
  k.virtualClock = false;
  k.slept = 0;
  k.waitSlice = defaultWaitSlice();
  k.timers.clear();
  k.changed.notify_all();
}

}  // namespace hostInternal

namespace os {

// ---- Devices ----------------------------------------------------------------------------------

Handle CreateFileA(const char* path, uint32_t, uint32_t, void*, uint32_t, uint32_t, Handle) {
  if (!path) {
    SetLastError(kErrorInvalidParameter);
    return kInvalidHandleValue;
  }
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  k.openedPaths.emplace_back(path);
  for (const Attachment& a : k.attachments) {
    if (!hostInternal::equalsNoCase(a.path, path)) continue;
    if (hostInternal::faultHit(osTest::Call::DeviceOpen)) break;
    auto device = std::make_shared<KernelObject>(Kind::Device);
    device->path = a.path;
    ++k.openDevices;
    SetLastError(kErrorSuccess);
    return addHandle(k, device);
  }
  SetLastError(kErrorFileNotFound);
  return kInvalidHandleValue;
}

Bool DeviceIoControl(Handle device, uint32_t code, void* inBuffer, uint32_t inSize, void* outBuffer, uint32_t outSize,
                     uint32_t* bytesReturned, void*) {
  std::shared_ptr<osTest::DeviceHandler> handler;
  {
    KernelState& k = kernel();
    std::lock_guard<std::mutex> lock(k.lock);
    std::shared_ptr<KernelObject> object = findHandle(k, device);
    if (!object || object->kind != Kind::Device) {
      SetLastError(kErrorInvalidHandle);
      return 0;
    }
    if (!bytesReturned) {
      SetLastError(kErrorInvalidParameter);
      return 0;
    }
    // The handler of the path as it is attached now: a detached device is gone for open handles too.
    for (const Attachment& a : k.attachments) {
      if (hostInternal::equalsNoCase(a.path, object->path)) handler = a.handler;
    }
    if (!handler) {
      SetLastError(kErrorDeviceNotConnected);
      return 0;
    }
    if (hostInternal::faultHit(osTest::Call::DeviceRequest)) {
      *bytesReturned = 0;
      SetLastError(kErrorGenFailure);
      return 0;
    }
  }
  *bytesReturned = 0;
  uint32_t previousError = GetLastError();
  SetLastError(kErrorSuccess);
  bool ok = (*handler)(code, inBuffer, inSize, outBuffer, outSize, bytesReturned);
  if (ok) {
    SetLastError(previousError);
    return 1;
  }
  if (GetLastError() == kErrorSuccess) SetLastError(kErrorGenFailure);
  return 0;
}

Bool CloseHandle(Handle handle) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  auto it = k.handles.find(reinterpret_cast<uintptr_t>(handle));
  if (it == k.handles.end()) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  std::shared_ptr<KernelObject> object = it->second;
  k.handles.erase(it);
  if (object->kind == Kind::Device) --k.openDevices;
  // A named event lives as long as a handle names it; the next creation then makes a new one.
  if (--object->handles == 0 && object->kind == Kind::Event && !object->name.empty()) {
    auto named = k.namedEvents.find(object->name);
    if (named != k.namedEvents.end() && named->second == object) k.namedEvents.erase(named);
  }
  // A named mutex likewise; its machine-wide lock goes with the object (which a waiter may hold).
  if (object->handles == 0 && object->kind == Kind::Mutex && !object->name.empty()) {
    auto named = k.namedMutexes.find(object->name);
    if (named != k.namedMutexes.end() && named->second == object) k.namedMutexes.erase(named);
  }
  return 1;
}

// ---- Events -----------------------------------------------------------------------------------

Handle CreateEventA(void*, Bool manualReset, Bool initialState, const char* name) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  if (hostInternal::faultHit(osTest::Call::CreateEvent)) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (name && *name) {
    auto named = k.namedEvents.find(name);
    if (named != k.namedEvents.end()) {
      SetLastError(kErrorAlreadyExists);
      return addHandle(k, named->second);
    }
  }
  auto event = std::make_shared<KernelObject>(Kind::Event);
  event->manualReset = manualReset != 0;
  event->signalled = initialState != 0;
  if (name && *name) {
    event->name = name;
    k.namedEvents.emplace(event->name, event);
  }
  SetLastError(kErrorSuccess);
  return addHandle(k, event);
}

namespace {

// SetEvent and ResetEvent: the event's new state, under the kernel lock. A handle that is no event,
// and a switched-on fault, fail as Windows fails a closed handle.
Bool setEventState(Handle handle, bool signalled, osTest::Call call) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::shared_ptr<KernelObject> event = findHandle(k, handle);
  if (!event || event->kind != Kind::Event || hostInternal::faultHit(call)) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  event->signalled = signalled;
  if (signalled) k.changed.notify_all();
  return 1;
}

}  // namespace

Bool SetEvent(Handle handle) { return setEventState(handle, true, osTest::Call::SetEvent); }

Bool ResetEvent(Handle handle) { return setEventState(handle, false, osTest::Call::ResetEvent); }

// ---- Mutexes ----------------------------------------------------------------------------------

Handle CreateMutexA(void*, Bool initialOwner, const char* name) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  bool named = name != nullptr && *name != '\0';
  if (named) {
    auto existing = k.namedMutexes.find(name);
    if (existing != k.namedMutexes.end()) {
      SetLastError(kErrorAlreadyExists);
      return addHandle(k, existing->second);
    }
  }
  auto mutex = std::make_shared<KernelObject>(Kind::Mutex);
  if (named) {
    mutex->name = name;
    if (hostInternal::faultHit(osTest::Call::CreateMutex)) {
      SetLastError(kErrorAccessDenied);
      return nullptr;
    }
    int fd = openLockFile(mutex->name);
    if (fd < 0) return nullptr;
    mutex->lockFile = fd;
    k.namedMutexes.emplace(mutex->name, mutex);
  }
  k.mutexes.erase(std::remove_if(k.mutexes.begin(), k.mutexes.end(),
                                 [](const std::weak_ptr<KernelObject>& m) { return m.expired(); }),
                  k.mutexes.end());
  k.mutexes.push_back(mutex);
  Handle handle = addHandle(k, mutex);
  if (initialOwner != 0) {
    // Only when the machine-wide lock is free at once: the mutex is new to this process, not to
    // every other one.
    if (mutex->lockFile < 0 || ::flock(mutex->lockFile, LOCK_EX | LOCK_NB) == 0) {
      if (mutex->lockFile >= 0) markLockFile(mutex->lockFile, '1');
      mutex->owned = true;
      mutex->owner = std::this_thread::get_id();
      mutex->recursion = 1;
      watchMutexOwnerExit();
    }
  }
  SetLastError(kErrorSuccess);
  return handle;
}

Bool ReleaseMutex(Handle handle) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::shared_ptr<KernelObject> mutex = findHandle(k, handle);
  if (!mutex || mutex->kind != Kind::Mutex) {
    SetLastError(kErrorInvalidHandle);
    return 0;
  }
  if (!mutex->owned || mutex->owner != std::this_thread::get_id()) {
    SetLastError(kErrorNotOwner);
    return 0;
  }
  if (--mutex->recursion == 0) {
    if (mutex->lockFile >= 0) {
      markLockFile(mutex->lockFile, '0');
      ::flock(mutex->lockFile, LOCK_UN);
    }
    mutex->owned = false;
    k.changed.notify_all();
  }
  return 1;
}

uint32_t WaitForSingleObject(Handle handle, uint32_t milliseconds) {
  KernelState& k = kernel();
  std::unique_lock<std::mutex> lock(k.lock);
  std::shared_ptr<KernelObject> object = findHandle(k, handle);
  if (!object || object->kind == Kind::Device) {
    SetLastError(kErrorInvalidHandle);
    return kWaitFailed;
  }
  if (object->kind == Kind::Mutex) return waitForMutex(lock, k, object, milliseconds);
  KernelObject& o = *object;
  if (isSignalled(o)) return satisfyWait(o);
  if (milliseconds == 0) return kWaitTimeout;
  BlockedWait blocked(k, o);
  if (milliseconds == kInfinite) {
    k.changed.wait(lock, [&] { return isSignalled(o); });
    return satisfyWait(o);
  }
  if (!k.virtualClock) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    if (k.changed.wait_until(lock, deadline, [&] { return isSignalled(o); })) return satisfyWait(o);
    return kWaitTimeout;
  }
  // Virtual clock: give the object a short real slice to become signalled (another thread may be
  // about to set it), then let the whole time-out pass on the virtual clock at once.
  uint64_t virtualDeadline = k.virtualNow + milliseconds;
  auto slice = std::chrono::milliseconds(std::min<uint32_t>(milliseconds, k.waitSlice));
  k.changed.wait_for(lock, slice, [&] { return isSignalled(o) || k.virtualNow >= virtualDeadline; });
  if (isSignalled(o)) return satisfyWait(o);
  blocked.release();
  advanceVirtualTo(lock, k, virtualDeadline);
  return kWaitTimeout;
}

// ---- Threads ----------------------------------------------------------------------------------

Handle CreateThread(void*, size_t, ThreadStartRoutine start, void* parameter, uint32_t flags, uint32_t* threadId) {
  if (!start || flags != 0) {
    SetLastError(kErrorInvalidParameter);
    return nullptr;
  }
  KernelState& k = kernel();
  std::unique_lock<std::mutex> lock(k.lock);
  if (hostInternal::faultHit(osTest::Call::CreateThread)) {
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  auto thread = std::make_shared<KernelObject>(Kind::Thread);
  uint32_t id = k.nextThreadId++;
  Handle handle = addHandle(k, thread);
  lock.unlock();
  try {
    std::thread([thread, start, parameter] {
      uint32_t exitCode = start(parameter);
      KernelState& state = kernel();
      std::lock_guard<std::mutex> done(state.lock);
      thread->ended = true;
      thread->exitCode = exitCode;
      state.changed.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    lock.lock();
    k.handles.erase(reinterpret_cast<uintptr_t>(handle));
    SetLastError(kErrorNotEnoughMemory);
    return nullptr;
  }
  if (threadId) *threadId = id;
  return handle;
}

// ---- Time -------------------------------------------------------------------------------------

void Sleep(uint32_t milliseconds) {
  KernelState& k = kernel();
  std::unique_lock<std::mutex> lock(k.lock);
  if (!k.virtualClock) {
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return;
  }
  k.slept += milliseconds;
  advanceVirtualTo(lock, k, k.virtualNow + milliseconds);
  lock.unlock();
  std::this_thread::yield();
}

uint32_t GetTickCount() { return static_cast<uint32_t>(hostInternal::nowMilliseconds()); }

// ---- Timers -----------------------------------------------------------------------------------

uintptr_t SetTimer(void* window, uintptr_t timerId, unsigned int elapse, TimerProc callback) {
  if (window) {
    SetLastError(kErrorInvalidWindowHandle);
    return 0;
  }
  watchTimerOwnerExit();
  elapse = std::min(std::max(elapse, kUserTimerMinimum), kUserTimerMaximum);
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::thread::id self = std::this_thread::get_id();
  uint64_t due = nowLocked(k) + elapse;
  // With no window, an id of one of this thread's timers replaces that timer; any other id is
  // ignored and a new one made.
  for (Timer& t : k.timers) {
    if (timerId != 0 && t.id == timerId && t.owner == self) {
      t.elapse = elapse;
      t.due = due;
      t.callback = callback;
      return t.id;
    }
  }
  uintptr_t id = k.nextTimerId++;
  k.timers.push_back(Timer{id, self, elapse, due, callback});
  return id;
}

Bool KillTimer(void* window, uintptr_t timerId) {
  if (window) {
    SetLastError(kErrorInvalidWindowHandle);
    return 0;
  }
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::thread::id self = std::this_thread::get_id();
  for (auto it = k.timers.begin(); it != k.timers.end(); ++it) {
    if (it->id == timerId && it->owner == self) {
      k.timers.erase(it);
      return 1;
    }
  }
  SetLastError(kErrorInvalidParameter);
  return 0;
}

void PumpMessages(uint32_t milliseconds) {
  KernelState& k = kernel();
  std::unique_lock<std::mutex> clockLock(k.lock);
  bool virtualClock = k.virtualClock;
  uint64_t start = nowLocked(k);
  clockLock.unlock();
  if (virtualClock) {
    uint64_t end = start + milliseconds;
    while (runOneDueTimer(end, true)) {
    }
    std::unique_lock<std::mutex> lock(k.lock);
    advanceVirtualTo(lock, k, end);
    return;
  }
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    while (runOneDueTimer(hostInternal::nowMilliseconds(), false)) {
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= end) return;
    // Sleep until the next own timer is due or the time is up, whichever comes first.
    auto wake = end;
    {
      std::lock_guard<std::mutex> lock(k.lock);
      std::thread::id self = std::this_thread::get_id();
      uint64_t nowMs = realNow();
      for (const Timer& t : k.timers) {
        if (t.owner != self) continue;
        auto due = now + std::chrono::milliseconds(t.due > nowMs ? t.due - nowMs : 0);
        wake = std::min(wake, due);
      }
    }
    std::this_thread::sleep_until(wake);
  }
}

}  // namespace os

#ifdef QUOR_HOST_TEST_CONTROLS
namespace osTest {

void attachDevice(const std::string& path, DeviceHandler handler) {
  KernelState& k = kernel();
  auto shared = std::make_shared<DeviceHandler>(std::move(handler));
  std::lock_guard<std::mutex> lock(k.lock);
  for (Attachment& a : k.attachments) {
    if (hostInternal::equalsNoCase(a.path, path)) {
      a.handler = shared;
      return;
    }
  }
  k.attachments.push_back(Attachment{path, shared});
}

void detachDevice(const std::string& path) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  k.attachments.erase(std::remove_if(k.attachments.begin(), k.attachments.end(),
                                     [&](const Attachment& a) { return hostInternal::equalsNoCase(a.path, path); }),
                      k.attachments.end());
}

void detachAllDevices() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  k.attachments.clear();
}

std::vector<std::string> takeOpenedPaths() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::vector<std::string> paths;
  paths.swap(k.openedPaths);
  return paths;
}

int openDeviceHandles() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  return k.openDevices;
}

void useVirtualClock(bool on) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  if (on && !k.virtualClock) {
    // The virtual clock continues from the real one, so timers armed before keep their due times.
    k.virtualNow = realNow();
    k.slept = 0;
  }
  k.virtualClock = on;
  k.changed.notify_all();
}

void advanceClock(uint32_t milliseconds) {
  KernelState& k = kernel();
  std::unique_lock<std::mutex> lock(k.lock);
  advanceVirtualTo(lock, k, k.virtualNow + milliseconds);
}

uint32_t sleptMilliseconds() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  return static_cast<uint32_t>(k.slept);
}

void setVirtualWaitSlice(uint32_t milliseconds) {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  k.waitSlice = milliseconds;
}

int armedTimers() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  std::thread::id self = std::this_thread::get_id();
  return static_cast<int>(std::count_if(k.timers.begin(), k.timers.end(), [&](const Timer& t) { return t.owner == self; }));
}

int armedTimersOfAllThreads() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  return static_cast<int>(k.timers.size());
}

int openKernelHandles() {
  KernelState& k = kernel();
  std::lock_guard<std::mutex> lock(k.lock);
  return static_cast<int>(k.handles.size());
}

}  // namespace osTest
#endif  // QUOR_HOST_TEST_CONTROLS
