// What watching costs in memory: three of the library's event workers over a topology of 60
// devices for ten minutes of the virtual clock (each worker's 1 s sleep moves it at once, so the
// cycles run back to back). Counters: peak resident set (MB) after the first minute and at the end,
// and the resident set at the end; flat means the two peaks agree.
//
//   build/host/bin/worker_memory_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/programFolder.h"
#include "bench/scenarioGenerator.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "src/quor.h"

namespace {

// A field of /proc/self/status in MB (VmHWM: the peak, VmRSS: now).
double statusMB(const char* field) {
  FILE* file = std::fopen("/proc/self/status", "r");
  if (file == nullptr) return 0;
  char line[256];
  double kb = 0;
  const size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') kb = std::atof(line + length + 1);
  }
  std::fclose(file);
  return kb / 1024.0;
}

void QUOR_STDCALL onChange(unsigned long, unsigned long) {}

// Waits (for real) until the virtual clock has moved on by milliseconds.
void waitVirtual(uint32_t milliseconds) {
  const uint32_t start = os::GetTickCount();
  while (os::GetTickCount() - start < milliseconds) {
    struct timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

void BM_ThreeWorkers(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  setenv("QUOR_SIM_SCENARIO", benchScenario::writeFile(devices, benchProgram::folder()).c_str(), 1);
  for (auto _ : state) {
    osTest::useVirtualClock(true);
    double firstMinute = 0;
    {
      auto quor = std::make_unique<Quor>(false);
      for (unsigned id = 1; id <= 3; ++id) quor->createEvent(id, QuorEvent::DeviceListChanged, onChange, nullptr, 0);
      waitVirtual(60 * 1000);
      firstMinute = statusMB("VmHWM");
      waitVirtual(9 * 60 * 1000);
      state.counters["peak_1min_MB"] = firstMinute;
      state.counters["peak_10min_MB"] = statusMB("VmHWM");
      state.counters["rss_10min_MB"] = statusMB("VmRSS");
      for (unsigned id = 1; id <= 3; ++id) quor->killEvent(id);
    }
    osTest::useVirtualClock(false);
  }
  state.SetLabel(std::to_string(devices) + " devices, 3 workers, 10 virtual minutes");
}
BENCHMARK(BM_ThreeWorkers)->Arg(60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
