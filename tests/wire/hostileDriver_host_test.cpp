// The library against a driver that lies (support/hostileReplies.h) behind the kernel path: every
// seed of the regression set drives a whole console life without a crash and without a long walk.
// Memory errors show under the sanitizer build; QUOR_HOSTILE_RUNS turns the replay into a long run.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "support/hostileCycle.h"
#include "support/hostileSeeds.h"
#include "support/hostileReplies.h"
#include "support/replyHook.h"

namespace {

hostile::SeedRun runSeed(uint64_t seed) {
  osTest::resetAll();
  osTest::useVirtualClock(true);
  sim::SimModel model;
  hostile::Liar liar(seed);
  std::mutex lock;  // event workers ask the driver too
  replyHook::Attachment attached(model, [&liar, &lock](replyHook::Reply& r) {
    std::lock_guard<std::mutex> hold(lock);
    r.ok = liar.lie(r.code, r.out, r.outSize, r.bytesReturned, r.ok);
  });
  hostile::CycleTimes times = hostile::cycle(seed % 2 == 0);
  return {attached.requests(), liar.lies(), times.longestSeconds};
}

TEST(HostileDriver, RegressionSeedsLeaveTheLibraryStanding) { hostile::replayRegressionSeeds(runSeed); }

TEST(HostileDriver, LongRun) { hostile::longRunOf(runSeed, "kernel-path"); }

}  // namespace
