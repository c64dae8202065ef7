// Inner costs of the transport, measured on the library's static core against the simulator
// module: one response-cache hit against a plain copy of the same buffers, the cache key's hash,
// and a trigger whose in-progress flag clears at the first poll (the wall time DoTrigger needs to
// see it finished).
//
//   build/host/bin/core_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Shared/leBytes.h"
#include "tests/support/programFolder.h"
#include "platform/host/hostControl.h"
#include "platform/os.h"
#include "src/devIo.h"
#include "src/disks.h"
#include "src/mportInterface.h"
#include "src/quor.h"

namespace {

typedef int(OS_WINAPI* SimControl)(const char* command);

SimControl simulatorControl() {
  os::Module sim = os::LoadLibraryA((benchProgram::folder() + "/DriverSim.dll").c_str());
  return sim ? reinterpret_cast<SimControl>(os::GetProcAddress(sim, "simControl")) : nullptr;
}

// A miniport identify request of device 0, as the inventory sends it (540 bytes in and out).
std::vector<uint8_t> identifyRequest() {
  std::vector<uint8_t> b(540, 0);
  le::put32(b.data(), 0, 28);
  std::memcpy(b.data() + 4, "KovarATA", 8);
  le::put32(b.data(), 12, 10);
  le::put32(b.data(), 16, IOCTL_MP_IDENTIFY);
  le::put32(b.data(), 24, 512);
  return b;
}

void BM_CacheHit(benchmark::State& state) {
  osTest::useVirtualClock(true);
  {
    Quor quor(false);
    DevIO io(false);
    const std::vector<uint8_t> request = identifyRequest();
    std::vector<uint8_t> buffer = request;
    uint32_t returned = 0;
    io.DeviceIoControl(IOCTL_SCSI_MINIPORT, buffer.data(), 540, buffer.data(), 540, &returned, nullptr, false, nullptr);
    for (auto _ : state) {
      buffer = request;
      benchmark::DoNotOptimize(io.DeviceIoControl(IOCTL_SCSI_MINIPORT, buffer.data(), 540, buffer.data(), 540,
                                                  &returned, nullptr, false, nullptr));
    }
  }
  osTest::useVirtualClock(false);
}
BENCHMARK(BM_CacheHit)->Unit(benchmark::kMicrosecond);

// What a hit cannot do better than: put the same input and output bytes in place.
void BM_CopyOfSameBuffers(benchmark::State& state) {
  const std::vector<uint8_t> request = identifyRequest();
  std::vector<uint8_t> answer(540, 0x5A);
  std::vector<uint8_t> buffer = request;
  for (auto _ : state) {
    buffer = request;
    std::memcpy(buffer.data(), answer.data(), answer.size());
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_CopyOfSameBuffers)->Unit(benchmark::kMicrosecond);

// The key of a typical request: a 2492-byte record that is mostly zeros.
void BM_RequestHash(benchmark::State& state) {
  std::vector<uint8_t> key(2492, 0);
  const std::vector<uint8_t> request = identifyRequest();
  le::put32(key.data(), 0, IOCTL_SCSI_MINIPORT);
  std::memcpy(key.data() + 4, request.data(), request.size());
  le::put32(key.data(), 1228, 540);
  for (auto _ : state) benchmark::DoNotOptimize(requestHash(key.data(), static_cast<uint32_t>(key.size())));
}
BENCHMARK(BM_RequestHash)->Unit(benchmark::kMicrosecond);

// A disk action the driver accepts without a change, its flag up for one configuration read: the
// wall time until DoTrigger has seen it finish (real clock, 100 ms polls).
void BM_TriggerFinishedAtOnce(benchmark::State& state) {
  const bool cache = state.range(0) != 0;
  Quor quor(!cache);
  SimControl control = simulatorControl();
  if (control) control("set inProgressReads 1");
  for (auto _ : state) {
    Disks disks;
    benchmark::DoNotOptimize(disks.diskAction(3, 0));
  }
  if (control) control("set inProgressReads 2");
  state.SetLabel(cache ? "cache on" : "cache off");
}
BENCHMARK(BM_TriggerFinishedAtOnce)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
