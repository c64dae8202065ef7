// The library against a lying simulator module beside it (the module path, as a console meets a
// driver of someone else's making): the regression seeds drive whole console lives without a crash
// and without a long walk. QUOR_HOSTILE_RUNS turns the replay into a long run.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/host/hostControl.h"
#include "support/hostileCycle.h"
#include "support/hostileSeeds.h"

namespace {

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

hostile::SeedRun runSeed(uint64_t seed) {
  osTest::resetAll();
  osTest::useVirtualClock(true);
  setenv("QUOR_HOSTILE_SEED", std::to_string(seed).c_str(), 1);
  hostile::SeedRun run{0, 0, 0};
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

TEST(HostileModule, RegressionSeedsLeaveTheLibraryStanding) { hostile::replayRegressionSeeds(runSeed); }

TEST(HostileModule, LongRun) { hostile::longRunOf(runSeed, "module"); }

}  // namespace
