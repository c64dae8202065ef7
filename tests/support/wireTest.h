// The host of a wire test: a fresh backend with the registry that turns the log on, every debug
// record captured and the virtual clock; all of it restored after the test. A fixture attaches its
// driver after WireTest::SetUp().
#pragma once

#include <gtest/gtest.h>

#include "platform/host/hostControl.h"
#include "support/fakeRaidController.h"

class WireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    osTest::resetAll();
    osTest::loadRegistryText(fakeraid::registryWithLog());
    osTest::captureDebugOutput(true);
    osTest::useVirtualClock(true);
  }
  void TearDown() override { osTest::resetAll(); }
};
