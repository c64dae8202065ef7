// What one enumeration and one SATA checksum cost against the simulator module: wall time per call
// and the requests that reach the driver, with the response cache on and off. Each run sets the
// library up afresh, so the cache setting of its first Quor is the one measured.
//
//   build/host/bin/enumeration_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/os.h"
#include "src/quor.h"

namespace {

typedef uint32_t(OS_WINAPI* RequestCount)();

// The simulator module the library loaded from its own folder (this program's folder).
RequestCount simulatorRequestCount() {
  char path[1024] = {};
  os::Module self = nullptr;
  os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount,
                         reinterpret_cast<const void*>(&simulatorRequestCount), &self);
  uint32_t length = os::GetModuleFileNameA(self, path, sizeof path);
  std::string folder(path, length);
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  os::Module sim = os::LoadLibraryA((folder + "DriverSim.dll").c_str());
  return sim ? reinterpret_cast<RequestCount>(os::GetProcAddress(sim, "simRequestCount")) : nullptr;
}

void reportRequests(benchmark::State& state, RequestCount count, uint32_t before) {
  if (count) state.counters["requests/call"] = double(count() - before) / double(state.iterations());
}

// Every present object, as a console lists them: getCount, then getHandles into a buffer.
void BM_GetHandlesAll(benchmark::State& state) {
  auto quor = std::make_unique<Quor>(state.range(0) == 0);
  RequestCount count = simulatorRequestCount();
  uint32_t before = count ? count() : 0;
  for (auto _ : state) {
    void* handles[64] = {};
    unsigned long size = sizeof handles;
    Quor::_Error result = quor->getHandles(handles, &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
    benchmark::DoNotOptimize(result);
  }
  reportRequests(state, count, before);
  state.SetLabel(state.range(0) ? "cache on" : "cache off");
}
BENCHMARK(BM_GetHandlesAll)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_GetSataCrc(benchmark::State& state) {
  auto quor = std::make_unique<Quor>(state.range(0) == 0);
  RequestCount count = simulatorRequestCount();
  uint32_t before = count ? count() : 0;
  for (auto _ : state) benchmark::DoNotOptimize(quor->getSataCrc());
  reportRequests(state, count, before);
  state.SetLabel(state.range(0) ? "cache on" : "cache off");
}
BENCHMARK(BM_GetSataCrc)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
