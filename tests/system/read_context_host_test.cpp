// The read context as a console sees it: reads of public calls (the enumeration, every device
// record) are served from the calls before while their answers are younger than the response
// cache's 1.5 s, never after that and never after a state-changing request; a watcher's cycle that
// starts with a rescan reads the driver as it is now; without the cache every call reads the driver
// afresh. Counted at the simulator module, on the virtual clock.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "platform/host/hostControl.h"
#include "system/devobjs_support.h"

namespace {

typedef uint32_t(OS_WINAPI* RequestCountFn)();

class ReadContextSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::useVirtualClock(true);
    m_module = os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str());
    ASSERT_NE(m_module, nullptr);
    m_requests = reinterpret_cast<RequestCountFn>(os::GetProcAddress(m_module, "simRequestCount"));
    ASSERT_NE(m_requests, nullptr);
  }
  void TearDown() override {
    if (m_module != nullptr) os::FreeLibrary(m_module);
    osTest::useVirtualClock(false);
  }

  // One watcher's cycle (the reads alone without rescanFirst); the records by handle and the
  // requests it sent.
  uint32_t cycle(Quor& q, std::map<uint32_t, std::vector<uint8_t>>* records = nullptr, bool rescanFirst = true) {
    const uint32_t before = m_requests();
    if (rescanFirst) q.rescan();
    for (uint32_t handle : dm::handles(q, QuorKind::All)) {
      dm::Record record = dm::device(q, handle);
      EXPECT_EQ(record.result, 0u) << handle;
      if (records != nullptr) (*records)[handle] = record.bytes;
    }
    return m_requests() - before;
  }

  os::Module m_module = nullptr;
  RequestCountFn m_requests = nullptr;
};

TEST_F(ReadContextSystem, ReadsAreServedFromTheLastOnesWithinTheCachesLifetime) {
  Quor q(false);
  std::map<uint32_t, std::vector<uint8_t>> first, served, again;
  osTest::advanceClock(2000);
  const uint32_t cold = cycle(q, &first, false);
  EXPECT_GT(cold, 0u);
  EXPECT_EQ(first.size(), 14u);

  osTest::advanceClock(1000);
  EXPECT_EQ(cycle(q, &served, false), 0u) << "1 s later every answer is still fresh";
  EXPECT_EQ(served, first);

  osTest::advanceClock(500);  // the first answers are 1.5 s old now
  EXPECT_EQ(cycle(q, &again, false), cold);
  EXPECT_EQ(again, first);

  // A state-changing request ends what any call kept, however young: the disk an action changed
  // shows its new state at once.
  osTest::advanceClock(100);
  const uint32_t disk = dm::N(q.getHandle("SS512A7K3Q90"));
  std::map<uint32_t, std::vector<uint8_t>> before, after;
  EXPECT_EQ(cycle(q, &before, false), 0u);
  ASSERT_EQ(q.applyAction(dm::H(disk), QuorAction::DiskSpare, nullptr), Quor::Success);
  cycle(q, &after, false);
  EXPECT_NE(after[disk], before[disk]) << "the claimed disk is shown as it was before the write";
}

// A change the driver makes on its own passes no write through the library: a watcher whose cycle
// starts with a rescan asks the driver each time, once per distinct request, and the reads after
// the rescan are served from what it read.
TEST_F(ReadContextSystem, ACycleThatStartsWithARescanReadsTheDriverAsItIsNow) {
  Quor q(false);
  dm::Sim sim;
  std::map<uint32_t, std::vector<uint8_t>> first, next;
  osTest::advanceClock(2000);
  const uint32_t cold = cycle(q, &first);
  EXPECT_GT(cold, 0u);
  osTest::advanceClock(1000);
  EXPECT_EQ(cycle(q, &next), cold);
  EXPECT_EQ(next, first);
  EXPECT_EQ(cycle(q, nullptr, false), 0u) << "the calls after the rescan";

  ASSERT_EQ(sim.control("unplug 1"), 0);
  EXPECT_GT(cycle(q, &next), 0u) << "the same moment: the clock stands still";
  EXPECT_NE(next, first) << "the unplug is seen at once";
}

TEST_F(ReadContextSystem, WithoutTheCacheEveryCycleReadsTheDriver) {
  Quor q(true);
  osTest::advanceClock(2000);
  cycle(q);  // the first after start-up
  osTest::advanceClock(10);
  const uint32_t second = cycle(q);
  EXPECT_GT(second, 0u);
  osTest::advanceClock(10);
  EXPECT_EQ(cycle(q), second);
}

}  // namespace
