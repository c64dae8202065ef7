// The library against a driver that lies (support/hostileReplies.h) behind the kernel path: every
// seed of the regression set drives a whole console life without a crash and without a long walk.
// Memory errors show under the sanitizer build; QUOR_HOSTILE_RUNS turns the replay into a long run.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "support/hostileCycle.h"
#include "support/hostileReplies.h"
#include "support/replyHook.h"

namespace {

std::vector<uint64_t> regressionSeeds() {
  std::vector<uint64_t> seeds;
  std::ifstream in(QUOR_SOURCE_DIR "/tests/fixtures/hostile_seeds.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    seeds.push_back(std::stoull(line));
  }
  return seeds;
}

struct SeedRun {
  uint32_t requests;
  uint32_t lies;
  double longestSeconds;
};

SeedRun runSeed(uint64_t seed) {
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

// A sound driver's whole life sends some thousands of requests (an event worker, which spins under
// the virtual clock until it is stopped, adds a few cycles); a lie may add a port search or failed
// rows, never a walk over counts nobody meant, which sent millions.
constexpr uint32_t kRequestCeiling = 100000;

TEST(HostileDriver, RegressionSeedsLeaveTheLibraryStanding) {
  std::vector<uint64_t> seeds = regressionSeeds();
  ASSERT_FALSE(seeds.empty());
  uint32_t lies = 0;
  for (uint64_t seed : seeds) {
    SeedRun run = runSeed(seed);
    EXPECT_LE(run.requests, kRequestCeiling) << "seed " << seed;
    lies += run.lies;
  }
  EXPECT_GT(lies, seeds.size()) << "the driver hardly lied";
  osTest::resetAll();
}

TEST(HostileDriver, LongRun) {
  uint64_t first = 0, runs = 0;
  if (!hostile::longRun(&first, &runs)) GTEST_SKIP() << "set QUOR_HOSTILE_RUNS for a long run";
  uint64_t hangs = 0, walks = 0;
  double longest = 0;
  uint32_t most = 0;
  const bool trace = std::getenv("QUOR_HOSTILE_TRACE") != nullptr;  // names the seed a crash stops at
  for (uint64_t seed = first; seed < first + runs; ++seed) {
    if (trace) std::fprintf(stderr, "seed %llu\n", static_cast<unsigned long long>(seed));
    SeedRun run = runSeed(seed);
    if (run.longestSeconds > 3.0) {
      ++hangs;
      std::printf("seed %llu: a call took %.1f s\n", static_cast<unsigned long long>(seed), run.longestSeconds);
    }
    if (run.requests > kRequestCeiling) {
      ++walks;
      std::printf("seed %llu: %u requests\n", static_cast<unsigned long long>(seed), run.requests);
    }
    if (run.longestSeconds > longest) longest = run.longestSeconds;
    if (run.requests > most) most = run.requests;
  }
  std::printf("hostile kernel-path run: seeds %llu..%llu, %llu runs, %llu hangs, %llu long walks, longest call %.3f s, most requests %u\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + runs - 1),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(hangs),
              static_cast<unsigned long long>(walks), longest, most);
  EXPECT_EQ(0u, hangs);
  EXPECT_EQ(0u, walks);
  osTest::resetAll();
}

}  // namespace
