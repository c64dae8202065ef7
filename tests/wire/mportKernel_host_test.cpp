// The inventory through the kernel path: the simulator's model attached to \\.\Scsi0: and to its
// physical-drive paths, as a machine with the real driver shows them. Here the library sends the
// requests that the simulator module is spared: SMART data and the physical-drive search.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/devIo.h"
#include "src/mport.h"

namespace {

class KernelPath : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::useVirtualClock(true);
    attach("\\\\.\\Scsi0:");
    for (uint32_t n = 0; n < model.physicalDriveCount(); ++n) attach("\\\\.\\PHYSICALDRIVE" + std::to_string(n));
  }
  void TearDown() override {
    MportInterface::releaseInterface();
    osTest::resetAll();
  }

  void attach(const std::string& path) {
    osTest::attachDevice(path, [this, path](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                            uint32_t* bytesReturned) {
      ++requests;
      return model.handle(code, in, inSize, out, outSize, bytesReturned, path.c_str());
    });
  }
  uint32_t taken() { return requests.exchange(0); }

  sim::SimModel model;  // the default topology
  std::atomic<uint32_t> requests{0};
};

TEST_F(KernelPath, PhysicalDrivePathsAreFoundByIdentity) {
  ASSERT_GE(model.physicalDriveCount(), 2u);
  Mport mp;
  ASSERT_EQ(mp.deviceCount(), 5u);
  const char* const expected[] = {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\PHYSICALDRIVE1", "", "", ""};
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    MportDeviceRecord r;
    ASSERT_EQ(mp.getDeviceRecord(&r, i), 0u);
    EXPECT_STREQ(r.physicalDrivePath, expected[i]);
  }
}

// The figures of one getSataCrc on the default topology through the kernel path, with the response
// cache (kept alive by a DevIO held over the calls) and without it.
TEST_F(KernelPath, RequestsOfOneSataChecksum) {
  uint32_t withCache[2] = {}, withoutCache[2] = {};
  {
    DevIO holder(false);
    Mport mp;
    osTest::advanceClock(1500);
    taken();
    mp.getSataCrc();
    withCache[0] = taken();
    mp.getSataCrc();
    withCache[1] = taken();
  }
  {
    DevIO holder(true);
    Mport mp;
    taken();
    mp.getSataCrc();
    withoutCache[0] = taken();
    mp.getSataCrc();
    withoutCache[1] = taken();
  }
  std::printf("getSataCrc requests, cache on: %u then %u; cache off: %u then %u\n", withCache[0], withCache[1],
              withoutCache[0], withoutCache[1]);
  EXPECT_EQ(withoutCache[0], withoutCache[1]);
  EXPECT_LT(withCache[0], withoutCache[0]);  // the physical-drive search asks the same drives again
  EXPECT_LT(withCache[1], withCache[0]);     // only failed answers are not kept
}

}  // namespace
