// The library against a lying simulator module beside it (the module path, as a console meets a
// driver of someone else's making): the regression seeds drive whole console lives without a crash
// and without a long walk. QUOR_HOSTILE_RUNS turns the replay into a long run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/hostileCycle.h"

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

// The module the library loaded (from this program's folder); null before the first start-up.
uint32_t moduleCount(const char* entry) {
  void* module = dlopen("DriverSim.so", RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) {
    std::string path = std::string(QUOR_MODULE_DIR) + "/DriverSim.so";
    module = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  }
  if (module == nullptr) return 0;
  auto count = reinterpret_cast<uint32_t (*)()>(dlsym(module, entry));
  uint32_t n = count ? count() : 0;
  dlclose(module);
  return n;
}

struct SeedRun {
  uint32_t requests;
  uint32_t lies;
  double longestSeconds;
};

SeedRun runSeed(uint64_t seed) {
  osTest::resetAll();
  osTest::useVirtualClock(true);
  setenv("QUOR_HOSTILE_SEED", std::to_string(seed).c_str(), 1);
  SeedRun run{0, 0, 0};
  // The counts are read before teardown unloads the module.
  std::unique_ptr<Quor> q;
  hostile::CycleTimes times;
  hostile::timed(times, [&] { q.reset(new Quor(seed % 2 == 0)); });
  hostile::timed(times, [&] { readCalls::readEverything(*q); });
  hostile::timed(times, [&] { q->rescan(); });
  hostile::timed(times, [&] { readCalls::readEverything(*q); });
  hostile::timed(times, [&] { hostile::changeEverything(*q); });
  hostile::timed(times, [&] { readCalls::readEverything(*q); });
  run.requests = moduleCount("hostileRequests");
  run.lies = moduleCount("hostileLies");
  hostile::timed(times, [&] { q.reset(); });
  run.longestSeconds = times.longestSeconds;
  return run;
}

// As for the kernel path (hostileDriver_host_test.cpp).
constexpr uint32_t kRequestCeiling = 100000;

TEST(HostileModule, RegressionSeedsLeaveTheLibraryStanding) {
  std::vector<uint64_t> seeds = regressionSeeds();
  ASSERT_FALSE(seeds.empty());
  uint32_t lies = 0;
  for (uint64_t seed : seeds) {
    SeedRun run = runSeed(seed);
    EXPECT_LE(run.requests, kRequestCeiling) << "seed " << seed;
    lies += run.lies;
  }
  EXPECT_GT(lies, seeds.size()) << "the module hardly lied (or was not the one loaded)";
  osTest::resetAll();
}

TEST(HostileModule, LongRun) {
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
  std::printf("hostile module run: seeds %llu..%llu, %llu runs, %llu hangs, %llu long walks, longest call %.3f s, most requests %u\n",
              static_cast<unsigned long long>(first), static_cast<unsigned long long>(first + runs - 1),
              static_cast<unsigned long long>(runs), static_cast<unsigned long long>(hangs),
              static_cast<unsigned long long>(walks), longest, most);
  EXPECT_EQ(0u, hangs);
  EXPECT_EQ(0u, walks);
  osTest::resetAll();
}

}  // namespace
