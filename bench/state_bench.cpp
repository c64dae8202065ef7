// What the simulator's state file costs a request, on the model itself: a read with no state file,
// a read with one (the file's lock and the check for another process's change), and a write that
// changes the lasting state (a volume renamed back and forth: the file written every time). And how
// precisely a request takes the latency it is given (50 us and 500 us): x_latency is the wall time
// of one request over its latency.
//
//   build/host/bin/state_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sim/model.h"

namespace {

const char kFile[] = "/tmp/quor_state_bench.json";

std::vector<uint8_t> ismRequest(uint32_t group, uint32_t field, uint32_t index, bool write, const std::string& data) {
  std::vector<uint8_t> b(52 + data.size(), 0);
  auto put = [&b](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  };
  put(0, 52);
  put(4, group);
  put(8, index);
  put(32, field);
  put(36, write ? 1 : 0);
  put(40, 52);
  put(44, uint32_t(data.size()));
  std::memcpy(b.data() + 52, data.data(), data.size());
  return b;
}

void send(sim::SimModel& model, std::vector<uint8_t>& b) {
  uint32_t n = 0;
  if (!model.handle(0xC3512010, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()), &n))
    std::fprintf(stderr, "request failed\n");
}

// arg 0: no state file; 1: a state file.
void BM_DiskRowRead(benchmark::State& state) {
  sim::SimModel model;
  std::string error;
  std::remove(kFile);
  if (state.range(0) && !model.useStateFile(kFile, error)) state.SkipWithError(error.c_str());
  std::string data(1172, '\0');
  data[0] = char(1172 & 0xFF);
  data[1] = char(1172 >> 8);
  for (auto _ : state) {
    std::vector<uint8_t> b = ismRequest(3, 0xFFFFFFFF, 0, false, data);
    send(model, b);
  }
  std::remove(kFile);
}
BENCHMARK(BM_DiskRowRead)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_RenameWritesTheFile(benchmark::State& state) {
  sim::SimModel model;
  std::string error;
  std::remove(kFile);
  if (!model.useStateFile(kFile, error)) state.SkipWithError(error.c_str());
  bool flip = false;
  for (auto _ : state) {
    std::string name = flip ? "Mirror" : "Mirrored";
    name.resize(16, '\0');
    std::vector<uint8_t> b = ismRequest(13, 418, 0, true, name);
    send(model, b);
    flip = !flip;
  }
  std::remove(kFile);
}
BENCHMARK(BM_RenameWritesTheFile)->Unit(benchmark::kMicrosecond);

// arg 0: the latency in microseconds.
void BM_RequestLatency(benchmark::State& state) {
  sim::SimModel model;
  const uint32_t latencyUs = static_cast<uint32_t>(state.range(0));
  model.control("set latencyUs " + std::to_string(latencyUs));
  std::string data(1172, '\0');
  data[0] = char(1172 & 0xFF);
  data[1] = char(1172 >> 8);
  for (auto _ : state) {
    std::vector<uint8_t> b = ismRequest(3, 0xFFFFFFFF, 0, false, data);
    send(model, b);
  }
  // As an inverted iteration-invariant rate: seconds / (iterations * latency in s).
  state.counters["x_latency"] = benchmark::Counter(
      latencyUs / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RequestLatency)->Arg(50)->Arg(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
