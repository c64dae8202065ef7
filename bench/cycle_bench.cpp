// What a watching console costs: one 1 Hz cycle of an event worker (rescan, getHandles over every
// kind, the device record of every handle) on the default topology and on generated ones up to 480
// devices (the largest the driver limits allow); the cache on and off; the simulator answering at
// once or like a driver with a round trip (50 us a request, 500 us for identify and SMART reads).
// Cycles are measured cold and warm apart: a cold cycle starts 2 s after the one before, when no
// answer of the cache is fresh any more; a warm one is the reads of a cycle alone (no rescan, which
// reads the driver as it is now) 100 ms after an untimed cold cycle, served from what that one read.
// Counters per cycle: requests that reached the driver, the distinct requests among them, the
// physical floor (each distinct request once at the 50 us / 500 us latency, in ms) and, with the
// slow driver, the cycle's wall time as a multiple of that floor (x_floor). The CPU column of the
// instant driver is the library's own cost. Under callgrind (bench/callgrind-cycle) only the timed
// cycles are collected, and the number of them is printed at the end.
//
//   build/host/bin/cycle_bench
#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <cstdio>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/programFolder.h"
#include "bench/scenarioGenerator.h"
#include "Shared/leBytes.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "src/quor.h"

namespace {

typedef uint32_t(OS_WINAPI* RequestCount)();
typedef uint32_t(OS_WINAPI* DistinctCount)(int reset);
typedef int(OS_WINAPI* SimControl)(const char* command);
typedef uint32_t(OS_WINAPI* MediumCount)();

constexpr uint32_t kLatencyUs = 50;
constexpr uint32_t kMediumLatencyUs = 500;

struct Simulator {
  RequestCount requests = nullptr;
  DistinctCount distinct = nullptr;
  SimControl control = nullptr;
  MediumCount medium = nullptr;
};

// The timed cycles that callgrind collected, over the whole program run.
uint64_t g_collectedCycles = 0;
struct CollectedReport {
  ~CollectedReport() {
    if (RUNNING_ON_VALGRIND) std::fprintf(stderr, "callgrind collected cycles: %llu\n", (unsigned long long)g_collectedCycles);
  }
} g_collectedReport;

// The simulator module the library loaded from its own folder (this program's folder).
Simulator simulator() {
  Simulator sim;
  os::Module module = os::LoadLibraryA((benchProgram::folder() + "/DriverSim.dll").c_str());
  if (!module) return sim;
  sim.requests = reinterpret_cast<RequestCount>(os::GetProcAddress(module, "simRequestCount"));
  sim.distinct = reinterpret_cast<DistinctCount>(os::GetProcAddress(module, "simDistinctRequestCount"));
  sim.control = reinterpret_cast<SimControl>(os::GetProcAddress(module, "simControl"));
  sim.medium = reinterpret_cast<MediumCount>(os::GetProcAddress(module, "simDistinctMediumCount"));
  return sim;
}

// range 0: devices (0 = the default topology); the scenario is read when the library starts.
void useTopology(int devices) {
  if (devices == 0) {
    unsetenv("QUOR_SIM_SCENARIO");
    return;
  }
  setenv("QUOR_SIM_SCENARIO", benchScenario::writeFile(devices, benchProgram::folder()).c_str(), 1);
}

void setLatency(const Simulator& sim, bool on) {
  if (!sim.control) return;
  sim.control(on ? "set latencyUs 50" : "set latencyUs 0");
  sim.control(on ? "set mediumLatencyUs 500" : "set mediumLatencyUs 0");
}

std::string label(int devices, bool cache, bool latency) {
  return std::string(devices ? std::to_string(devices) + " devices" : "default") + (cache ? ", cache on" : ", cache off") +
         (latency ? ", 50/500 us driver" : ", instant driver");
}

// One cycle: what the event worker does once a second; without the rescan, the reads alone.
void workerCycle(Quor& quor, bool rescan = true) {
  if (rescan) quor.rescan();
  static std::vector<void*> handles(2048);
  unsigned long size = static_cast<unsigned long>(handles.size() * sizeof(void*));
  quor.getHandles(handles.data(), &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  static uint8_t record[QuorRecord::Device::Size];
  for (size_t i = 0; i < size / sizeof(void*) && handles[i] != nullptr; ++i) {
    le::put32(record, 0, QuorRecord::Device::Size);
    benchmark::DoNotOptimize(quor.getTable(Quor::DeviceTable, record, handles[i]));
  }
}

// Before a cold cycle every answer has aged past the cache's lifetime; before a warm one a cold
// cycle ran 100 ms earlier.
void prepareCycle(benchmark::State& state, Quor& quor, bool warm) {
  if (!warm) {
    osTest::advanceClock(2000);
    return;
  }
  state.PauseTiming();
  CALLGRIND_TOGGLE_COLLECT;
  osTest::advanceClock(2000);
  workerCycle(quor);
  osTest::advanceClock(100);
  CALLGRIND_TOGGLE_COLLECT;
  state.ResumeTiming();
}

void BM_WorkerCycle(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool cache = state.range(1) != 0;
  const bool latency = state.range(2) != 0;
  const bool warm = state.range(3) != 0;
  useTopology(devices);
  osTest::useVirtualClock(true);
  {
    auto quor = std::make_unique<Quor>(!cache);
    Simulator sim = simulator();
    setLatency(sim, latency);
    // One cycle first, so that the topology's first reading is not among the measured ones.
    osTest::advanceClock(2000);
    workerCycle(*quor);

    uint32_t requests = 0;
    CALLGRIND_TOGGLE_COLLECT;
    for (auto _ : state) {
      prepareCycle(state, *quor, warm);
      const uint32_t before = sim.requests ? sim.requests() : 0;
      workerCycle(*quor, !warm);
      if (sim.requests) requests += sim.requests() - before;
    }
    CALLGRIND_TOGGLE_COLLECT;
    g_collectedCycles += state.iterations();
    if (sim.requests) state.counters["requests"] = double(requests) / double(state.iterations());
    // The distinct requests of a cycle are counted in cycles of their own after the timed ones:
    // counting costs the simulator more than answering. Each starts 2 s after the last, when no
    // answer of the cache is fresh any more, so that every request the cycle needs reaches the
    // driver at least once.
    if (sim.distinct) {
      constexpr int kCountedCycles = 3;
      double distinct = 0, medium = 0;
      for (int i = 0; i < kCountedCycles; ++i) {
        osTest::advanceClock(2000);
        sim.distinct(1);
        workerCycle(*quor);
        if (sim.medium) medium += sim.medium();
        distinct += sim.distinct(0);
      }
      sim.distinct(-1);
      state.counters["distinct"] = distinct / kCountedCycles;
      state.counters["floor_ms"] =
          ((distinct - medium) * kLatencyUs + medium * kMediumLatencyUs) / kCountedCycles / 1000.0;
      // The time per cycle is known only when the results are made: as an inverted iteration-
      // invariant rate the counter becomes seconds / (iterations * floor in s), the cycle's time
      // over the floor.
      if (latency && distinct > 0) {
        state.counters["x_floor"] = benchmark::Counter(
            state.counters["floor_ms"].value / 1000.0,
            benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
      }
    }
    setLatency(sim, false);
  }
  osTest::useVirtualClock(false);
  state.SetLabel(label(devices, cache, latency) + (warm ? ", warm" : ", cold"));
}

// The same cycle a fixed number of times, for bench/callgrind-cycle.
void BM_WorkerCycleCounted(benchmark::State& state) { BM_WorkerCycle(state); }

// Without the cache every call starts empty: a cycle is always cold. A warm cycle needs an untimed
// cold one before it, so it runs a fixed number of times.
void cycleArguments(benchmark::internal::Benchmark* b, int warm) {
  for (int latency : {0, 1})
    for (int devices : {0, 6, 12, 24, 36, 60, 120, 240, 480})
      for (int cache : {1, 0})
        if (cache || !warm) b->Args({devices, cache, latency, warm});
}
BENCHMARK(BM_WorkerCycle)
    ->Apply([](benchmark::internal::Benchmark* b) { cycleArguments(b, 0); })
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.2)
    ->UseRealTime();
BENCHMARK(BM_WorkerCycle)
    ->Apply([](benchmark::internal::Benchmark* b) { cycleArguments(b, 1); })
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WorkerCycleCounted)
    ->ArgsProduct({{0, 12, 24, 36, 60, 120, 240, 480}, {1}, {0}, {0, 1}})
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One full enumeration (getHandles over every kind), as a console lists its objects: once a second,
// or again 100 ms after the last (range 3: the milliseconds between them).
void BM_FullEnumeration(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool cache = state.range(1) != 0;
  const bool latency = state.range(2) != 0;
  const uint32_t stepMs = static_cast<uint32_t>(state.range(3));
  useTopology(devices);
  osTest::useVirtualClock(true);
  {
    auto quor = std::make_unique<Quor>(!cache);
    Simulator sim = simulator();
    setLatency(sim, latency);
    const uint32_t first = sim.requests ? sim.requests() : 0;
    for (auto _ : state) {
      osTest::advanceClock(stepMs);
      void* handles[256] = {};
      unsigned long size = sizeof handles;
      benchmark::DoNotOptimize(quor->getHandles(handles, &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu));
    }
    if (sim.requests) state.counters["requests"] = double(sim.requests() - first) / double(state.iterations());
    setLatency(sim, false);
  }
  osTest::useVirtualClock(false);
  state.SetLabel(label(devices, cache, latency) + ", every " + std::to_string(stepMs) + " ms");
}
void enumerationArguments(benchmark::internal::Benchmark* b) {
  for (int stepMs : {1000, 100})
    for (int latency : {0, 1})
      for (int devices : {0, 60})
        for (int cache : {1, 0}) b->Args({devices, cache, latency, stepMs});
}
BENCHMARK(BM_FullEnumeration)->Apply(enumerationArguments)->Unit(benchmark::kMillisecond)->MinTime(0.2)->UseRealTime();

// The four change checksums a console polls between full reads.
template <unsigned long (Quor::*Checksum)()>
void BM_Checksum(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool cache = state.range(1) != 0;
  useTopology(devices);
  osTest::useVirtualClock(true);
  {
    auto quor = std::make_unique<Quor>(!cache);
    Simulator sim = simulator();
    double requests = 0;
    for (auto _ : state) {
      osTest::advanceClock(1000);
      const uint32_t before = sim.requests ? sim.requests() : 0;
      benchmark::DoNotOptimize(((*quor).*Checksum)());
      if (sim.requests) requests += sim.requests() - before;
    }
    state.counters["requests"] = requests / double(state.iterations());
  }
  osTest::useVirtualClock(false);
  state.SetLabel(label(devices, cache, false));
}
void checksumArguments(benchmark::internal::Benchmark* b) {
  for (int devices : {0, 60})
    for (int cache : {1, 0}) b->Args({devices, cache});
}
BENCHMARK_TEMPLATE(BM_Checksum, &Quor::getSataCrc)->Name("BM_GetSataCrc")->Apply(checksumArguments)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Checksum, &Quor::getRaidCrc)->Name("BM_GetRaidCrc")->Apply(checksumArguments)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
