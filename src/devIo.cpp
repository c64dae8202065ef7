#include "src/devIo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "Shared/datedList.h"
#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "Shared/simulatorModule.h"
#include "platform/os.h"
#include "src/quorLimits.h"

namespace {

// IoctlCacheEntry: one cached answer. The key record has the same layout with only the request's
// own fields filled (code, input, input size, device path).
namespace CacheEntry {
constexpr uint32_t code = 0;
constexpr uint32_t input = 4;
constexpr uint32_t DataSize = 1224;
constexpr uint32_t inputSize = 1228;
constexpr uint32_t devicePath = 1232;
constexpr uint32_t DevicePathSize = 28;
constexpr uint32_t output = 1260;
constexpr uint32_t outputSize = 2484;
constexpr uint32_t bytesReturned = 2488;
constexpr uint32_t Size = 2492;
// The request's whole identity: code, input, input size and device path.
constexpr uint32_t KeyFieldsSize = output;
}  // namespace CacheEntry

constexpr uint32_t kCacheOverhead = 16;
constexpr uint32_t kCacheMaxAgeMs = kResponseLifetimeMs;
// Every distinct read of one cycle over the largest topology the driver limits allow, so that a
// cycle never pushes out an answer it will ask for again.
constexpr uint32_t kCacheCapacity = QuorLimit::kDistinctReads;
constexpr int32_t kLastChannel = 20;
// Larger inputs (none the library sends) are not kept in the read context.
constexpr uint32_t kKeptInputMax = 2048;

typedef void(OS_WINAPI* IsmInitFn)(void);
typedef void(OS_WINAPI* IsmExitFn)(void);
typedef os::Bool(OS_WINAPI* DeviceIoControlSimFn)(os::Handle device, uint32_t code, void* inBuffer, uint32_t inSize,
                                                 void* outBuffer, uint32_t outSize, uint32_t* bytesReturned,
                                                 void* overlapped);

volatile long g_refCount = 0;

os::Module g_simModule = nullptr;
bool g_isSimulator = false;
IsmInitFn g_ismInit = nullptr;
IsmExitFn g_ismExit = nullptr;
DeviceIoControlSimFn g_deviceIoControlSim = nullptr;

// Kept for the life of the process, across teardowns: once the driver's port is known it stays.
std::atomic<int32_t> g_currentChannel{0};
std::atomic<bool> g_channelFound{false};

// The lock guards the list only; it is never held while a driver is called.
std::mutex g_cacheLock;
DatedList* g_cache = nullptr;
os::Handle g_clearEvent = nullptr;

void createCache() {
  g_cache = new (std::nothrow) DatedList();
  g_clearEvent = os::CreateEventA(nullptr, 0, 0, kCacheClearEventName);
  // An event that already existed keeps whatever state its last user left; start clean.
  if (g_clearEvent != nullptr) os::ResetEvent(g_clearEvent);
}

void releaseCache() {
  // What any thread's context kept came from the state being released.
  ReadContext::releaseAll();
  {
    std::lock_guard<std::mutex> lock(g_cacheLock);
    if (g_cache != nullptr) {
      g_cache->clear();
      delete g_cache;
      g_cache = nullptr;
    }
  }
  if (g_clearEvent != nullptr) {
    os::CloseHandle(g_clearEvent);
    g_clearEvent = nullptr;
  }
}

void loadSimulator() {
  // From the folder that holds this library only.
  char path[520];
  if (!simulatorModulePath(reinterpret_cast<const void*>(&requestHash), "", path, sizeof(path))) return;
  os::Module module = os::LoadLibraryA(path);
  if (module == nullptr) return;

  void* init = os::GetProcAddress(module, "ismInit");
  void* exitFn = os::GetProcAddress(module, "ismExit");
  void* request = os::GetProcAddress(module, "deviceIoControlSim");
  const char* missing = init == nullptr ? "ismInit" : exitFn == nullptr ? "ismExit" : request == nullptr ? "deviceIoControlSim" : nullptr;
  if (missing != nullptr) {
    // Half a simulator is no simulator: the kernel path stays, and nothing of the module is called.
    QLOG(WARNING, "Simulator module lacks %s, not used", missing);
    os::FreeLibrary(module);
    return;
  }
  QLOG(INFO, "Starting simulator use");
  g_simModule = module;
  g_ismInit = reinterpret_cast<IsmInitFn>(init);
  g_ismExit = reinterpret_cast<IsmExitFn>(exitFn);
  g_deviceIoControlSim = reinterpret_cast<DeviceIoControlSimFn>(request);
  g_ismInit();
  g_isSimulator = true;
}

void unloadSimulator() {
  if (!g_isSimulator) return;
  QLOG(INFO, "Stopping simulator use");
  g_ismExit();
  os::FreeLibrary(g_simModule);
  g_simModule = nullptr;
  g_isSimulator = false;
  g_ismInit = nullptr;
  g_ismExit = nullptr;
  g_deviceIoControlSim = nullptr;
}

// Closes the attempt's device handle however the attempt ends, an exception included.
class DeviceHandle {
 public:
  explicit DeviceHandle(os::Handle handle) : m_handle(handle) {}
  ~DeviceHandle() {
    if (m_handle != nullptr && m_handle != os::kInvalidHandleValue) os::CloseHandle(m_handle);
  }
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;
  os::Handle get() const { return m_handle; }
  bool valid() const { return m_handle != os::kInvalidHandleValue; }

 private:
  os::Handle m_handle;
};

struct Request {
  uint32_t code;
  void* inBuf;
  uint32_t inSize;
  void* outBuf;
  uint32_t outSize;
  uint32_t* bytesReturned;
  void* overlapped;
  bool clearCache;
  const char* devicePath;
};

uint32_t boundedCopy(uint32_t wanted, uint32_t limit) { return wanted < limit ? wanted : limit; }

// requestHash in pieces. A zero byte only multiplies the running value by 16807, so a run of n
// zeros is one multiplication by 16807^n: the key record is mostly zeros, and its fixed empty
// stretches are never read at all.
class KeyHash {
 public:
  explicit KeyHash(int8_t first) : m_h(static_cast<uint32_t>(static_cast<int32_t>(first))) {}

  void bytes(const uint8_t* p, uint32_t length) {
    uint32_t i = 0;
    while (i < length) {
      if (p[i] != 0) {
        m_h = m_h * kFactor + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(p[i])));
        ++i;
        continue;
      }
      uint32_t end = i + 1;
      while (end < length && p[end] == 0 && (end & 3u) != 0) ++end;
      for (uint32_t word; end + 4 <= length; end += 4) {
        std::memcpy(&word, p + end, 4);
        if (word != 0) break;
      }
      while (end < length && p[end] == 0) ++end;
      zeros(end - i);
      i = end;
    }
  }

  void zeros(uint32_t count) {
    uint32_t factor = 1, base = kFactor;
    for (; count != 0; count >>= 1, base *= base) {
      if ((count & 1u) != 0) factor *= base;
    }
    m_h *= factor;
  }

  void word(uint32_t value) {
    uint8_t b[4];
    le::put32(b, 0, value);
    bytes(b, sizeof(b));
  }

  uint32_t value() const { return m_h % 0xFFFFFFFFu; }

 private:
  static constexpr uint32_t kFactor = 16807u;
  uint32_t m_h;
};

// requestHash of the key record fillKeyFields would build, without building it.
uint32_t keyHash(uint32_t code, const void* input, uint32_t inSize, const char* devicePath) {
  const uint32_t inCopy = input != nullptr ? boundedCopy(inSize, CacheEntry::DataSize) : 0;
  const uint32_t pathLength =
      devicePath != nullptr ? boundedCopy(static_cast<uint32_t>(std::strlen(devicePath)), CacheEntry::DevicePathSize - 1)
                            : 0;
  KeyHash h(static_cast<int8_t>(code & 0xFFu));
  h.word(code);
  h.bytes(static_cast<const uint8_t*>(input), inCopy);
  h.zeros(CacheEntry::DataSize - inCopy);
  h.word(inSize);
  h.bytes(reinterpret_cast<const uint8_t*>(devicePath), pathLength);
  h.zeros(CacheEntry::Size - CacheEntry::devicePath - pathLength);
  return h.value();
}

// Whether a stored entry answers exactly this request: the whole key, compared field by field
// against the entry in place (the bytes after each field are zero in a key record).
bool sameKey(const uint8_t* entry, const Request& request) {
  if (le::get32(entry, CacheEntry::code) != request.code) return false;
  if (le::get32(entry, CacheEntry::inputSize) != request.inSize) return false;
  const uint32_t inCopy = request.inBuf != nullptr ? boundedCopy(request.inSize, CacheEntry::DataSize) : 0;
  // With equal input sizes the bytes after the input are zero in both.
  if (inCopy != 0 && std::memcmp(entry + CacheEntry::input, request.inBuf, inCopy) != 0) return false;
  char path[CacheEntry::DevicePathSize] = {};
  if (request.devicePath != nullptr) {
    std::memcpy(path, request.devicePath,
                boundedCopy(static_cast<uint32_t>(std::strlen(request.devicePath)), CacheEntry::DevicePathSize - 1));
  }
  return std::memcmp(entry + CacheEntry::devicePath, path, CacheEntry::DevicePathSize) == 0;
}

void fillKeyFields(uint8_t* record, const Request& request, const void* input) {
  le::put32(record, CacheEntry::code, request.code);
  if (input != nullptr) {
    std::memcpy(record + CacheEntry::input, input, boundedCopy(request.inSize, CacheEntry::DataSize));
  }
  le::put32(record, CacheEntry::inputSize, request.inSize);
  if (request.devicePath != nullptr) {
    const uint32_t length = boundedCopy(static_cast<uint32_t>(std::strlen(request.devicePath)),
                                        CacheEntry::DevicePathSize - 1);
    std::memcpy(record + CacheEntry::devicePath, request.devicePath, length);
  }
}

// What lookup learned, for the store that follows a successful attempt.
struct CacheTicket {
  bool cacheable = false;
  uint32_t key = 0;
};

// The lookup half of the cache. True when the caller's buffers were filled from a fresh answer;
// *stamp is then the clock at which the driver gave it.
bool lookUp(const Request& request, CacheTicket* ticket, uint32_t key, uint32_t* stamp) {
  if (g_cache == nullptr) return false;
  const size_t pathLength = request.devicePath != nullptr ? std::strlen(request.devicePath) : 0;
  const uint64_t total = uint64_t(request.inSize) + request.outSize + kCacheOverhead + pathLength;
  if (total > CacheEntry::Size) {
    QLOG(ASSERT, "size of incoming data is %d larger than allowed, skipping cache",
         static_cast<int>(total - CacheEntry::Size));
    return false;
  }
  ticket->key = key;
  // A path that does not fit its field could not be told apart from another with the same start.
  ticket->cacheable = pathLength < CacheEntry::DevicePathSize;

  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (g_cache == nullptr) return false;
  if (request.clearCache) {
    g_cache->clear();
    if (g_clearEvent != nullptr) os::SetEvent(g_clearEvent);
    QLOG(WARNING, "Cache clear event set!");
    return false;
  }
  if (!ticket->cacheable || ReadContext::freshReads()) return false;
  // A size query tells whether the entry is there and fresh; the entry is then read in place.
  uint32_t size = 0;
  if (g_cache->get(ticket->key, nullptr, &size, kCacheMaxAgeMs) != 0) return false;
  const DatedList::Entry* found = g_cache->find(ticket->key);
  if (size != CacheEntry::Size || found == nullptr || found->data == nullptr) return false;
  if (!ReadContext::acceptsAnswerOf(found->stamp)) return false;
  const uint8_t* entry = static_cast<const uint8_t*>(found->data);

  const uint32_t bytesReturned = le::get32(entry, CacheEntry::bytesReturned);
  if (bytesReturned > request.outSize) {
    QLOG(ASSERT, "Bytes returned boundary check failed");
    return false;
  }
  // Beyond the code and the input, the sizes and the path take part too: a key shared by two
  // different requests must never hand one the other's answer.
  if (!sameKey(entry, request)) {
    QLOG(WARNING, "CACHE MISS");
    return false;
  }

  // Input first, then output: with one shared buffer the caller ends up with the driver's answer.
  if (request.inBuf != nullptr) {
    const uint32_t inCopy =
        boundedCopy(boundedCopy(le::get32(entry, CacheEntry::inputSize), request.inSize), CacheEntry::DataSize);
    std::memcpy(request.inBuf, entry + CacheEntry::input, inCopy);
    std::memset(static_cast<uint8_t*>(request.inBuf) + inCopy, 0, request.inSize - inCopy);
  }
  if (request.outBuf != nullptr) {
    const uint32_t outCopy =
        boundedCopy(boundedCopy(le::get32(entry, CacheEntry::outputSize), request.outSize), CacheEntry::DataSize);
    std::memcpy(request.outBuf, entry + CacheEntry::output, outCopy);
    std::memset(static_cast<uint8_t*>(request.outBuf) + outCopy, 0, request.outSize - outCopy);
  }
  *request.bytesReturned = bytesReturned;
  *stamp = found->stamp;
  return true;
}

// The store half: keeps a successful answer together with the input as it was before the call.
// generation is the write generation at which the request was sent: an answer that a change
// overtook on its way is not stored.
void store(const Request& request, const CacheTicket& ticket, const void* inputCopy, uint32_t generation) {
  if (g_cache == nullptr || request.clearCache || !ticket.cacheable) return;
  if (request.inSize > CacheEntry::DataSize || request.outSize > CacheEntry::DataSize ||
      *request.bytesReturned > request.outSize) {
    QLOG(ASSERT, "Update list boundary check failed, data not added");
    return;
  }
  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (g_cache == nullptr || ReadContext::writeGeneration() != generation) return;
  // A full cache makes room for a new request by letting go of the answer stored longest ago.
  if (g_cache->count() >= kCacheCapacity && g_cache->find(ticket.key) == nullptr) {
    const DatedList::Entry* oldest = g_cache->oldest();
    if (oldest != nullptr) g_cache->remove(oldest->key);
  }
  // The entry is written straight into the list's own zeroed block, not built aside and copied.
  void* block = nullptr;
  if (g_cache->storeNewest(ticket.key, CacheEntry::Size, &block) != 0) return;
  uint8_t* entry = static_cast<uint8_t*>(block);
  fillKeyFields(entry, request, inputCopy);
  if (request.outBuf != nullptr) std::memcpy(entry + CacheEntry::output, request.outBuf, request.outSize);
  le::put32(entry, CacheEntry::outputSize, request.outSize);
  le::put32(entry, CacheEntry::bytesReturned, *request.bytesReturned);
}

// After a state-changing request was answered: a second write generation, and what reads stored
// while it was on its way goes (they may show the driver before the change). The first clear,
// before it was sent, is the one that is logged and signalled.
void settleWrite() {
  ReadContext::noteWrite();
  std::lock_guard<std::mutex> lock(g_cacheLock);
  if (g_cache != nullptr) g_cache->clear();
}

// One attempt: open (unless the simulator answers), send, close. True when the request succeeded.
bool attempt(const Request& request, void* inputCopy) {
  os::Handle handle = nullptr;
  char portPath[32];
  if (!g_isSimulator) {
    const char* path = request.devicePath;
    if (path == nullptr) {
      std::snprintf(portPath, sizeof(portPath), "\\\\.\\Scsi%d:", static_cast<int>(g_currentChannel.load()));
      path = portPath;
    }
    QLOG(INFO, "Trying %s", path);
    handle = os::CreateFileA(path, os::kGenericRead | os::kGenericWrite, os::kFileShareRead | os::kFileShareWrite,
                             nullptr, os::kOpenExisting, 0, nullptr);
  }
  DeviceHandle device(handle);
  if (!device.valid()) {
    QLOG(INFO, "Invalid port handle");
    return false;
  }

  QLOG(INFO, "IOCTL code: 0x%X", request.code);
  bool ok = false;
  if (inputCopy != nullptr) {
    std::memcpy(inputCopy, request.inBuf, request.inSize);
    if (g_isSimulator) {
      ok = g_deviceIoControlSim(nullptr, request.code, request.inBuf, request.inSize, request.outBuf, request.outSize,
                                request.bytesReturned, request.overlapped) != 0;
    } else {
      ok = os::DeviceIoControl(device.get(), request.code, request.inBuf, request.inSize, request.outBuf,
                               request.outSize, request.bytesReturned, request.overlapped) != 0;
    }
  }
  if (ok) QLOG(INFO, "IOCTL successful");
  else QLOG(INFO, "IOCTL failed");
  return ok;
}

// The port search: while no request of the process has succeeded, every failure moves on to the
// next port; once one has, that port is the driver's and a failure there is final.
uint32_t attemptLoop(const Request& request, void* inputCopy) {
  uint32_t result = 1;
  try {
    for (;;) {
      const bool ok = attempt(request, inputCopy);
      if (ok) {
        result = 0;
        g_channelFound = true;
      } else if (!g_channelFound) {
        ++g_currentChannel;
      }
      if (g_isSimulator) break;
      if (ok) {
        QLOG(INFO, "Exit - no simulator and IOCTL is successful");
        break;
      }
      if (g_channelFound) {
        QLOG(INFO, "Exit - no simulator and IOCTL failed and channel found");
        break;
      }
      if (g_currentChannel <= kLastChannel) continue;
      QLOG(WARNING, "Exit - no simulator and we have surfed all channels");
      g_currentChannel = 0;
      break;
    }
  } catch (...) {
    QLOG(ASSERT, "DevIO::DeviceIoControl threw an exception");
  }
  return result;
}

}  // namespace

DevIO::DevIO(bool noCache) {
  const long count = os::InterlockedIncrement(&g_refCount);
  QLOG(INFO, "DevIO ref count (in): %d", static_cast<int>(count));
  if (count != 1) return;
  if (!noCache) createCache();
  loadSimulator();
}

DevIO::~DevIO() {
  const long count = os::InterlockedDecrement(&g_refCount);
  QLOG(INFO, "DevIO ref count (out): %d", static_cast<int>(count));
  if (count != 0) return;
  releaseCache();
  unloadSimulator();
}

bool DevIO::isSimulator() const { return g_isSimulator; }

void DevIO::noteDriverChange() { settleWrite(); }

void DevIO::forgetKeptReads() { settleWrite(); }

uint32_t DevIO::DeviceIoControl(uint32_t code, void* inBuf, uint32_t inSize, void* outBuf, uint32_t outSize,
                                uint32_t* bytesReturned, void* overlapped, bool clearCache, const char* devicePath) {
  uint32_t localBytesReturned = 0;
  if (bytesReturned == nullptr) bytesReturned = &localBytesReturned;
  if (inBuf == nullptr) inSize = 0;
  if (outBuf == nullptr) outSize = 0;
  const Request request{code, inBuf, inSize, outBuf, outSize, bytesReturned, overlapped, clearCache, devicePath};

  if (clearCache) ReadContext::noteWrite();
  // A cache hit overwrites a shared buffer, so the input as sent is kept aside for the context.
  uint8_t sent[kKeptInputMax];
  const bool kept = ReadContext::active() && !clearCache && inSize <= sizeof(sent);
  if (kept) {
    if (ReadContext::answer(code, inBuf, inSize, outBuf, outSize, bytesReturned, devicePath)) return 0;
    if (inSize != 0) std::memcpy(sent, inBuf, inSize);
  }

  CacheTicket ticket;
  uint32_t stamp = 0;
  const uint32_t cacheKey = g_cache != nullptr ? keyHash(code, inBuf, inSize, devicePath) : 0;
  if (lookUp(request, &ticket, cacheKey, &stamp)) {
    if (kept) ReadContext::keep(code, sent, inSize, outBuf, outSize, *bytesReturned, devicePath, stamp);
    return 0;
  }

  // The answer is as old as the moment it was asked for.
  stamp = os::GetTickCount();
  const uint32_t generation = ReadContext::writeGeneration();
  void* inputCopy = QALLOC(inSize);
  const uint32_t result = attemptLoop(request, inputCopy);
  if (clearCache) settleWrite();
  if (result == 0) store(request, ticket, inputCopy, generation);
  if (result == 0 && kept) ReadContext::keep(code, inputCopy, inSize, outBuf, outSize, *bytesReturned, devicePath, stamp);
  QFREE(inputCopy);
  return result;
}

long DevIO::refCount() { return g_refCount; }

int32_t DevIO::currentChannel() { return g_currentChannel; }

bool DevIO::channelFound() { return g_channelFound; }

bool DevIO::hasCache() { return g_cache != nullptr; }

uint32_t DevIO::cacheCapacity() { return kCacheCapacity; }

uint32_t DevIO::cacheEntries() {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  return g_cache != nullptr ? g_cache->count() : 0;
}

uint32_t requestHash(const void* bytes, uint32_t length) {
  if (bytes == nullptr || length == 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  KeyHash h(static_cast<int8_t>(p[0]));
  h.bytes(p, length);
  return h.value();
}

uint32_t requestKeyHash(uint32_t code, const void* input, uint32_t inSize, const char* devicePath) {
  return keyHash(code, input, inSize, devicePath);
}
