// The device model through the kernel path: the simulator's model (default topology) attached to
// \\.\Scsi0: and its physical-drive paths, as a machine with the real driver shows them. Here the
// records carry what only the kernel path gives (drive paths, SMART data), and the requests that
// one enumeration sends can be counted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "sim/model.h"
#include "src/mportInterface.h"
#include "src/quor.h"

namespace {

namespace D = QuorRecord::Device;

class DevObjsKernel : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    attach("\\\\.\\Scsi0:");
    for (uint32_t n = 0; n < model.physicalDriveCount(); ++n) attach("\\\\.\\PHYSICALDRIVE" + std::to_string(n));
  }
  void TearDown() override { osTest::resetAll(); }

  void attach(const std::string& path) {
    osTest::attachDevice(path, [this, path](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                            uint32_t* bytesReturned) {
      ++requests;
      return model.handle(code, in, inSize, out, outSize, bytesReturned, path.c_str());
    });
  }

  static std::vector<uint8_t> record(Quor& q, const char* name) {
    std::vector<uint8_t> r(D::Size, 0);
    QuorRecord::writeU32(r.data(), 0, D::Size);
    EXPECT_EQ(Quor::Success, q.getTable(Quor::DeviceTable, r.data(), q.getHandle(name))) << name;
    return r;
  }
  static std::string text(const std::vector<uint8_t>& r, uint32_t offset, uint32_t width) {
    return std::string(QuorRecord::text(r.data(), offset), QuorRecord::textLength(r.data(), offset, width));
  }

  sim::SimModel model;
  std::atomic<uint32_t> requests{0};
};

TEST_F(DevObjsKernel, DisksOutsideArraysCarryTheirPhysicalDrivePath) {
  Quor q;
  struct Case {
    const char* serial;
    const char* path;
  } cases[] = {{"SS512A7K3Q90", "\\\\.\\PHYSICALDRIVE0"},
               {"HX3T0D2K1A7M55QW8R4Z", "\\\\.\\PHYSICALDRIVE1"},
               {"HD1T7A90215", ""},
               {"HD1T5B40388", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(c.path, text(record(q, c.serial), D::drivePath, QuorRecord::TextWidth::drivePath)) << c.serial;
  }
}

TEST_F(DevObjsKernel, SmartAlarmBringsTheSmartData) {
  Quor q(true);
  std::vector<uint8_t> before = record(q, "SS512A7K3Q90");
  ASSERT_EQ(QuorRecord::DeviceState::NoCondition, QuorRecord::readU32(before.data(), D::deviceState));
  for (uint32_t i = 0; i < 512; ++i) ASSERT_EQ(0, before[D::smartData + i]) << "no SMART data without the alarm";

  ASSERT_EQ(0, model.control("smart 0 on"));
  std::vector<uint8_t> after = record(q, "SS512A7K3Q90");
  EXPECT_EQ(QuorRecord::DeviceState::SmartAlarm, QuorRecord::readU32(after.data(), D::deviceState));
  bool any = false;
  for (uint32_t i = 0; i < 512; ++i) any = any || after[D::smartData + i] != 0;
  EXPECT_TRUE(any);
}

// The figures of one full enumeration (every object of the default topology, every record built)
// with the response cache and without it. Printed for the record; asserted only where they must
// hold: the same objects either way, and never more requests with the cache. Within one call
// every distinct request is sent once anyway, so an expired cache sends as many as none at all.
TEST_F(DevObjsKernel, RequestsOfOneFullEnumeration) {
  struct Run {
    const char* what;
    bool noCache;
    uint32_t waitMs;
    uint32_t requests;
    double milliseconds;
    unsigned long size;
  } runs[] = {
      {"cache on, right after start-up", false, 0, 0, 0, 0},
      {"cache on, start-up answers expired", false, 1600, 0, 0, 0},
      {"cache off", true, 0, 0, 0, 0},
  };
  for (Run& run : runs) {
    Quor q(run.noCache);
    if (run.waitMs != 0) os::Sleep(run.waitMs);
    requests = 0;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Quor::Success, q.getHandles(nullptr, &run.size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
    run.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    run.requests = requests.load();
    std::printf("one getHandles over every object, %s: %u requests, %.1f ms\n", run.what, run.requests,
                run.milliseconds);
  }
  EXPECT_EQ(14u * sizeof(void*), runs[0].size);
  EXPECT_EQ(runs[0].size, runs[1].size);
  EXPECT_EQ(runs[0].size, runs[2].size);
  EXPECT_LT(runs[0].requests, runs[1].requests);
  EXPECT_LE(runs[1].requests, runs[2].requests);
}

}  // namespace
