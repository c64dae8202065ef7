// How soon a watcher hears of a change the driver makes on its own: from the simulator's unplug (or
// plug) of a disk to the event worker's DeviceListChanged callback, on the real clock with the
// response cache on, as a console runs it. The changes come at moments spread evenly over the
// worker's one-second cycle (in a shuffled order); counters: the median and the largest delay in ms
// over the samples, and the largest as a multiple of the cycle (x_cycle). The largest topology is
// 240 devices: the worker compares a device-list text of at most 5000 bytes, which at 480 devices
// ends before the pass-through disks, the ATAPI devices and the ports, so that their changes are
// not seen at all.
//
//   build/host/bin/event_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/programFolder.h"
#include "bench/scenarioGenerator.h"
#include "platform/os.h"
#include "src/quor.h"

namespace {

typedef int(OS_WINAPI* SimControl)(const char* command);

constexpr int kSamples = 20;
constexpr double kCycleMs = 1000;

std::mutex g_lock;
std::condition_variable g_called;
unsigned g_calls = 0;
std::chrono::steady_clock::time_point g_lastCall;

void QUOR_STDCALL onChange(unsigned long, unsigned long) {
  std::lock_guard<std::mutex> lock(g_lock);
  ++g_calls;
  g_lastCall = std::chrono::steady_clock::now();
  g_called.notify_all();
}

// range 0: devices (0 = the default topology), range 1: the 50 us / 500 us driver.
void BM_ChangeToEvent(benchmark::State& state) {
  const int devices = static_cast<int>(state.range(0));
  const bool latency = state.range(1) != 0;
  if (devices == 0) {
    unsetenv("QUOR_SIM_SCENARIO");
  } else {
    setenv("QUOR_SIM_SCENARIO", benchScenario::writeFile(devices, benchProgram::folder()).c_str(), 1);
  }
  std::vector<double> delays;
  {
    Quor quor;
    os::Module module = os::LoadLibraryA((benchProgram::folder() + "/DriverSim.dll").c_str());
    SimControl control = module ? reinterpret_cast<SimControl>(os::GetProcAddress(module, "simControl")) : nullptr;
    if (control == nullptr) {
      state.SkipWithError("no simulator");
      return;
    }
    if (latency) {
      control("set latencyUs 50");
      control("set mediumLatencyUs 500");
    }
    if (quor.createEvent(31, QuorEvent::DeviceListChanged, onChange, nullptr, 0) != Quor::Success) {
      state.SkipWithError("createEvent failed");
      return;
    }
    // The moments after the last callback (which ends a cycle's build) at which the changes come.
    std::vector<int> phases;
    for (int i = 0; i < kSamples; ++i) phases.push_back(static_cast<int>(kCycleMs) * (2 * i + 1) / (2 * kSamples));
    std::shuffle(phases.begin(), phases.end(), std::mt19937(31));
    for (auto _ : state) {
      for (int i = 0; i < kSamples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(phases[static_cast<size_t>(i)]));
        std::unique_lock<std::mutex> lock(g_lock);
        const unsigned before = g_calls;
        lock.unlock();
        const auto change = std::chrono::steady_clock::now();
        control(i % 2 == 0 ? "unplug 1" : "plug 1");
        lock.lock();
        if (!g_called.wait_for(lock, std::chrono::seconds(10), [&] { return g_calls > before; })) {
          state.SkipWithError("no callback within 10 s");
          break;
        }
        delays.push_back(std::chrono::duration<double, std::milli>(g_lastCall - change).count());
      }
    }
    quor.killEvent(31);
    if (latency) {
      control("set latencyUs 0");
      control("set mediumLatencyUs 0");
    }
    os::FreeLibrary(module);
  }
  if (delays.empty()) return;
  std::sort(delays.begin(), delays.end());
  state.counters["median_ms"] = delays[delays.size() / 2];
  state.counters["max_ms"] = delays.back();
  state.counters["x_cycle"] = delays.back() / kCycleMs;
  state.SetLabel(std::string(devices ? std::to_string(devices) + " devices" : "default") +
                 (latency ? ", 50/500 us driver" : ", instant driver"));
}
BENCHMARK(BM_ChangeToEvent)
    ->Args({0, 0})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({240, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
