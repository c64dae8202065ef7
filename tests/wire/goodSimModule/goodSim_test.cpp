// The transport with a complete simulator module beside it (this program's folder holds the
// stand-in of tests/fixtures/goodSimModule.cpp): the module answers in place of the kernel.
#include <gtest/gtest.h>

#include <cstdint>

#include "fixtures/simFixture.h"
#include "src/devIo.h"

// Checks how DevIO objects share one simulator module, how failed and answered requests move the
// static channel state, and when a repeated request is served without asking the module.
TEST(GoodSimulatorModule, UsedFromFirstSetUpToLastTeardown) {
  simFixture::Module module;
  ASSERT_TRUE(module.loaded());
  {
    DevIO first(false);
    EXPECT_TRUE(first.isSimulator());
    {
      DevIO second(true);
      EXPECT_TRUE(second.isSimulator());
    }
    // The second object is gone but the first still holds the module, so there is one init and no
    // exit yet.
    EXPECT_EQ(module.counts().inits, 1);
    EXPECT_EQ(module.counts().exits, 0);
  }
  EXPECT_EQ(module.counts().exits, 1);
  DevIO again(true);
  EXPECT_TRUE(again.isSimulator());
  EXPECT_EQ(module.counts().inits, 2);
}

TEST(GoodSimulatorModule, EachCallIsOneAttemptAndFailuresAdvanceTheChannel) {
  simFixture::Module module;
  ASSERT_TRUE(module.loaded());
  DevIO io(true);
  module.answer(false);
  EXPECT_EQ(simFixture::send(io), 1u);
  EXPECT_EQ(module.counts().requests, 1);
  EXPECT_EQ(DevIO::currentChannel(), 1);
  EXPECT_EQ(simFixture::send(io), 1u);
  EXPECT_EQ(module.counts().requests, 2);
  EXPECT_EQ(DevIO::currentChannel(), 2);
  EXPECT_FALSE(DevIO::channelFound());

  module.answer(true);
  // Two failures moved the channel to 2; this success marks it as found, so the failure below
  // leaves it at 2.
  EXPECT_EQ(simFixture::send(io), 0u);
  EXPECT_TRUE(DevIO::channelFound());
  EXPECT_EQ(module.counts().requests, 3);
  EXPECT_EQ(module.counts().lastDevice, nullptr) << "no device is opened for the simulator";

  module.answer(false);
  EXPECT_EQ(simFixture::send(io), 1u);
  EXPECT_EQ(DevIO::currentChannel(), 2);
}

TEST(GoodSimulatorModule, AnswersAreCachedLikeTheDriversAnswers) {
  simFixture::Module module;
  ASSERT_TRUE(module.loaded());
  // Built with false, the second send returns 0 with the request count still 1; built with true,
  // as above, a send after a success still meets the module's new answer.
  DevIO io(false);
  module.answer(true);
  EXPECT_EQ(simFixture::send(io), 0u);
  EXPECT_EQ(simFixture::send(io), 0u);
  EXPECT_EQ(module.counts().requests, 1);
}
