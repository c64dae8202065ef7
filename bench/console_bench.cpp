// What a console process costs end to end: `quorctl --json list` as a process of its own against
// the simulator with n devices, with an instant driver and with a 50 us / 500 us one, and with the
// cache off (`--no-cache`, instant driver), where every public call reads the driver afresh.
// Counters per process: requests that reached the driver, the distinct ones, and the physical floor
// (each distinct request once at the 50 us / 500 us latency, in ms), as the simulator module counts
// them from its load to its release (QUOR_SIM_STATS).
//
//   build/host/bin/console_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/programFolder.h"
#include "bench/scenarioGenerator.h"

namespace {

void BM_ConsoleList(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool latency = state.range(1) != 0;
  const bool noCache = state.range(2) != 0;
  const std::string folder = benchProgram::folder();
  const std::string scenario = benchScenario::writeFile(devices, folder, latency ? 50 : 0, latency ? 500 : 0);
  const std::string stats = folder + "/console-bench-stats.txt";
  const std::string command = "QUOR_SIM_SCENARIO='" + scenario + "' QUOR_SIM_STATS='" + stats + "' '" + folder +
                              "/quorctl' --json " + (noCache ? "--no-cache " : "") + "list >/dev/null";
  std::remove(stats.c_str());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("quorctl failed");
      break;
    }
  }
  double requests = 0, distinct = 0, medium = 0, runs = 0;
  std::ifstream in(stats);
  std::string word;
  double r, d, m;
  while (in >> word >> r >> word >> d >> word >> m) {
    requests += r;
    distinct += d;
    medium += m;
    ++runs;
  }
  std::remove(stats.c_str());
  if (runs > 0) {
    state.counters["requests"] = requests / runs;
    state.counters["distinct"] = distinct / runs;
    state.counters["floor_ms"] = ((distinct - medium) * 50 + medium * 500) / runs / 1000.0;
  }
  state.SetLabel(std::to_string(devices) + " devices" + (latency ? ", 50/500 us driver" : ", instant driver") +
                (noCache ? ", cache off" : ""));
}
BENCHMARK(BM_ConsoleList)
    ->Args({60, 0, 0})
    ->Args({60, 1, 0})
    ->Args({60, 0, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
