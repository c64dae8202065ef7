// SMART polling and the cost of a checksum, through the public API against the simulator module,
// on the host's virtual clock: the polling timer is armed on the thread that created the library
// and runs while that thread pumps its messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/debugRecords.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "system/devobjs_support.h"

namespace {

const char* const kInventory[] = {"BIG DISK 3T/B48/BIG0000048/0/", "OPTICAL 8X/O1.0/OPT00001/1/", "DISK A/1.0/S1/2/"};

std::string stateText(uint32_t smartOfDiskA) {
  return std::string(kInventory[0]) + "0|" + kInventory[1] + "0|" + kInventory[2] + std::to_string(smartOfDiskA) + "|";
}

class MportPolling : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::useVirtualClock(true);
  }
  void TearDown() override { osTest::resetAll(); }
};

TEST_F(MportPolling, AnAlarmChangesTheStateChecksumAfterTheNextPoll) {
  ASSERT_TRUE(dm::useScenario("mport_inventory.json"));
  Quor q;
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  EXPECT_EQ(osTest::armedTimers(), 1);
  const uint32_t quiet = q.getSataStateCrc();
  ASSERT_EQ(quiet, dm::checksum(stateText(0)));

  ASSERT_EQ(sim.control("smart 2 on"), 0);
  os::PumpMessages(60000);
  EXPECT_EQ(q.getSataStateCrc(), quiet);  // polled every two minutes, not on demand
  os::PumpMessages(60000);
  EXPECT_EQ(q.getSataStateCrc(), dm::checksum(stateText(1)));
  EXPECT_EQ(osTest::armedTimers(), 1);  // the poll killed its timer and armed the next

  ASSERT_EQ(sim.control("smart 2 off"), 0);
  os::PumpMessages(120000);
  EXPECT_EQ(q.getSataStateCrc(), quiet);
  // The configuration checksum does not follow SMART status.
  EXPECT_EQ(q.getSataCrc(), dm::checksum("BIG DISK 3T/B48/BIG0000048/0|OPTICAL 8X/O1.0/OPT00001/1|DISK A/1.0/S1/2|"));
}

typedef uint32_t(OS_WINAPI* RequestCountFn)();

// Outside RAID mode a disk's alarm is the poll's byte: it follows the poll, not the moment of the
// read, and reading it costs an enumeration and its records no request of their own.
TEST_F(MportPolling, ADiskOutsideRaidModeCarriesThePolledAlarm) {
  ASSERT_TRUE(dm::useScenario("dm_ahci.json"));
  Quor q(true);  // every read reaches the driver, so that the counts compare the requests themselves
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  os::Module module = os::LoadLibraryA((dm::programFolder() + "DriverSim.dll").c_str());
  RequestCountFn requests = reinterpret_cast<RequestCountFn>(os::GetProcAddress(module, "simRequestCount"));
  ASSERT_NE(requests, nullptr);
  const uint32_t disk = dm::N(q.getHandle("AH0SERIAL"));
  ASSERT_NE(disk, 0u);
  // One console cycle: the handles, then every record; returns the requests it sent.
  auto cycle = [&](uint32_t* state) {
    const uint32_t before = requests();
    for (uint32_t h : dm::handles(q, QuorKind::All)) {
      dm::Record r = dm::device(q, h);
      EXPECT_EQ(r.result, 0u) << h;
      if (h == disk) *state = r.u32(QuorRecord::Device::deviceState);
    }
    return requests() - before;
  };

  uint32_t state = 0;
  const uint32_t quiet = cycle(&state);
  EXPECT_EQ(state, QuorRecord::DeviceState::NoCondition);

  ASSERT_EQ(sim.control("smart 0 on"), 0);
  cycle(&state);
  EXPECT_EQ(state, QuorRecord::DeviceState::NoCondition);  // not polled yet
  os::PumpMessages(120000);
  EXPECT_EQ(cycle(&state), quiet);
  EXPECT_EQ(state, QuorRecord::DeviceState::SmartAlarm);

  ASSERT_EQ(sim.control("smart 0 off"), 0);
  os::PumpMessages(120000);
  cycle(&state);
  EXPECT_EQ(state, QuorRecord::DeviceState::NoCondition);
}

TEST_F(MportPolling, TheLastLibraryObjectStopsTheTimerAndTheNextArmsItAgain) {
  {
    Quor q;
    EXPECT_EQ(osTest::armedTimers(), 1);
  }
  EXPECT_EQ(osTest::armedTimers(), 0);
  // The driver version check that brought the first polling start runs once per process; the next
  // start comes with the next inventory object beside the library's own, such as a RAID disk read.
  Quor again;
  void* disk = again.getHandle("HD1T7A90215");
  ASSERT_NE(disk, nullptr);
  EXPECT_EQ(dm::device(again, dm::N(disk)).result, 0u);
  EXPECT_EQ(osTest::armedTimers(), 1);
}

// Requests that reach the driver for one getSataCrc on the default topology: a scan (the AHCI
// registers and one device map per port) and two requests per device; none while the answers are
// fresh in the cache. The transport records one "IOCTL code" line per request it sends; SMART data
// and the physical-drive search are not asked of the simulator at all.
class MportRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::loadRegistryText(debugRecords::allLevelsRegistry());
    osTest::captureDebugOutput(true);
    osTest::useVirtualClock(true);
  }
  void TearDown() override { osTest::resetAll(); }

  static size_t sent() {
    size_t n = 0;
    for (const std::string& line : osTest::takeDebugOutput()) n += line.find("IOCTL code: ") != std::string::npos;
    return n;
  }
};

constexpr size_t kScanRequests = 1 + 8;    // AHCI registers, 8 device maps
constexpr size_t kDeviceRequests = 5 * 2;  // drive info and identify of 5 devices

TEST_F(MportRequests, OneSataChecksumWithTheCache) {
  Quor q;
  osTest::advanceClock(1500);  // what the start-up read is no longer fresh
  sent();
  q.getSataCrc();
  EXPECT_EQ(sent(), kScanRequests + kDeviceRequests);
  q.getSataCrc();
  EXPECT_EQ(sent(), 0u);
}

TEST_F(MportRequests, OneSataChecksumWithoutTheCache) {
  Quor q(true);
  sent();
  q.getSataCrc();
  EXPECT_EQ(sent(), kScanRequests + kDeviceRequests);
  q.getSataCrc();
  EXPECT_EQ(sent(), kScanRequests + kDeviceRequests);
}

}  // namespace
