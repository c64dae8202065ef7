// Change callbacks as a console uses them, on the real one-second cycle, against the simulator
// module with live control: a disk unplugged and plugged back, ids that clash or are unknown, and a
// console that stops watching from inside its own callback. Runs on both builds (under Wine the
// callback is a real stdcall function called on a worker thread).
//
// The response cache is off, so that every description a worker makes of the devices asks the
// simulator afresh and costs a known number of requests: a test knows the worker has described
// the devices once (and so will see the next change) by counting them.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "system/devobjs_support.h"

namespace {

struct Call {
  unsigned long id;
  unsigned long reason;
  std::thread::id thread;
};

// What the callbacks saw. The waits are bounded only so that a broken build fails instead of
// hanging; the cycle itself takes about a second.
class Calls {
 public:
  void add(unsigned long id, unsigned long reason) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(Call{id, reason, std::this_thread::get_id()});
    m_changed.notify_all();
  }
  bool waitFor(unsigned long id, size_t count) {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::seconds(60), [&] { return countLocked(id) >= count; });
  }
  size_t count(unsigned long id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return countLocked(id);
  }
  std::vector<Call> all() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }

 private:
  size_t countLocked(unsigned long id) const {
    size_t n = 0;
    for (const Call& c : m_calls) n += c.id == id ? 1 : 0;
    return n;
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Call> m_calls;
};

typedef uint32_t(OS_WINAPI* RequestCountFn)(void);

// What one description of the devices costs in requests, measured the way the worker makes it.
uint32_t describeCost(Quor& q, RequestCountFn requests) {
  const uint32_t before = requests();
  q.rescan();
  unsigned long size = 0;
  q.getHandles(nullptr, &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  std::vector<void*> buffer(size / sizeof(void*) + 1, nullptr);
  q.getHandles(buffer.data(), &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  return requests() - before;
}

// Registers the event and returns once its worker has described the devices for the first time.
Quor::_Error watch(Quor& q, unsigned int id, unsigned long flags, QuorEventCallback callback) {
  static const RequestCountFn requests = reinterpret_cast<RequestCountFn>(
      os::GetProcAddress(os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str()), "simRequestCount"));
  if (requests == nullptr) return Quor::Failure;
  const uint32_t cost = describeCost(q, requests);
  const uint32_t before = requests();
  Quor::_Error result = q.createEvent(id, flags, callback, nullptr, 0);
  if (result != Quor::Success) return result;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (requests() - before < cost && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return requests() - before >= cost ? Quor::Success : Quor::Failure;
}

Calls g_calls;
Quor* g_quor = nullptr;
Quor::_Error g_killResult = Quor::Failure;

void QUOR_STDCALL record(unsigned long id, unsigned long reason) { g_calls.add(id, reason); }

// A console that stops watching as soon as it sees a change.
void QUOR_STDCALL stopWatching(unsigned long id, unsigned long reason) {
  g_killResult = g_quor->killEvent(static_cast<unsigned int>(id));
  g_calls.add(id, reason);
}

TEST(Events, UnplugAndPlugCallBackOnceEachOnAWorkerThread) {
  Quor q(true);
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(Quor::Success, watch(q, 7, QuorEvent::DeviceListChanged, record));

  ASSERT_EQ(0, sim.control("unplug 1"));
  ASSERT_TRUE(g_calls.waitFor(7, 1));
  ASSERT_EQ(0, sim.control("plug 1"));
  ASSERT_TRUE(g_calls.waitFor(7, 2));
  EXPECT_EQ(Quor::Success, q.killEvent(7));

  std::vector<Call> calls = g_calls.all();
  ASSERT_EQ(2u, calls.size());
  for (const Call& c : calls) {
    EXPECT_EQ(7u, c.id);
    EXPECT_EQ(4u, c.reason);
    EXPECT_NE(std::this_thread::get_id(), c.thread);
  }
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(7));  // the id is free again
}

TEST(Events, ADuplicateIdLeavesTheFirstEventRunningAndUnknownIdsAreNotFound) {
  Quor q(true);
  dm::Sim sim;
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(3));
  ASSERT_EQ(Quor::Success, watch(q, 3, QuorEvent::DeviceListChanged, record));
  EXPECT_EQ(Quor::EventAlreadyExists, q.createEvent(3, 0, record, nullptr, 0));

  ASSERT_EQ(0, sim.control("unplug 0"));
  EXPECT_TRUE(g_calls.waitFor(3, 1));  // still the first registration, with its flags
  EXPECT_EQ(Quor::Success, q.killEvent(3));
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(3));
  EXPECT_EQ(Quor::Success, q.createEvent(3, 0, record, nullptr, 0));
  EXPECT_EQ(Quor::Success, q.killEvent(3));
}

TEST(Events, KillingFromInsideTheCallbackSucceedsAndEndsTheCallbacks) {
  Quor q(true);
  g_quor = &q;
  dm::Sim sim;
  ASSERT_EQ(Quor::Success, watch(q, 5, QuorEvent::DeviceListChanged, stopWatching));
  ASSERT_EQ(0, sim.control("unplug 1"));
  ASSERT_TRUE(g_calls.waitFor(5, 1));
  EXPECT_EQ(Quor::Success, g_killResult);
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(5));

  // A second watcher sees the plug; the stopped one must not.
  ASSERT_EQ(Quor::Success, watch(q, 6, QuorEvent::DeviceListChanged, record));
  ASSERT_EQ(0, sim.control("plug 1"));
  ASSERT_TRUE(g_calls.waitFor(6, 1));
  EXPECT_EQ(Quor::Success, q.killEvent(6));
  EXPECT_EQ(1u, g_calls.count(5));
  g_quor = nullptr;
}

}  // namespace
