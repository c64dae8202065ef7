// What one volume creation costs through applyAction: a RAID 1 volume on the two pass-through disks
// of the simulator's default topology, with the response cache on and off, and with triggers that
// finish at once (inProgressReads 0), at the first poll after them (1) or after the default two
// configuration reads. The deletion that gives the disks back between runs is not timed.
//
//   build/host/bin/create_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/programFolder.h"
#include "platform/os.h"
#include "src/quor.h"

namespace {

typedef int(OS_WINAPI* SimControl)(const char*);
typedef uint32_t(OS_WINAPI* RequestCount)();

// The simulator module the library loads from its own folder (this program's folder).
os::Module simulatorModule() {
  return os::LoadLibraryA((benchProgram::folder() + "/DriverSim.dll").c_str());
}

void* handleOf(Quor& q, const char* name) { return q.getHandle(name); }

// args: cache on (1) or off (0), the simulator's inProgressReads.
void BM_CreateMirror(benchmark::State& state) {
  os::Module sim = simulatorModule();
  auto control = sim ? reinterpret_cast<SimControl>(os::GetProcAddress(sim, "simControl")) : nullptr;
  auto count = sim ? reinterpret_cast<RequestCount>(os::GetProcAddress(sim, "simRequestCount")) : nullptr;
  if (control == nullptr || count == nullptr) {
    state.SkipWithError("no simulator module");
    return;
  }
  auto quor = std::make_unique<Quor>(state.range(0) == 0);
  control(("set inProgressReads " + std::to_string(state.range(1))).c_str());
  uint32_t requests = 0;
  for (auto _ : state) {
    state.PauseTiming();
    quor->rescan();
    uint32_t members[2] = {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handleOf(*quor, "SS512A7K3Q90"))),
                           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handleOf(*quor, "HX3T0D2K1A7M55QW8R4Z")))};
    std::vector<uint8_t> record(QuorRecord::VolumeChange::Size, 0);
    QuorRecord::writeU32(record.data(), QuorRecord::VolumeChange::memberList,
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members)));
    QuorRecord::writeU32(record.data(), QuorRecord::VolumeChange::memberListSize, sizeof members);
    QuorRecord::writeU32(record.data(), QuorRecord::VolumeChange::raidLevelBit, QuorRecord::RaidLevelCode::Raid1);
    std::memcpy(record.data() + QuorRecord::VolumeChange::volumeName, "Bench", 5);
    uint32_t before = count();
    state.ResumeTiming();

    Quor::_Error result = quor->applyAction(nullptr, 0x2003, record.data());

    state.PauseTiming();
    requests += count() - before;
    if (result != Quor::Success) {
      state.SkipWithError(("create failed: " + std::to_string(result)).c_str());
      break;
    }
    quor->applyAction(handleOf(*quor, "Bench"), 0x2002, nullptr);  // delete: the disks go back
    state.ResumeTiming();
  }
  state.counters["requests/create"] = state.iterations() ? double(requests) / double(state.iterations()) : 0;
  state.SetLabel(std::string(state.range(0) ? "cache on" : "cache off") + ", inProgressReads " +
                 std::to_string(state.range(1)));
  quor.reset();
  os::FreeLibrary(sim);
}

BENCHMARK(BM_CreateMirror)->Args({1, 0})->Args({0, 0})->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateMirror)->Args({0, 2})->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CreateMirror)->Args({1, 2})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Each trigger's flag clears at the first poll after it: the create takes one poll period a trigger
// when the polls see the driver, and a cache lifetime a trigger when they see cached answers.
BENCHMARK(BM_CreateMirror)->Args({1, 1})->Args({0, 1})->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
