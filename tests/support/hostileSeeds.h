// The seeds a lying driver is replayed with, and the two ways a test walks them: the regression set
// (every seed in tests/fixtures/hostile_seeds.txt) and the long run (QUOR_HOSTILE_RUNS seeds). One
// road to the library (kernel path or module) supplies the run of one seed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/hostileCycle.h"

namespace hostile {

struct SeedRun {
  uint32_t requests;
  uint32_t lies;
  double longestSeconds;
};
using SeedRunner = std::function<SeedRun(uint64_t seed)>;

// A sound driver's whole life sends some thousands of requests (an event worker, which spins under
// the virtual clock until it is stopped, adds a few cycles); a lie may add a port search or failed
// rows, never a walk over counts nobody meant, which sent millions.
constexpr uint32_t kRequestCeiling = 100000;

inline std::vector<uint64_t> regressionSeeds() {
  std::vector<uint64_t> seeds;
  std::ifstream in(QUOR_SOURCE_DIR "/tests/fixtures/hostile_seeds.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    seeds.push_back(std::stoull(line));
  }
  return seeds;
}

// Every regression seed stays under the request ceiling, and the driver did lie.
inline void replayRegressionSeeds(const SeedRunner& runSeed) {
  std::vector<uint64_t> seeds = regressionSeeds();
  ASSERT_FALSE(seeds.empty());
  uint32_t lies = 0;
  for (uint64_t seed : seeds) {
    SeedRun run = runSeed(seed);
    EXPECT_LE(run.requests, kRequestCeiling) << "seed " << seed;
    lies += run.lies;
  }
  EXPECT_GT(lies, seeds.size()) << "the driver hardly lied (or was not the one the library used)";
  osTest::resetAll();
}

// The long run: no call over 3 s and no walk over the ceiling; one summary line for the note.
inline void longRunOf(const SeedRunner& runSeed, const char* road) {
  uint64_t first = 0, runs = 0;
  if (!longRun(&first, &runs)) GTEST_SKIP() << "set QUOR_HOSTILE_RUNS for a long run";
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
  std::printf("hostile %s run: seeds %llu..%llu, %llu runs, %llu hangs, %llu long walks, longest call %.3f s, most requests %u\n",
              road, static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + runs - 1),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(hangs),
              static_cast<unsigned long long>(walks), longest, most);
  EXPECT_EQ(0u, hangs);
  EXPECT_EQ(0u, walks);
  osTest::resetAll();
}

}  // namespace hostile
