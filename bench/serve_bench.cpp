// What the web console (quorctl serve) costs beside the library, on a generated topology of 60
// devices with an instant driver, each figure against a reference taken in the same run:
//  - BM_ServeStatus: GET /api/status on one kept-alive connection against the same request on a
//    new connection each time (medians; the ratio is the kept-alive one over the new one);
//  - BM_ServeIdleCycle: the CPU an idle server spends per 1 s cycle (the difference of a long and
//    a short run over the cycles between them, so start-up and shutdown fall out) against the
//    library's own cycle (the event worker's: rescan, every handle, every device record, the
//    virtual clock moving 1 s a cycle, in this process), and against an idle `quorctl watch`,
//    whose event worker runs that cycle once a second between sleeps as the server does;
//  - BM_ServeStreamsMemory: the server's resident memory before any stream, after the first minute
//    and at the end of a longer run while event streams connect, take their snapshot and leave.
// QUORCTL names another quorctl to measure (an older build, for a before-and-after figure).
//
//   build/host/bin/serve_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Shared/leBytes.h"
#include "tests/support/programFolder.h"
#include "bench/scenarioGenerator.h"
#include "platform/host/hostControl.h"
#include "src/quor.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kDevices = 60;

std::string quorctl() {
  const char* other = std::getenv("QUORCTL");
  return other != nullptr && *other ? other : benchProgram::folder() + "/quorctl";
}

std::string environment(const std::string& scenario) { return "QUOR_SIM_STATE=none QUOR_SIM_SCENARIO='" + scenario + "' "; }

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A server started in the background for `seconds`, its address read from what it prints.
class Server {
 public:
  explicit Server(int seconds) {
    const std::string folder = benchProgram::folder();
    const std::string scenario = benchScenario::writeFile(kDevices, folder);
    m_line = folder + "/serve-bench-line.txt";
    const std::string pidFile = folder + "/serve-bench-pid.txt", tokenFile = folder + "/serve-bench-token.txt";
    std::remove(m_line.c_str());
    std::string command = environment(scenario) + "'" + quorctl() + "' serve --port 0 --token-file '" + tokenFile + "' --for " +
                          std::to_string(seconds) + " >'" + m_line + "' 2>&1 & echo $! >'" + pidFile + "'";
    if (std::system(command.c_str()) != 0) return;
    std::ifstream(pidFile) >> m_pid;
    // The address is printed once the server listens.
    for (auto until = Clock::now() + std::chrono::seconds(30); Clock::now() < until && m_port == 0;) {
      std::ifstream in(m_line);
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      size_t at = text.find("http://127.0.0.1:"), token = text.find("token=");
      if (at != std::string::npos && token != std::string::npos && text.find('\n', token) != std::string::npos) {
        m_port = std::atoi(text.c_str() + at + 17);
        m_token = text.substr(token + 6, 32);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }
  ~Server() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGTERM);
    while (::kill(m_pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool ready() const { return m_port > 0; }
  int port() const { return m_port; }
  int pid() const { return m_pid; }
  httplib::Headers headers() const {
    return {{"Authorization", "Bearer " + m_token}, {"Host", "127.0.0.1:" + std::to_string(m_port)}};
  }

 private:
  std::string m_line, m_token;
  int m_port = 0;
  int m_pid = 0;
};

void BM_ServeStatus(benchmark::State& state) {
  Server server(600);
  if (!server.ready()) return state.SkipWithError("quorctl serve did not start");
  httplib::Client kept("127.0.0.1", server.port());
  kept.set_keep_alive(true);
  std::vector<double> keptTimes, newTimes;
  for (auto _ : state) {
    auto start = Clock::now();
    auto r = kept.Get("/api/status", server.headers());
    keptTimes.push_back(milliseconds(Clock::now() - start));
    httplib::Client fresh("127.0.0.1", server.port());
    start = Clock::now();
    auto f = fresh.Get("/api/status", server.headers());
    newTimes.push_back(milliseconds(Clock::now() - start));
    if (!r || r->status != 200 || !f || f->status != 200) return state.SkipWithError("/api/status failed");
  }
  state.counters["kept_alive_p50_ms"] = median(keptTimes);
  state.counters["new_connection_p50_ms"] = median(newTimes);
  state.counters["ratio"] = median(keptTimes) / median(newTimes);
  state.SetLabel(std::to_string(kDevices) + " devices");
}
BENCHMARK(BM_ServeStatus)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

double childCpuMs() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return (double(u.ru_utime.tv_sec) + double(u.ru_stime.tv_sec)) * 1000.0 + (double(u.ru_utime.tv_usec) + double(u.ru_stime.tv_usec)) / 1000.0;
}

// The CPU of an idle quorctl run for `seconds` (serve, or watch: the library's event worker alone),
// as its parent sees it once it has ended.
double runCpuMs(const std::string& scenario, const std::string& command, int seconds) {
  double before = childCpuMs();
  std::string line = environment(scenario) + "'" + quorctl() + "' " + command + " --for " + std::to_string(seconds) + " >/dev/null 2>&1";
  if (std::system(line.c_str()) != 0) return -1;
  return childCpuMs() - before;
}

double serveCpuMs(const std::string& scenario, int seconds) {
  double before = childCpuMs();
  std::string command = environment(scenario) + "'" + quorctl() + "' serve --port 0 --for " + std::to_string(seconds) + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return -1;
  return childCpuMs() - before;
}

// The event worker's cycle, as cycle_bench measures it.
void workerCycle(Quor& quor) {
  quor.rescan();
  void* handles[256] = {};
  unsigned long size = sizeof handles;
  quor.getHandles(handles, &size, QuorKind::All, nullptr, 0xFFFFFFFFu, 0xFFFFFFFFu);
  static uint8_t record[QuorRecord::Device::Size];
  for (void* handle : handles) {
    if (handle == nullptr) break;
    le::put32(record, 0, QuorRecord::Device::Size);
    benchmark::DoNotOptimize(quor.getTable(Quor::DeviceTable, record, handle));
  }
}

double libraryCycleCpuMs(const std::string& scenario, int cycles) {
  setenv("QUOR_SIM_SCENARIO", scenario.c_str(), 1);
  osTest::useVirtualClock(true);
  double ms = 0;
  {
    auto quor = std::make_unique<Quor>(false);
    osTest::advanceClock(1000);
    workerCycle(*quor);
    std::clock_t start = std::clock();
    for (int i = 0; i < cycles; ++i) {
      osTest::advanceClock(1000);
      workerCycle(*quor);
    }
    ms = double(std::clock() - start) * 1000.0 / CLOCKS_PER_SEC / cycles;
  }
  osTest::useVirtualClock(false);
  unsetenv("QUOR_SIM_SCENARIO");
  return ms;
}

void BM_ServeIdleCycle(benchmark::State& state) {
  const std::string scenario = benchScenario::writeFile(kDevices, benchProgram::folder());
  const int shortRun = 2, longRun = 2 + static_cast<int>(state.range(0));
  double serve = 0, watch = 0, library = 0;
  for (auto _ : state) {
    double a = serveCpuMs(scenario, shortRun), b = serveCpuMs(scenario, longRun);
    if (a < 0 || b < 0) return state.SkipWithError("quorctl serve failed");
    serve = (b - a) / (longRun - shortRun);
    double c = runCpuMs(scenario, "watch", shortRun), d = runCpuMs(scenario, "watch", longRun);
    if (c < 0 || d < 0) return state.SkipWithError("quorctl watch failed");
    watch = (d - c) / (longRun - shortRun);
    library = libraryCycleCpuMs(scenario, 200);
  }
  state.counters["serve_cpu_ms_per_cycle"] = serve;
  state.counters["watch_cpu_ms_per_cycle"] = watch;
  state.counters["library_cpu_ms_per_cycle"] = library;
  state.counters["ratio"] = serve / library;
  // The same cycle with the same second of sleep between cycles, in a process of its own.
  state.counters["ratio_to_watch"] = serve / watch;
  state.SetLabel(std::to_string(kDevices) + " devices, cycles " + std::to_string(longRun - shortRun));
}
BENCHMARK(BM_ServeIdleCycle)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double residentMb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string word;
  while (in >> word)
    if (word == "VmRSS:") {
      double kb = 0;
      in >> kb;
      return kb / 1024.0;
    }
  return 0;
}

// One stream: connect, read until the snapshot has come, leave.
bool streamOnce(const Server& server) {
  httplib::Client client("127.0.0.1", server.port());
  client.set_read_timeout(10, 0);
  std::string got;
  auto r = client.Get("/api/events", server.headers(), [&got](const char* data, size_t size) {
    got.append(data, size);
    return got.find("event: snapshot") == std::string::npos || got.find("\n\n", got.find("event: snapshot")) == std::string::npos;
  });
  return got.find("event: snapshot") != std::string::npos;
}

void BM_ServeStreamsMemory(benchmark::State& state) {
  const int seconds = static_cast<int>(state.range(0));
  Server server(seconds + 60);
  if (!server.ready()) return state.SkipWithError("quorctl serve did not start");
  double atStart = residentMb(server.pid()), atMinute = 0, atEnd = 0, streams = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
      // Up to four at once, as many as the server takes.
      std::vector<std::thread> group;
      for (int i = 0; i < 4; ++i) group.emplace_back([&server] { streamOnce(server); });
      for (auto& t : group) t.join();
      streams += 4;
      if (atMinute == 0 && Clock::now() - start >= std::chrono::seconds(60)) atMinute = residentMb(server.pid());
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    atEnd = residentMb(server.pid());
  }
  state.counters["rss_mb_at_start"] = atStart;
  state.counters["rss_mb_at_1_min"] = atMinute;
  state.counters["rss_mb_at_end"] = atEnd;
  state.counters["growth_mb"] = atEnd - atMinute;
  state.counters["streams"] = streams;
  state.SetLabel(std::to_string(kDevices) + " devices, " + std::to_string(seconds) + " s");
}
BENCHMARK(BM_ServeStreamsMemory)->Arg(300)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
