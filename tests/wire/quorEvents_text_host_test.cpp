// The text an event worker compares from cycle to cycle, built over the device model with the
// simulator's default topology on the kernel path: its parts, absent and unknown handles, a device
// going in the middle of a build, and the 5000-byte bound. Also createEvent's wait for the
// worker's first text while another thread kills the event.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/devIo.h"
#include "src/devList.h"
#include "src/mport.h"
#include "src/quorDevObjs.h"
#include "src/quorEvents.h"
#include "src/quorTables.h"
#include "src/raidIsm.h"

namespace {

const char* const kEverything =
    "0x1-Array_0000|0x2-Mirror|0x3-Stripe|0x4-SS512A7K3Q90|0x5-HX3T0D2K1A7M55QW8R4Z|0x6-HD1T7A90215|"
    "0x7-HD1T5B40388|0x8-995DD845|0x9-Port 0|0xA-Port 1|0xB-Port 3|0xC-Port 4|0xD-Port 6|0xE-Port 7|";

class EventText : public ::testing::Test {
 protected:
  EventText() {
    osTest::resetAll();
    osTest::attachDevice("\\\\.\\Scsi0:", [this](uint32_t code, void* in, uint32_t inSize, void* out,
                                                 uint32_t outSize, uint32_t* bytesReturned) {
      bool ok = model.handle(code, in, inSize, out, outSize, bytesReturned, "\\\\.\\Scsi0:");
      ++requests;
      if (requests == unplugAt) model.control("unplug 1");
      if (onRequest) onRequest();
      return ok;
    });
    io = new DevIO(true);
    mp = new Mport();
    ism = new RaidIsm();
    handles = new DevList();
    tables = new QuorTables(ism, mp, handles);
    objects = new QuorDevObjs(ism, mp, tables, handles);
  }
  ~EventText() override {
    delete objects;
    delete tables;
    delete handles;
    delete ism;
    delete mp;
    delete io;
    osTest::resetAll();
  }

  // The text for a list of handles (none: every object), in a buffer of the given size.
  std::string text(const std::vector<uint32_t>& list, uint32_t extraBytes = 0, uint32_t size = QuorEvents::kTextSize) {
    std::vector<uint8_t> bytes(list.size() * 4 + extraBytes, 0xEE);
    for (size_t i = 0; i < list.size(); ++i) std::memcpy(&bytes[i * 4], &list[i], 4);
    EventRecord record = {};
    record.handles = handles;
    record.deviceObjs = objects;
    record.listSize = static_cast<uint32_t>(bytes.size());
    record.list = bytes.empty() ? nullptr : bytes.data();
    out.assign(size, '#');
    QuorEvents::deviceListText(record, &out[0], size);
    return std::string(out.c_str());
  }

  sim::SimModel model;
  uint32_t requests = 0;
  uint32_t unplugAt = 0;  // the request after which the disk on port 1 goes; 0: never
  std::function<void()> onRequest;  // runs on the thread of each request, after the model answered
  DevIO* io;
  Mport* mp;
  RaidIsm* ism;
  DevList* handles;
  QuorTables* tables;
  QuorDevObjs* objects;
  std::string out;
};

TEST_F(EventText, NamesEveryObjectOrTheListedHandlesInOrder) {
  EXPECT_EQ(kEverything, text({}));
  // A handle that went away and one never given read INACTIVE; the bytes after the last whole
  // handle are not a handle.
  ASSERT_EQ(0, model.control("unplug 1"));
  EXPECT_EQ("0x5-INACTIVE|0x4-SS512A7K3Q90|0xFF-INACTIVE|0x5-INACTIVE|", text({5, 4, 255, 5}, 3));
  ASSERT_EQ(0, model.control("plug 1"));
  EXPECT_EQ("0x5-HX3T0D2K1A7M55QW8R4Z|", text({5}));
}

// The disk may go at any moment of the text's build: between the enumeration's size query and its
// fill, too, which leaves the enumeration's last slots zero. Whenever it goes, the text describes
// the objects as they were before or after, and never a handle 0.
TEST_F(EventText, ADeviceGoingDuringTheBuildNeverShowsAsHandleZero) {
  const std::string before = text({});
  ASSERT_EQ(0, model.control("unplug 1"));
  ASSERT_NE(before, text({}));
  ASSERT_EQ(0, model.control("plug 1"));

  uint32_t n = 1;
  for (;; ++n) {
    ASSERT_EQ(before, text({})) << "after the disk came back, before the request " << n;
    requests = 0;
    unplugAt = n;
    const std::string seen = text({});
    unplugAt = 0;
    if (requests < n) break;  // the build ended before the request n: every moment was tried
    EXPECT_EQ(std::string::npos, seen.find("0x0-")) << "the disk went after request " << n << ": " << seen;
    ASSERT_EQ(0, model.control("plug 1"));
  }
  EXPECT_GT(n, 10u) << "a build makes many requests";
}

// Holds the thread it interrupts until released: the thread stays wherever the signal found it.
std::atomic<bool> g_held{false};
std::atomic<bool> g_release{false};
void holdHere(int) {
  g_held = true;
  const timespec pause = {0, 1000000};
  while (!g_release) nanosleep(&pause, nullptr);
}

// createEvent waits for the worker's first text with the lock let go. The signal stops the caller
// right inside that wait, another thread kills the event and the worker ends, all before the
// caller looks at the worker's state again: what it looks at must still be there (a sanitizer
// build sees a read of freed memory otherwise), and the event's handles are closed only once
// createEvent is done with them.
TEST_F(EventText, AKillDuringCreateEventsWaitLeavesItsStateAlive) {
  osTest::useVirtualClock(true);
  osTest::setVirtualWaitSlice(60000);
  const int kernelHandles = osTest::openKernelHandles();
  QuorEvents events(handles, objects, tables, ism, mp);
  struct sigaction hold = {}, previous = {};
  hold.sa_handler = holdHere;
  ASSERT_EQ(0, sigaction(SIGUSR1, &hold, &previous));
  const pthread_t caller = pthread_self();
  const std::thread::id callerId = std::this_thread::get_id();
  std::atomic<bool> armed{true};
  onRequest = [&] {  // the worker's first request: its first text has begun
    if (std::this_thread::get_id() == callerId || !armed.exchange(false)) return;
    pthread_kill(caller, SIGUSR1);
    while (!g_held) std::this_thread::yield();
  };

  std::atomic<uint32_t> killed{Quor::Failure};
  std::atomic<int> handlesAfterKill{-1};
  std::thread killer([&] {
    while (!g_held) std::this_thread::yield();
    uint32_t result;
    while ((result = events.killEvent(3)) == Quor::EventNotFound) std::this_thread::yield();
    killed = result;
    handlesAfterKill = osTest::openKernelHandles();
    g_release = true;
  });
  EXPECT_EQ(Quor::Success, events.createEvent(3, QuorEvent::DeviceListChanged, nullptr, nullptr, 0));
  killer.join();
  onRequest = nullptr;
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_EQ(Quor::Success, killed.load());
  EXPECT_GT(handlesAfterKill.load(), kernelHandles);  // createEvent still held them
  EXPECT_EQ(kernelHandles, osTest::openKernelHandles());
  EXPECT_EQ(Quor::EventNotFound, events.killEvent(3));
}

TEST_F(EventText, StopsAtTheBoundAndLeavesASmallBufferAlone) {
  const std::string part = "0x1234ABCD-INACTIVE|";
  std::string full;
  for (int i = 0; i < 300; ++i) full += part;
  std::string cut = text(std::vector<uint32_t>(300, 0x1234ABCDu));
  EXPECT_EQ(QuorEvents::kTextSize - 1, cut.size());
  EXPECT_TRUE(full.compare(0, QuorEvents::kTextSize - 1, cut) == 0);  // a cut, not a garbled text

  text({4}, 0, 10);  // "0x4-SS512A7K3Q90|" does not fit
  EXPECT_EQ(std::string(10, '#'), out);
}

}  // namespace
