// Event workers on the host's virtual clock, where a worker's one-second sleep passes at once and
// many cycles take milliseconds: what is watched, how the stop handshake meets a callback (from
// another thread, from inside it, and when the callback outlives killEvent's wait), teardown with
// events registered, resource failures in createEvent, and the fatal path in a child process.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "support/debugRecords.h"
#include "system/devobjs_support.h"

namespace {

const unsigned long kWatch = QuorEvent::DeviceListChanged;

// Only this unit's records, so that fast cycles do not pile up the transport's.
std::string eventsRegistry() {
  return debugRecords::allLevelsRegistry("\"UiDebugExclude\"=\".\"\n\"UiDebugInclude\"=\"quorevents\"\n");
}

// Real time is only a bound that turns a hang into a failure; nothing here waits for a time to pass.
bool waitUntil(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The callbacks seen, per event id; a callback can be held until the test lets it return.
class Calls {
 public:
  void add(unsigned long id, unsigned long reason) {
    std::unique_lock<std::mutex> lock(m_lock);
    m_calls.push_back({id, reason});
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return !m_hold; });
  }
  size_t count(unsigned long id) {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                             [&](const std::pair<unsigned long, unsigned long>& c) { return c.first == id; }));
  }
  bool waitFor(unsigned long id, size_t n) {
    return waitUntil([&] { return count(id) >= n; });
  }
  std::vector<std::pair<unsigned long, unsigned long>> all() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
  }
  void hold(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_hold = on;
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::pair<unsigned long, unsigned long>> m_calls;
  bool m_hold = false;
};

Calls g_calls;
Quor* g_quor = nullptr;
Quor::_Error g_ownKill = Quor::Failure;

void QUOR_STDCALL record(unsigned long id, unsigned long reason) { g_calls.add(id, reason); }

void QUOR_STDCALL recordAndMark(unsigned long id, unsigned long reason) {
  g_calls.add(id, reason);
  os::OutputDebugStringA("callback returns");
}

void QUOR_STDCALL stopWatching(unsigned long id, unsigned long reason) {
  g_ownKill = g_quor->killEvent(static_cast<unsigned int>(id));
  g_calls.add(id, reason);
}

std::vector<std::string> g_records;
// Every record captured so far, in the order written.
const std::vector<std::string>& records() {
  for (const std::string& m : debugRecords::takeMessages()) g_records.push_back(m);
  return g_records;
}
// The first record of this unit with the message, or of the raw text a callback wrote.
ptrdiff_t indexOf(const std::string& message) {
  const std::vector<std::string>& all = records();
  auto it = std::find_if(all.begin(), all.end(),
                         [&](const std::string& m) { return m == message || m == "WARNING - " + message; });
  return it == all.end() ? -1 : it - all.begin();
}

// The worker has described the devices once and finished its first cycle: a change made now is one
// it will see.
bool started(unsigned int id) {
  const std::string first = "Kill not OK, thread " + std::to_string(id);
  return waitUntil([&] { return indexOf(first) >= 0; });
}

// Cycles the worker of id has completed so far.
size_t cyclesOf(unsigned int id) {
  const std::string end = "WARNING - Kill not OK, thread " + std::to_string(id);
  const std::vector<std::string>& all = records();
  return static_cast<size_t>(std::count(all.begin(), all.end(), end));
}
bool waitCyclesOf(unsigned int id, size_t cycles) {
  const size_t target = cyclesOf(id) + cycles;
  return waitUntil([&] { return cyclesOf(id) >= target; });
}

class EventsHost : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::loadRegistryText(eventsRegistry());
    osTest::captureDebugOutput(true);
    osTest::useVirtualClock(true);
    // A wait gives the worker real time to answer (one cycle is a text build); its time-out still
    // passes on the virtual clock.
    osTest::setVirtualWaitSlice(60000);
    ASSERT_TRUE(sim.ready());
  }
  void TearDown() override { osTest::resetAll(); }

  dm::Sim sim;
};

// One worker at a time: on the virtual clock another worker's sleeps would pass killEvent's
// time-outs at once. Here the worker describes the devices without pause, so a change nearly always
// lands in the middle of a description, which then shows a state that never was; the worker reads
// again before it calls back, so each change still calls back exactly once.
TEST_F(EventsHost, OnlyTheFlagWatchesAndEachChangeCallsBackOnce) {
  Quor q(true);
  // Every flag bit but DeviceListChanged is stored and ignored.
  const unsigned long cases[] = {0, 1, 8, 0xFFFFFFFBu, kWatch, kWatch | 1, 0xFFFFFFFFu};
  unsigned int id = 10;
  for (unsigned long flags : cases) {
    ++id;
    const bool watching = (flags & kWatch) != 0;
    ASSERT_EQ(Quor::Success, q.createEvent(id, flags, record, nullptr, 0)) << flags;
    ASSERT_TRUE(started(id));
    for (const char* change : {"unplug 1", "plug 1"}) {
      const size_t before = g_calls.count(id);
      ASSERT_EQ(0, sim.control(change));
      if (watching) {
        ASSERT_TRUE(g_calls.waitFor(id, before + 1)) << flags << " " << change;
      }
      ASSERT_TRUE(waitCyclesOf(id, 3));
      EXPECT_EQ(before + (watching ? 1 : 0), g_calls.count(id)) << flags << " " << change;
    }
    EXPECT_EQ(Quor::Success, q.killEvent(id)) << flags;
    if (!watching) {
      EXPECT_EQ(0u, g_calls.count(id)) << flags;
    }
  }
  for (const auto& call : g_calls.all()) EXPECT_EQ(kWatch, call.second);
}

// With the response cache on, a change the driver makes on its own (the simulator's unplug) is
// called back by the cycle under way or the next one, never from a cycle answered from what the
// one before read (the virtual clock moves one second a cycle, the cache keeps answers 1.5 s).
TEST_F(EventsHost, WithTheCacheOnAChangeIsSeenByTheNextCycle) {
  Quor q;
  ASSERT_EQ(Quor::Success, q.createEvent(9, kWatch, record, nullptr, 0));
  ASSERT_TRUE(started(9));
  for (const char* change : {"unplug 1", "plug 1"}) {
    const size_t calls = g_calls.count(9);
    // The worker waits in the callback, so the cycles it completed are counted where it called back.
    g_calls.hold(true);
    const bool sent = sim.control(change) == 0;
    // Counted once the change is in: cycles that end meanwhile only make the count smaller.
    const size_t atChange = cyclesOf(9);
    const bool called = sent && g_calls.waitFor(9, calls + 1);
    const size_t cycles = cyclesOf(9) - atChange;
    g_calls.hold(false);
    ASSERT_TRUE(called) << change;
    EXPECT_LE(cycles, 1u) << change;
    // Out of the callback before the next hold, which it would otherwise wait for again.
    ASSERT_TRUE(waitCyclesOf(9, 1));
  }
  EXPECT_EQ(Quor::Success, q.killEvent(9));
}

// The first description is the devices as createEvent left them, so a change the caller makes the
// moment createEvent returns is reported, not taken as the starting point.
TEST_F(EventsHost, AChangeRightAfterCreateEventCallsBack) {
  Quor q(true);
  unsigned int id = 30;
  for (const char* change : {"unplug 1", "plug 1", "unplug 0", "plug 0"}) {
    ++id;
    ASSERT_EQ(Quor::Success, q.createEvent(id, kWatch, record, nullptr, 0)) << change;
    ASSERT_EQ(0, sim.control(change));
    EXPECT_TRUE(g_calls.waitFor(id, 1)) << change;
    EXPECT_EQ(Quor::Success, q.killEvent(id)) << change;
  }
}

TEST_F(EventsHost, AListWatchesOnlyItsHandles) {
  Quor q;
  void* ssd = q.getHandle("SS512A7K3Q90");
  ASSERT_NE(nullptr, ssd);
  ASSERT_EQ(Quor::Success, q.createEvent(4, kWatch, record, &ssd, sizeof(ssd)));
  ASSERT_TRUE(started(4));

  ASSERT_EQ(0, sim.control("unplug 1"));  // another disk
  ASSERT_EQ(0, sim.control("unplug 6"));  // the DVD drive
  ASSERT_TRUE(waitCyclesOf(4, 3));
  EXPECT_EQ(0u, g_calls.count(4));

  ASSERT_EQ(0, sim.control("unplug 0"));  // the listed disk: its part turns INACTIVE
  ASSERT_TRUE(g_calls.waitFor(4, 1));
  ASSERT_EQ(0, sim.control("plug 1"));
  ASSERT_TRUE(waitCyclesOf(4, 3));
  EXPECT_EQ(1u, g_calls.count(4));
  ASSERT_EQ(0, sim.control("plug 0"));
  ASSERT_TRUE(g_calls.waitFor(4, 2));
  EXPECT_EQ(Quor::Success, q.killEvent(4));
  EXPECT_EQ(2u, g_calls.count(4));
}

// The real one-second cycle with the response cache on, as a console runs it: answers up to 1.5 s
// old are reused, and a change still gives exactly one callback.
TEST(EventsHostRealClock, WithTheCacheOnEachChangeCallsBackOnce) {
  osTest::resetAll();
  osTest::loadRegistryText(eventsRegistry());
  osTest::captureDebugOutput(true);
  Quor q;
  dm::Sim sim;
  ASSERT_EQ(Quor::Success, q.createEvent(7, kWatch, record, nullptr, 0));
  ASSERT_TRUE(started(7));
  for (const char* change : {"unplug 1", "plug 1"}) {
    const size_t before = g_calls.count(7);
    ASSERT_EQ(0, sim.control(change));
    ASSERT_TRUE(g_calls.waitFor(7, before + 1)) << change;
    ASSERT_TRUE(waitCyclesOf(7, 3));
    EXPECT_EQ(before + 1, g_calls.count(7)) << change;
  }
  EXPECT_EQ(Quor::Success, q.killEvent(7));
  osTest::resetAll();
}

// killEvent from another thread while the callback runs: the OK signal was given before the
// callback, so the stop goes in at once, and killEvent returns once the worker has ended.
TEST_F(EventsHost, KillDuringTheCallbackStopsAtOnceAndReturnsAfterTheWorkerEnds) {
  Quor q(true);
  ASSERT_EQ(Quor::Success, q.createEvent(9, kWatch, recordAndMark, nullptr, 0));
  ASSERT_TRUE(started(9));
  g_calls.hold(true);
  ASSERT_EQ(0, sim.control("unplug 1"));
  ASSERT_TRUE(g_calls.waitFor(9, 1));

  Quor::_Error result = Quor::Failure;
  std::thread killer([&] { result = q.killEvent(9); });
  ASSERT_TRUE(waitUntil([] { return indexOf("OK signaled for thread 9") >= 0; }));
  ASSERT_EQ(0, sim.control("plug 1"));
  g_calls.hold(false);
  killer.join();

  EXPECT_EQ(Quor::Success, result);
  ASSERT_LT(indexOf("OK signaled for thread 9"), indexOf("callback returns"));
  EXPECT_LT(indexOf("callback returns"), indexOf("Thread 9 exiting"));
  EXPECT_EQ(1u, g_calls.count(9));  // the plug came too late for this event
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(9));
}

// A second killEvent while the first one is stopping the worker: the first one took the OK signal,
// so there is nothing left to stop, and the second says so at once instead of waiting for a signal
// that never comes.
TEST_F(EventsHost, ASecondKillWhileTheFirstIsUnderWayFindsNothing) {
  Quor q(true);
  ASSERT_EQ(Quor::Success, q.createEvent(6, kWatch, record, nullptr, 0));
  ASSERT_TRUE(started(6));
  g_calls.hold(true);
  ASSERT_EQ(0, sim.control("unplug 1"));
  ASSERT_TRUE(g_calls.waitFor(6, 1));

  Quor::_Error first = Quor::Failure;
  std::thread killer([&] { first = q.killEvent(6); });
  ASSERT_TRUE(waitUntil([] { return indexOf("OK signaled for thread 6") >= 0; }));
  osTest::setVirtualWaitSlice(10);  // a wait for the OK signal would pass its time-out at once
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(6));
  osTest::setVirtualWaitSlice(60000);
  g_calls.hold(false);
  killer.join();
  EXPECT_EQ(Quor::Success, first);
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(6));
}

TEST_F(EventsHost, KillFromInsideTheCallbackEndsTheWorkerAndReleasesEverything) {
  Quor q(true);
  g_quor = &q;
  const int handles = osTest::openKernelHandles();
  const int blocks = osTest::heapBlocksInUse();
  ASSERT_EQ(Quor::Success, q.createEvent(5, kWatch, stopWatching, nullptr, 0));
  ASSERT_TRUE(started(5));
  ASSERT_EQ(0, sim.control("unplug 1"));
  ASSERT_TRUE(g_calls.waitFor(5, 1));
  ASSERT_TRUE(waitUntil([] { return indexOf("Thread 5 exiting") >= 0; }));
  EXPECT_EQ(Quor::Success, g_ownKill);

  const uint32_t slept = osTest::sleptMilliseconds();
  EXPECT_TRUE(waitUntil([&] { return osTest::openKernelHandles() == handles; }));
  // The worker lets go of its block right after its handles.
  EXPECT_TRUE(waitUntil([&] { return osTest::heapBlocksInUse() == blocks; }));
  EXPECT_EQ(slept, osTest::sleptMilliseconds());  // no cycle after the worker's last
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(5));
  g_quor = nullptr;
}

// A callback still running when killEvent's wait for the thread ends: killEvent succeeds, the id is
// free at once, and the worker closes its own handles when it ends.
TEST_F(EventsHost, AWorkerThatOutlivesTheWaitClosesItsOwnHandles) {
  Quor q(true);
  const int handles = osTest::openKernelHandles();
  const int blocks = osTest::heapBlocksInUse();
  void* ssd = q.getHandle("SS512A7K3Q90");
  ASSERT_EQ(Quor::Success, q.createEvent(2, kWatch, record, &ssd, sizeof(ssd)));
  ASSERT_TRUE(started(2));
  g_calls.hold(true);
  ASSERT_EQ(0, sim.control("unplug 0"));
  ASSERT_TRUE(g_calls.waitFor(2, 1));

  osTest::setVirtualWaitSlice(10);
  EXPECT_EQ(Quor::Success, q.killEvent(2));
  osTest::setVirtualWaitSlice(60000);
  EXPECT_GT(osTest::openKernelHandles(), handles);  // still the held worker's
  EXPECT_EQ(Quor::EventNotFound, q.killEvent(2));
  ASSERT_EQ(Quor::Success, q.createEvent(2, 0, record, nullptr, 0));
  EXPECT_EQ(Quor::Success, q.killEvent(2));

  g_calls.hold(false);
  ASSERT_TRUE(waitUntil([] { return indexOf("Thread 2 exiting") >= 0; }));
  EXPECT_TRUE(waitUntil([&] { return osTest::openKernelHandles() == handles; }));
  EXPECT_TRUE(waitUntil([&] { return osTest::heapBlocksInUse() == blocks; }));
  EXPECT_EQ(1u, g_calls.count(2));
}

TEST_F(EventsHost, TeardownStopsEveryEventFirst) {
  const int handles = osTest::openKernelHandles();
  {
    Quor q;
    void* ssd = q.getHandle("SS512A7K3Q90");
    ASSERT_EQ(Quor::Success, q.createEvent(1, kWatch, record, nullptr, 0));
    ASSERT_EQ(Quor::Success, q.createEvent(2, kWatch, record, &ssd, sizeof(ssd)));
    ASSERT_EQ(Quor::Success, q.createEvent(3, 0, record, nullptr, 0));
    ASSERT_TRUE(started(1) && started(2));
    ASSERT_EQ(0, sim.control("unplug 0"));
    ASSERT_TRUE(g_calls.waitFor(1, 1));
    ASSERT_TRUE(g_calls.waitFor(2, 1));
  }
  // A worker may still be on its way out (sleeping, or in a callback that began before the stop),
  // but none builds a text or calls back any more, and each closes its own handles.
  for (const char* exit : {"Thread 1 exiting", "Thread 2 exiting", "Thread 3 exiting"}) {
    EXPECT_TRUE(waitUntil([&] { return indexOf(exit) >= 0; })) << exit;
  }
  EXPECT_TRUE(waitUntil([&] { return osTest::openKernelHandles() == handles; }));

  // A new start has an empty registry.
  Quor again;
  EXPECT_EQ(Quor::EventNotFound, again.killEvent(1));
  ASSERT_EQ(Quor::Success, again.createEvent(1, 0, record, nullptr, 0));
  EXPECT_EQ(Quor::Success, again.killEvent(1));
}

// Each resource createEvent needs, failing in turn: nothing of the attempt stays registered, open
// or allocated, and the id can be used right after.
TEST_F(EventsHost, AResourceFailureInCreateEventLeavesNothingBehind) {
  Quor q(true);
  void* ssd = q.getHandle("SS512A7K3Q90");
  struct Case {
    const char* what;
    std::function<void()> arm;
  } cases[] = {
      {"registry entry", [] { osTest::failAllocation(1); }},
      {"registry block", [] { osTest::failAllocation(2); }},
      {"list copy", [] { osTest::failAllocation(3); }},
      {"worker block", [] { osTest::failAllocation(4); }},
      {"stop event", [] { osTest::failEventCreation(1); }},
      {"OK event", [] { osTest::failEventCreation(2); }},
      {"thread", [] { osTest::failNextThreadCreation(); }},
  };
  for (const Case& c : cases) {
    const int handles = osTest::openKernelHandles();
    const int blocks = osTest::heapBlocksInUse();
    c.arm();
    EXPECT_EQ(Quor::Failure, q.createEvent(8, kWatch, record, &ssd, sizeof(ssd))) << c.what;
    osTest::failAllocation(0);
    osTest::failEventCreation(0);
    EXPECT_EQ(Quor::EventNotFound, q.killEvent(8)) << c.what;
    EXPECT_EQ(handles, osTest::openKernelHandles()) << c.what;
    EXPECT_EQ(blocks, osTest::heapBlocksInUse()) << c.what;
  }
  ASSERT_EQ(Quor::Success, q.createEvent(8, kWatch, record, &ssd, sizeof(ssd)));
  EXPECT_EQ(Quor::Success, q.killEvent(8));
}

// A worker that cannot signal or withdraw its OK shows the error and ends the process with the code.
TEST(EventsFatal, AFailedSignalOrResetEndsTheProcessWithTheErrorCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    void (*arm)();
    const char* text;
  } cases[] = {
      {osTest::failNextSetEvent, "^Error: SetEvent failed: GetLastError returned 80070006\n$"},
      {osTest::failNextResetEvent, "^Error: ResetEvent failed: GetLastError returned 80070006\n$"},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          osTest::resetAll();
          osTest::useVirtualClock(true);
          Quor q(true);
          c.arm();
          q.createEvent(1, 0, record, nullptr, 0);
          std::this_thread::sleep_for(std::chrono::seconds(60));
        },
        ::testing::ExitedWithCode(6), c.text);
  }
}

}  // namespace
