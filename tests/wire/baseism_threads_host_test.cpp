// The façade's RAID objects are shared by the callers' threads and the event workers: refreshes of
// one object's configuration copy on several threads at once. The counts are plain here; the race
// checkers (RaceCheck tests) are what see an unguarded copy.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "src/baseIsm.h"
#include "src/devIo.h"
#include "support/runTogether.h"
#include "support/simAttach.h"

TEST(BaseIsmThreads, OneCopyRefreshedOnSeveralThreads) {
  osTest::resetAll();
  sim::SimModel model;
  simTest::SimAttachment attached(model);
  // The transport stays set up, as the façade's own DevIO keeps it while the library is up.
  DevIO transport(false);
  BaseIsm shared;
  const int32_t volumes = shared.volumeCount(), disks = shared.diskCount(), arrays = shared.arrayCount();
  ASSERT_GT(volumes, 0);
  std::atomic<int> wrong{0};
  std::vector<std::function<void()>> work;
  for (int t = 0; t < 3; ++t) {
    work.push_back([&] {
      for (int i = 0; i < 50; ++i) {
        wrong += shared.volumeCount() == volumes ? 0 : 1;
        wrong += shared.diskCount() == disks ? 0 : 1;
        wrong += shared.arrayCount() == arrays ? 0 : 1;
      }
    });
  }
  threadTest::runTogether(work);
  EXPECT_EQ(0, wrong.load());
  osTest::resetAll();
}
