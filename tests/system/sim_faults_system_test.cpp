// The simulator's fault kinds met through the public API, as a console meets them: each read gives
// the result code the library documents, and a caller's record is either whole or untouched.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devobjs_support.h"
#include "support/testBytes.h"

namespace {

using Record = std::vector<uint8_t>;

constexpr uint8_t kPattern = 0xA5;

using testBytes::get32;

// A record the library has not written yet: a pattern, with the declared size in front.
Record fresh(uint32_t size) {
  Record r(size, kPattern);
  r[0] = static_cast<uint8_t>(size);
  r[1] = static_cast<uint8_t>(size >> 8);
  r[2] = r[3] = 0;
  return r;
}

struct Read {
  Quor::_Error result;
  Record record;
};

Read readTable(Quor& quor, Quor::_TableType kind, void* handle) {
  uint32_t size = kind == Quor::DeviceTable   ? QuorRecord::Device::Size
                  : kind == Quor::SystemTable ? QuorRecord::System::Size
                                              : QuorRecord::RaidLevel::Size;
  Read read{Quor::Failure, fresh(size)};
  read.result = quor.getTable(kind, read.record.data(), handle);
  return read;
}

class SimFaultsThroughTheLibrary : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.ready()); }
  void fault(const std::string& json) { ASSERT_EQ(sim.control("fault " + json), 0) << json; }
  dm::Sim sim;
};

// fail: the request fails and nothing is answered.
TEST_F(SimFaultsThroughTheLibrary, FailedRequestsGiveTheirCodesAndLeaveTheRecordUntouched) {
  Quor quor(true);  // no response cache: every read reaches the driver
  struct {
    const char* fault;
    Quor::_TableType kind;
    const char* object;  // null for the system record
    Quor::_Error expected;
  } cases[] = {
      // The disk rows (group 3): the disk is found in neither driver under its name.
      {R"({"kind": "fail", "code": "0xC3512010", "group": 3})", Quor::DeviceTable, "HD1T7A90215", Quor::TableReadFailed},
      // The volume rows (group 2).
      {R"({"kind": "fail", "code": "0xC3512010", "group": 2})", Quor::DeviceTable, "Mirror", Quor::TableReadFailed},
      // The port's capability request.
      {R"({"kind": "fail", "controlCode": "0x80000A00"})", Quor::DeviceTable, "Port 3", Quor::TableReadFailed},
      // Every request: neither driver answers.
      {R"({"kind": "fail"})", Quor::SystemTable, nullptr, Quor::NotInitialised},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    void* handle = c.object ? quor.getHandle(c.object) : nullptr;
    if (c.object) {
      ASSERT_NE(handle, nullptr) << c.object;
    }
    Read before = readTable(quor, c.kind, handle);
    ASSERT_EQ(before.result, Quor::Success);
    fault(c.fault);
    Read during = readTable(quor, c.kind, handle);
    EXPECT_EQ(during.result, c.expected);
    EXPECT_EQ(during.record, fresh(uint32_t(during.record.size()))) << "a failed read writes nothing";
    ASSERT_EQ(sim.control("clearfaults"), 0);
    Read after = readTable(quor, c.kind, handle);
    EXPECT_EQ(after.result, Quor::Success) << "the library reads again once the driver answers";
    EXPECT_EQ(after.record, before.record);
  }
}

// bytes: the request is answered, its byte count is wrong.
TEST_F(SimFaultsThroughTheLibrary, ByteCountsAboveTheBufferAreHeldToItAndCountsBelowTheHeaderFailTheRead) {
  Quor quor(true);
  void* disk = quor.getHandle("HD1T7A90215");
  void* volume = quor.getHandle("Stripe");
  ASSERT_NE(disk, nullptr);
  ASSERT_NE(volume, nullptr);
  Read diskBefore = readTable(quor, Quor::DeviceTable, disk);
  Read volumeBefore = readTable(quor, Quor::DeviceTable, volume);
  ASSERT_EQ(diskBefore.result, Quor::Success);
  ASSERT_EQ(volumeBefore.result, Quor::Success);

  // Every RAID and miniport answer claims 4 GiB more than the buffer holds: the same records.
  fault(R"([{"kind": "bytes", "code": "0xC3512010", "extra": 4294967295},
            {"kind": "bytes", "code": "0x4D008", "extra": 4294967295}])");
  Read disk1 = readTable(quor, Quor::DeviceTable, disk);
  Read volume1 = readTable(quor, Quor::DeviceTable, volume);
  EXPECT_EQ(disk1.result, Quor::Success);
  EXPECT_EQ(disk1.record, diskBefore.record);
  EXPECT_EQ(volume1.result, Quor::Success);
  EXPECT_EQ(volume1.record, volumeBefore.record);
  ASSERT_EQ(sim.control("clearfaults"), 0);

  // Disk rows whose count does not even cover the request header carry no row: no disk matches.
  fault(R"({"kind": "bytes", "code": "0xC3512010", "group": 3, "bytesReturned": 40})");
  Read disk2 = readTable(quor, Quor::DeviceTable, disk);
  EXPECT_EQ(disk2.result, Quor::TableReadFailed);
  EXPECT_EQ(disk2.record, fresh(QuorRecord::Device::Size));
}

// version: the answers the version check refuses end as the generic record, which offers RAID 0
// with two members only; a short answer is completed from the controller's preset and kept.
struct VersionCase {
  const char* mode;
  bool kept;
};

class VersionFaults : public SimFaultsThroughTheLibrary, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionFaults, TheVersionCheckKeepsOrReplacesTheAnswer) {
  // The check runs once per process, at the first Quor: the fault is in place before it.
  fault(std::string(R"({"kind": "version", "type": 2, "mode": ")") + GetParam().mode + "\"}");
  Quor quor;
  Read system = readTable(quor, Quor::SystemTable, nullptr);
  ASSERT_EQ(system.result, Quor::Success);
  const uint32_t r1 = QuorRecord::System::record1Version, r0 = QuorRecord::System::record0Version;
  if (GetParam().kept) {
    EXPECT_EQ(get32(system.record, r1 + 8), 2u);
    EXPECT_EQ(get32(system.record, r1 + 12), 1012u);
  } else {
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(get32(system.record, r1 + 4 * i), 0u) << "generic record " << i;
  }
  EXPECT_EQ(get32(system.record, r0 + 12), 1008u) << "the type 1 answer is not touched";
  EXPECT_EQ(get32(system.record, QuorRecord::System::maxMembersLimit), GetParam().kept ? 6u : 2u);
  EXPECT_EQ(get32(system.record, QuorRecord::System::volumesPerArrayLimit), GetParam().kept ? 2u : 1u);

  Read mirror = readTable(quor, Quor::RaidLevelTable, reinterpret_cast<void*>(1));  // RAID 1
  EXPECT_EQ(mirror.result, GetParam().kept ? Quor::Success : Quor::RaidLevelNotSupported);
  if (!GetParam().kept) {
    EXPECT_EQ(mirror.record, fresh(QuorRecord::RaidLevel::Size));
  }
  EXPECT_EQ(readTable(quor, Quor::RaidLevelTable, nullptr).result, Quor::Success) << "RAID 0 stays";
}

INSTANTIATE_TEST_SUITE_P(EachMode, VersionFaults,
                         ::testing::Values(VersionCase{"missing", false}, VersionCase{"noData", false},
                                           VersionCase{"badChecksum", false}, VersionCase{"unsigned", false},
                                           VersionCase{"short", true}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return std::string(info.param.mode); });

}  // namespace
