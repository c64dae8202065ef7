#include "src/quorEvents.h"

#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>

#include "Shared/datedList.h"
#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/devList.h"
#include "src/readContext.h"
#include "src/quorDevObjs.h"

// What a worker and the killEvent calls under way share. The worker runs on its own copy of the
// record, so nothing it reads can change or go away while it runs; the handles and the list are
// closed by whoever lets go last, which is the worker itself when it outlives killEvent's wait.
struct EventWorker {
  EventRecord record;
  long holders;   // the registry entry, the worker, a createEvent waiting for the first text, and a
                  // killEvent under way
  bool killing;   // a killEvent is under way: another one finds nothing left to stop
  bool stopping;  // killEvent has let the stop through: no further text build, no further callback
  bool building;  // a text build (rescan and enumeration over the components) is under way
  bool baselineBuilt;  // the worker holds the text of the devices as createEvent left them
};

namespace {

constexpr uint32_t kStopWaitMs = 5000;
constexpr uint32_t kCycleMs = 1000;
constexpr uint32_t kHandleBytes = 4;
constexpr uint32_t kAllObjects = 0xFFFFFFFFu;
// A plug or unplug between the size query and the enumeration makes the enumeration refuse the
// buffer; the next try sees the new set.
constexpr int kEnumerationTries = 3;

// Guards the registry, every EventWorker's holders, killing, stopping and building, and s_registry
// itself.
std::mutex g_lock;
// Announces the end of a text build to a killEvent waiting for it.
std::condition_variable g_buildDone;
DatedList* s_registry = nullptr;
volatile long s_instances = 0;

// The worker block of the thread we run on, so that a killEvent from inside a callback knows it is
// stopping its own worker and must not wait for itself.
thread_local EventWorker* t_ownWorker = nullptr;

// Caller holds g_lock.
bool fetch(uint32_t id, EventRecord* record) {
  if (s_registry == nullptr) return false;
  uint32_t size = sizeof(EventRecord);
  if (s_registry->get(id, record, &size, DatedList::kNoAgeLimit) != 0) return false;
  return size == sizeof(EventRecord);
}

// Rewrites the stored record in place (same size), so that completing it can never fail.
// Caller holds g_lock.
void storeInPlace(uint32_t id, const EventRecord& record) {
  DatedList::Entry* entry = s_registry->find(id);
  if (entry != nullptr && entry->data != nullptr && entry->size == sizeof(EventRecord)) {
    std::memcpy(entry->data, &record, sizeof(EventRecord));
  }
}

void closeRecordResources(EventRecord& record) {
  if (record.stopEvent != nullptr) os::CloseHandle(record.stopEvent);
  if (record.okEvent != nullptr) os::CloseHandle(record.okEvent);
  if (record.thread != nullptr) os::CloseHandle(record.thread);
  QFREE(record.list);
  record.stopEvent = record.okEvent = record.thread = nullptr;
  record.list = nullptr;
}

// Lets go of the block; the last holder closes the event's handles and releases its list.
void release(EventWorker* worker) {
  bool last;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    last = --worker->holders == 0;
  }
  if (!last) return;
  closeRecordResources(worker->record);
  QDROP(worker);
}

// Takes the registry's hold off the block when the registry still has this worker under the id
// (an id may already name a newer event). Caller holds g_lock; returns whether it did.
bool unregisterLocked(uint32_t id, EventWorker* worker) {
  EventRecord stored;
  if (!fetch(id, &stored) || stored.worker != worker) return false;
  s_registry->remove(id);
  --worker->holders;  // never the last: the caller holds it too
  return true;
}

bool stopRequested(EventWorker* worker) {
  std::lock_guard<std::mutex> lock(g_lock);
  return worker->stopping;
}

// A worker uses the components only between these two, and never once the stop is in.
bool beginBuild(EventWorker* worker) {
  std::lock_guard<std::mutex> lock(g_lock);
  if (worker->stopping) return false;
  worker->building = true;
  return true;
}

void endBuild(EventWorker* worker) {
  std::lock_guard<std::mutex> lock(g_lock);
  worker->building = false;
  worker->baselineBuilt = true;
  g_buildDone.notify_all();
}

// The text as the driver has it now. A scan that sees a change may have mixed answers from before
// it with answers from after it, describing a set of devices that never existed; reading again,
// past everything kept before this moment, gives the settled set, so one change calls back once.
// Its own reads answer its repeated requests: each distinct request reaches the driver once.
void settledText(const EventRecord& record, char* out, uint32_t size) {
  ReadContext::readAfresh();
  std::memset(out, 0, size);
  QuorEvents::deviceListText(record, out, size);
}

// From here on the worker starts no text build and no callback; returns once a build under way has
// ended, so that the components may go even while a slow callback keeps the worker alive.
void requestStop(EventWorker* worker) {
  std::unique_lock<std::mutex> lock(g_lock);
  worker->stopping = true;
  g_buildDone.wait(lock, [&] { return !worker->building; });
}

[[noreturn]] void fatal(const char* format) {
  uint32_t code = os::GetLastError();
  uint32_t hresult = static_cast<int32_t>(code) <= 0 ? code : ((code & 0xFFFFu) | 0x80070000u);
  char text[128];
  std::snprintf(text, sizeof(text), format, hresult);
  os::MessageBoxA(nullptr, text, "Error", os::kMbOk);
  os::ExitProcess(code);
}

uint32_t OS_WINAPI eventWorker(void* parameter) {
  EventWorker* worker = static_cast<EventWorker*>(parameter);
  t_ownWorker = worker;
  const EventRecord& record = worker->record;
  const int id = static_cast<int>(record.id);

  char previous[QuorEvents::kTextSize] = {};
  char current[QuorEvents::kTextSize];
  bool stopped = !beginBuild(worker);
  if (!stopped) {
    {
      ReadContext::Scope cycle;
      ReadContext::readAfresh();
      QuorEvents::deviceListText(record, previous, sizeof(previous));
    }
    endBuild(worker);
  }

  while (!stopped && beginBuild(worker)) {
    uint32_t reason = 0;
    if ((record.flags & QuorEvent::DeviceListChanged) != 0) {
      // One read context for the cycle's rescan and enumerations, as for a public call. Nothing
      // read before the cycle answers it: a change the driver made on its own (an unplug, a
      // rebuild's end) is seen by the next cycle, not a cache's lifetime later.
      ReadContext::Scope cycle;
      ReadContext::readAfresh();
      std::memset(current, 0, sizeof(current));
      QuorEvents::deviceListText(record, current, sizeof(current));
      if (std::strcmp(current, previous) != 0) settledText(record, current, sizeof(current));
      if (std::strcmp(current, previous) != 0) {
        reason = QuorEvent::DeviceListChanged;
        std::memcpy(previous, current, sizeof(previous));
      }
    }
    endBuild(worker);
    QLOG(WARNING, "Kill OK, thread %d", id);
    if (!os::SetEvent(record.okEvent)) fatal("SetEvent failed: GetLastError returned %X\n");
    if (reason != 0 && record.callback != nullptr && !stopRequested(worker)) record.callback(record.id, reason);
    os::Sleep(kCycleMs);
    stopped = os::WaitForSingleObject(record.stopEvent, 0) == os::kWaitObject0;
    QLOG(WARNING, "Kill not OK, thread %d", id);
    if (!os::ResetEvent(record.okEvent)) fatal("ResetEvent failed: GetLastError returned %X\n");
  }

  QLOG(WARNING, "Thread %d exiting", id);
  ReadContext::releaseThread();
  t_ownWorker = nullptr;
  release(worker);
  return 0;
}

// Appends text to out (length *used) without passing the bound; false once the bound is reached.
bool append(char* out, uint32_t* used, const char* text) {
  bool room = true;
  for (; *text != '\0'; ++text) {
    if (*used + 1 >= QuorEvents::kTextSize) {
      room = false;
      break;
    }
    out[(*used)++] = *text;
  }
  out[*used] = '\0';
  return room;
}

// The enumeration of every object into a fresh block (*count handles), or null when there is none.
uint8_t* enumerateAll(QuorDevObjs* deviceObjs, uint32_t* count) {
  *count = 0;
  for (int attempt = 0; attempt < kEnumerationTries; ++attempt) {
    unsigned long size = 0;
    deviceObjs->getHandles(nullptr, &size, kAllObjects, nullptr, kAllObjects, kAllObjects);
    if (size == 0) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(QALLOC(static_cast<uint32_t>(size)));
    if (block == nullptr) return nullptr;
    uint32_t result = deviceObjs->getHandles(reinterpret_cast<void**>(block), &size, kAllObjects, nullptr,
                                             kAllObjects, kAllObjects);
    if (result == Quor::Success) {
      // The size stays the buffer's: a device that went since the size query leaves zero slots at
      // the end, which are no handles.
      const uint32_t slots = static_cast<uint32_t>(size) / kHandleBytes;
      while (*count < slots && le::get32(block, *count * kHandleBytes) != 0) ++*count;
      return block;
    }
    QFREE(block);
    if (result != Quor::BufferTooSmall) return nullptr;
  }
  return nullptr;
}

}  // namespace

QuorEvents::QuorEvents(DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables, RaidIsm* ism, Mport* mp)
    : m_handles(handles), m_deviceObjs(deviceObjs), m_tables(tables), m_ism(ism), m_mp(mp) {
  if (handles == nullptr || deviceObjs == nullptr || tables == nullptr || ism == nullptr || mp == nullptr) {
    QLOG(ASSERT, "Failed to provide valid pointers");
  }
  if (os::InterlockedIncrement(&s_instances) == 1) {
    std::lock_guard<std::mutex> lock(g_lock);
    s_registry = new (std::nothrow) DatedList;
  }
}

QuorEvents::~QuorEvents() {
  if (os::InterlockedDecrement(&s_instances) != 0) return;

  // Ids first: stopping an event changes the list being walked.
  uint32_t count = 0;
  uint32_t* ids = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (s_registry == nullptr) return;
    count = s_registry->count();
    ids = static_cast<uint32_t*>(QALLOC(count * static_cast<uint32_t>(sizeof(uint32_t))));
    for (uint32_t i = 0; ids != nullptr && i < count; ++i) {
      EventRecord record;
      uint32_t size = sizeof(record);
      if (s_registry->getAt(i, &record, &size, DatedList::kNoAgeLimit) == 0) ids[i] = record.id;
    }
  }
  if (ids == nullptr) count = 0;
  for (uint32_t i = 0; i < count; ++i) stop(ids[i], true);
  QFREE(ids);

  // Whatever could not be collected above is stopped here without waiting: its worker ends at its
  // next stop test and closes its own handles.
  std::unique_lock<std::mutex> lock(g_lock);
  EventRecord record;
  uint32_t size = sizeof(record);
  while (s_registry->getAt(0, &record, &size, DatedList::kNoAgeLimit) == 0) {
    s_registry->remove(record.id);
    lock.unlock();
    requestStop(record.worker);
    os::SetEvent(record.stopEvent);
    release(record.worker);  // the registry's hold
    lock.lock();
  }
  delete s_registry;
  s_registry = nullptr;
}

namespace {

// The registered record's resources: its copy of the handle list, its stop and OK events, the
// worker block and the worker's thread, each stored in the registry as soon as it exists. On a
// failure `worker` holds the block made so far (or null), for the caller to drop with the rest.
bool startWorker(uint32_t id, EventRecord& record, void** handles, uint32_t size, EventWorker*& worker) {
  if (size != 0) {
    record.list = static_cast<uint8_t*>(QALLOC(size + 1));  // size + 1 wraps to 0 and fails
    if (record.list == nullptr) return false;
    std::memcpy(record.list, handles, size);
    record.listSize = size;
  }
  record.stopEvent = os::CreateEventA(nullptr, 0, 0, nullptr);
  if (record.stopEvent == nullptr) return false;
  record.okEvent = os::CreateEventA(nullptr, 0, 0, nullptr);
  if (record.okEvent == nullptr) return false;

  worker = QMAKE(EventWorker);
  if (worker == nullptr) return false;
  worker->holders = 2;  // the registry entry and the worker
  worker->killing = false;
  worker->stopping = false;
  worker->building = false;
  worker->baselineBuilt = false;
  record.worker = worker;
  worker->record = record;
  storeInPlace(id, record);

  record.thread = os::CreateThread(nullptr, 0, eventWorker, worker, 0, nullptr);
  if (record.thread == nullptr) return false;
  worker->record.thread = record.thread;
  storeInPlace(id, record);
  return true;
}

}  // namespace

uint32_t QuorEvents::createEvent(uint32_t id, uint32_t flags, QuorEventCallback callback, void** handles,
                                 uint32_t size) {
  // A worker over missing components, or a list copied from nowhere, would crash on its thread.
  if (m_handles == nullptr || m_deviceObjs == nullptr) return Quor::Failure;
  if (size != 0 && handles == nullptr) return Quor::Failure;

  // Held throughout (but for the wait for the first text), so that no killEvent ever sees a
  // half-built record.
  std::unique_lock<std::mutex> lock(g_lock);
  if (s_registry == nullptr) return Quor::Failure;
  uint32_t storedSize = 0;
  if (s_registry->get(id, nullptr, &storedSize, DatedList::kNoAgeLimit) == 0) return Quor::EventAlreadyExists;

  EventRecord record = {};
  record.callback = callback;
  record.id = id;
  record.flags = flags;
  record.handles = m_handles;
  record.deviceObjs = m_deviceObjs;
  record.ism = m_ism;
  record.mp = m_mp;
  if (s_registry->add(id, &record, sizeof(record)) != 0) return Quor::Failure;

  EventWorker* worker = nullptr;
  if (!startWorker(id, record, handles, size, worker)) {
    QDROP(worker);
    closeRecordResources(record);
    s_registry->remove(id);
    return Quor::Failure;
  }
  // A change made right after createEvent returns must be one the worker sees: its first text,
  // the one later texts are compared with, is built before the caller gets control back. The
  // wait lets go of the lock, and a killEvent on another thread may run the worker's whole life
  // meanwhile: the block must outlive the wait that looks at it.
  ++worker->holders;
  g_buildDone.wait(lock, [&] { return worker->baselineBuilt || worker->stopping; });
  lock.unlock();
  release(worker);
  return Quor::Success;
}

uint32_t QuorEvents::killEvent(uint32_t id) { return stop(id, false); }

uint32_t QuorEvents::stop(uint32_t id, bool teardown) {
  EventRecord record;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!fetch(id, &record)) return Quor::EventNotFound;
    // The stop under way already consumed the worker's OK signal: waiting for another would only
    // time out, and there is nothing left for this call to stop.
    if (record.worker->killing) return Quor::EventNotFound;
    record.worker->killing = true;
    ++record.worker->holders;
  }
  EventWorker* worker = record.worker;
  // From inside this event's own callback the worker is in its safe phase by definition, and it
  // cannot wait for itself: it sees the stop when the callback returns and ends on its own.
  const bool own = t_ownWorker == worker;
  const int logId = static_cast<int>(id);

  QLOG(WARNING, "Waiting for OK to stop thread %d", logId);
  if (!own && os::WaitForSingleObject(record.okEvent, kStopWaitMs) != os::kWaitObject0) {
    QLOG(WARNING, "OK *never* signaled for thread %d", logId);
    if (!teardown) {
      {
        std::lock_guard<std::mutex> lock(g_lock);
        worker->killing = false;  // the event stays, and may be killed again
      }
      release(worker);
      return Quor::EventStopTimeout;
    }
  } else {
    QLOG(WARNING, "OK signaled for thread %d", logId);
  }

  requestStop(worker);
  os::SetEvent(record.stopEvent);
  // Not examined: a worker still inside a slow callback after this wait ends later and closes the
  // handles itself.
  if (!own) os::WaitForSingleObject(record.thread, kStopWaitMs);

  {
    std::lock_guard<std::mutex> lock(g_lock);
    unregisterLocked(id, worker);
  }
  release(worker);
  return Quor::Success;
}

void QuorEvents::deviceListText(const EventRecord& record, char* out, uint32_t size) {
  char text[kTextSize];
  uint32_t used = 0;
  text[0] = '\0';

  record.deviceObjs->rescan();
  uint32_t enumerated = 0;
  uint8_t* all = enumerateAll(record.deviceObjs, &enumerated);
  if (all != nullptr) {
    const bool listed = record.list != nullptr;
    const uint8_t* source = listed ? record.list : all;
    const uint32_t count = listed ? record.listSize / kHandleBytes : enumerated;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t handle = le::get32(source, i * kHandleBytes);
      char name[kDeviceNameSize + 1] = {};
      if (!record.handles->isPresent(handle) || !record.handles->copyName(handle, name, kDeviceNameSize)) {
        std::strcpy(name, "INACTIVE");
      }
      char part[2 + 8 + 1 + kDeviceNameSize + 1 + 1];
      std::snprintf(part, sizeof(part), "0x%X-%s|", handle, name);
      if (!append(text, &used, part)) break;
    }
    QFREE(all);
  }

  if (size < used + 1) return;
  std::memset(out, 0, size);
  std::memcpy(out, text, used + 1);
}
