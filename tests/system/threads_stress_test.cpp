// Several threads on one library at once, as a console with event workers uses it: three event
// workers, enumerations, every table kind, rescans, checksums, a disk action loop, and copies of
// the facade made and dropped. Every thread runs
// a fixed number of rounds, so the test takes the same work however the threads interleave; the
// race checkers (scripts/race-check: DRD and Helgrind) run this program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "src/quor.h"
#include "support/runTogether.h"


namespace {

// QUOR_STRESS_ROUNDS lets the race checkers, which run some fifty times slower, take fewer rounds.
int rounds() {
  const char* r = std::getenv("QUOR_STRESS_ROUNDS");
  return r ? std::atoi(r) : 40;
}

unsigned long countAll(Quor& q) { return q.getCount(QuorKind::All, nullptr, ~0ul, ~0ul); }

bool readTables(Quor& q) {
  std::vector<uint8_t> device(QuorRecord::Device::Size);
  bool ok = true;
  for (const char* name : {"Mirror", "Array_0000", "HD1T7A90215", "SS512A7K3Q90", "Port 3"}) {
    QuorRecord::writeU32(device.data(), 0, QuorRecord::Device::Size);
    ok = q.getTable(Quor::DeviceTable, device.data(), q.getHandle(name)) == Quor::Success && ok;
  }
  std::vector<uint8_t> system(QuorRecord::System::Size);
  QuorRecord::writeU32(system.data(), 0, QuorRecord::System::Size);
  ok = q.getTable(Quor::SystemTable, system.data(), nullptr) == Quor::Success && ok;
  std::vector<uint8_t> level(QuorRecord::RaidLevel::Size);
  QuorRecord::writeU32(level.data(), 0, QuorRecord::RaidLevel::Size);
  ok = q.getTable(Quor::RaidLevelTable, level.data(), reinterpret_cast<void*>(uintptr_t{1})) == Quor::Success && ok;
  return ok;
}

std::atomic<int> g_callbacks{0};
void QUOR_STDCALL countChange(unsigned long, unsigned long) { ++g_callbacks; }

TEST(ThreadsStress, ReadersRescannersAndCopiesTogether) {
  Quor q;
  const unsigned long expected = countAll(q);
  ASSERT_EQ(14u, expected);
  const unsigned long raidCrc = q.getRaidCrc(), sataCrc = q.getSataCrc();

  std::atomic<int> wrong{0};
  const int n = rounds();
  std::vector<std::function<void()>> work = {
      [&] {
        // Three event workers rescan and enumerate on their own once a second meanwhile.
        for (unsigned int id = 1; id <= 3; ++id) {
          wrong += q.createEvent(id, QuorEvent::DeviceListChanged, countChange, nullptr, 0) == Quor::Success ? 0 : 1;
        }
        for (int i = 0; i < n; ++i) wrong += countAll(q) == expected ? 0 : 1;
        for (unsigned int id = 1; id <= 3; ++id) wrong += q.killEvent(id) == Quor::Success ? 0 : 1;
      },
      [&] {
        for (int i = 0; i < n; ++i) wrong += readTables(q) ? 0 : 1;
      },
      [&] {
        for (int i = 0; i < n; ++i) q.rescan();
      },
      [&] {
        for (int i = 0; i < n; ++i) {
          wrong += q.getRaidCrc() == raidCrc ? 0 : 1;
          wrong += q.getSataCrc() == sataCrc ? 0 : 1;
          q.getRaidStateCrc();
          q.getSataStateCrc();
        }
      },
      [&] {
        // A disk action: the driver's configuration written, a trigger committed and polled.
        for (int i = 0; i < n / 8 + 1; ++i) {
          wrong += q.applyAction(q.getHandle("HD1T7A90215"), QuorAction::DiskDriverAction15, nullptr) == Quor::Success ? 0 : 1;
        }
      },
      [&] {
        // Facades come and go on other threads while the first one stays: the live count moves,
        // the components stay.
        for (int i = 0; i < n; ++i) {
          Quor copy(q);
          wrong += countAll(copy) == expected ? 0 : 1;
        }
      },
  };
  threadTest::runTogether(work);
  EXPECT_EQ(0, wrong.load());
}

}  // namespace
