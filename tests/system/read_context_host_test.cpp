// The read context as a console sees it: a cycle of public calls (rescan, enumeration, every
// device record) is served from the cycle before while its answers are younger than the response
// cache's 1.5 s, never after that and never after a state-changing request; without the cache every
// call reads the driver afresh. Counted at the simulator module, on the virtual clock.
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

  // One watcher's cycle; the records by handle and the requests it sent.
  uint32_t cycle(Quor& q, std::map<uint32_t, std::vector<uint8_t>>* records = nullptr) {
    const uint32_t before = m_requests();
    q.rescan();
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

TEST_F(ReadContextSystem, ACycleIsServedFromTheLastOneWithinTheCachesLifetime) {
  Quor q(false);
  std::map<uint32_t, std::vector<uint8_t>> first, served, again;
  osTest::advanceClock(2000);
  const uint32_t cold = cycle(q, &first);
  EXPECT_GT(cold, 0u);
  EXPECT_EQ(first.size(), 14u);

  osTest::advanceClock(1000);
  EXPECT_EQ(cycle(q, &served), 0u) << "1 s later every answer is still fresh";
  EXPECT_EQ(served, first);

  osTest::advanceClock(500);  // the first answers are 1.5 s old now
  EXPECT_EQ(cycle(q, &again), cold);
  EXPECT_EQ(again, first);

  // A state-changing request ends what any call kept, however young: the disk an action changed
  // shows its new state at once.
  osTest::advanceClock(100);
  const uint32_t disk = dm::N(q.getHandle("SS512A7K3Q90"));
  std::map<uint32_t, std::vector<uint8_t>> before, after;
  EXPECT_EQ(cycle(q, &before), 0u);
  ASSERT_EQ(q.applyAction(dm::H(disk), QuorAction::DiskSpare, nullptr), Quor::Success);
  cycle(q, &after);
  EXPECT_NE(after[disk], before[disk]) << "the claimed disk is shown as it was before the write";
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
