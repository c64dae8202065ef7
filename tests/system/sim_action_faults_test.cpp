// The simulator's trigger faults met through applyAction, as a console meets them: the action's
// failure code and an object left as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "devobjs_support.h"

namespace {

using Record = std::vector<uint8_t>;

Record deviceRecord(Quor& quor, void* handle) {
  Record r(QuorRecord::Device::Size, 0);
  r[0] = static_cast<uint8_t>(QuorRecord::Device::Size);
  r[1] = static_cast<uint8_t>(QuorRecord::Device::Size >> 8);
  EXPECT_EQ(quor.getTable(Quor::DeviceTable, r.data(), handle), Quor::Success);
  return r;
}

TEST(SimActionFaults, TriggerFaultsGiveTheActionsFailureCodeAndChangeNothing) {
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(sim.control("set inProgressReads 0"), 0);  // a trigger takes effect at the next read
  Quor quor(true);
  struct {
    const char* fault;
    const char* object;
    unsigned long action;
    Quor::_Error expected;
  } cases[] = {
      // The DiskActions trigger of disk action 3 ends with a driver error.
      {R"({"kind": "triggerError", "error": 36, "message": "Refused", "count": 1})", "SS512A7K3Q90", QuorAction::DiskDriverAction3,
       Quor::DiskAction3Failed},
      // The VolumeActions trigger of volume action 2.
      {R"({"kind": "triggerError", "error": 19, "count": 1})", "Stripe", QuorAction::VolumeDriverAction2, Quor::VolumeAction2Failed},
      // The claim "succeeds" but leaves the disk a pass-through disk, so making it a spare fails.
      {R"({"kind": "claimFail", "serial": "SS512A7K3Q90"})", "SS512A7K3Q90", QuorAction::DiskSpare, Quor::DiskAction5Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    void* handle = quor.getHandle(c.object);
    ASSERT_NE(handle, nullptr);
    Record before = deviceRecord(quor, handle);
    ASSERT_EQ(sim.control(std::string("fault ") + c.fault), 0);
    EXPECT_EQ(quor.applyAction(handle, c.action, nullptr), c.expected);
    EXPECT_EQ(quor.getHandle(c.object), handle) << "the object keeps its handle";
    EXPECT_EQ(deviceRecord(quor, handle), before) << "the failed action changed nothing";
    ASSERT_EQ(sim.control("clearfaults"), 0);
  }
  // Without the faults the same actions go through.
  EXPECT_EQ(quor.applyAction(quor.getHandle("SS512A7K3Q90"), QuorAction::DiskDriverAction3, nullptr), Quor::Success);
  EXPECT_EQ(quor.applyAction(quor.getHandle("Stripe"), QuorAction::VolumeDriverAction2, nullptr), Quor::Success);
  EXPECT_EQ(quor.applyAction(quor.getHandle("SS512A7K3Q90"), QuorAction::DiskSpare, nullptr), Quor::Success);
}

}  // namespace
