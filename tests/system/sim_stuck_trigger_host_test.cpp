// A trigger whose in-progress flag never clears, met through applyAction: the library gives up
// after its 500 polls of 100 ms (on the host's virtual clock, so the test does not wait them out)
// with the action's failure code, and acts again once the driver finishes.
#include <gtest/gtest.h>

#include <cstdint>

#include "devobjs_support.h"
#include "platform/host/hostControl.h"

namespace {

TEST(SimStuckTrigger, AnActionWhoseTriggerNeverFinishesTimesOutWithItsFailureCode) {
  osTest::useVirtualClock(true);
  dm::Sim sim;
  ASSERT_TRUE(sim.ready());
  ASSERT_EQ(sim.control("set inProgressReads 0"), 0);
  Quor quor(true);
  void* ssd = quor.getHandle("SS512A7K3Q90");
  ASSERT_NE(ssd, nullptr);
  ASSERT_EQ(sim.control(R"(fault {"kind": "stuck"})"), 0);
  uint32_t slept = osTest::sleptMilliseconds();
  EXPECT_EQ(quor.applyAction(ssd, QuorAction::DiskDriverAction3, nullptr), Quor::DiskAction3Failed);
  EXPECT_GE(osTest::sleptMilliseconds() - slept, 500u * 100u) << "it polled the whole window";
  ASSERT_EQ(sim.control("clearfaults"), 0);
  EXPECT_EQ(quor.applyAction(ssd, QuorAction::DiskDriverAction3, nullptr), Quor::Success);
  osTest::useVirtualClock(false);
}

}  // namespace
