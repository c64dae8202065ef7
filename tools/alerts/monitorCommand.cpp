// quorctl monitor: the comparison unit's readings, taken on the library's change callbacks, on
// checksum changes, every second while something runs and every ten seconds whatever happens,
// handed to the monitor's run.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "alerts/monitorCommands.h"
#include "alerts/monitorRun.h"
#include "console.h"
#include "monitor.h"
#include "process.h"
#include "service.h"

namespace cmd {

namespace {

constexpr unsigned int kEventId = 0x51C8;
// Everything is read again at least this often, whatever the checksums say.
constexpr double kFullReadSeconds = 10;

// Touched only by the library's callback, the signal handlers and the service manager's stop
// (lock-free, so safe in a signal handler).
std::atomic<unsigned> g_callbacks{0};
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is set in a signal handler");

const char* const kServiceName = "quor-monitor";

void QUOR_STDCALL onChange(unsigned long /*eventId*/, unsigned long reason) {
  if (reason == QuorEvent::DeviceListChanged) g_callbacks.fetch_add(1);
}

extern "C" void onStop(int) { g_stop = 1; }
void onServiceStop() { g_stop = 1; }

struct Sums {
  unsigned long v[4];
  bool operator==(const Sums& o) const { return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && v[3] == o.v[3]; }
};
Sums readSums(Quor& quor) {
  return {{quor.getSataCrc(), quor.getSataStateCrc(), quor.getRaidCrc(), quor.getRaidStateCrc()}};
}

bool anythingRunning(const mon::Snapshot& s) {
  for (const mon::Object& o : s.objects)
    if (o.state == "rebuilding" || o.state == "migrating") return true;
  return false;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int watch(con::Console& c, const MonitorArgs& args) {
  alert::MonitorRun run(c);
  if (int refused = run.open(args.config, "monitor")) return refused;
  std::signal(SIGINT, onStop);
  std::signal(SIGTERM, onStop);
  mon::Snapshot first = mon::read(c);
  Sums sums = readSums(c.quor());
  uint32_t result = c.quor().createEvent(kEventId, QuorEvent::DeviceListChanged, onChange, nullptr, 0);
  if (result != Quor::Success) return c.failLibrary(result, "cannot register the change event");
  const cfg::Config& config = run.config();
  if (!c.options.json) {
    std::printf("monitoring %zu objects; %zu alert channel%s; history in %s\n", first.objects.size(), config.channels.size(),
                config.channels.size() == 1 ? "" : "s", config.historyPath.c_str());
    std::fflush(stdout);
  }
  bool running = anythingRunning(first);
  run.begin(first);

  auto start = std::chrono::steady_clock::now();
  unsigned handled = g_callbacks.load();
  double lastRead = 0, settleAt = -1;
  auto remaining = [&] { return args.seconds < 0 ? 1e9 : args.seconds - secondsSince(start); };
  while (!g_stop && remaining() > 0) {
    double wait = std::min(0.2, remaining());
    procos::pumpMessages(static_cast<uint32_t>(wait * 1000 + 0.5));
    double now = secondsSince(start);
    Sums current = readSums(c.quor());
    unsigned calls = g_callbacks.load();
    bool signalled = calls != handled || !(current == sums);
    bool due = now - lastRead >= (running ? 1.0 : kFullReadSeconds) || (settleAt >= 0 && now >= settleAt);
    if (signalled || due) {
      handled = calls;
      sums = current;
      lastRead = now;
      mon::Snapshot next = mon::read(c);
      running = anythingRunning(next);
      settleAt = run.observe(next) || signalled ? now + alert::MonitorRun::settleSeconds : -1;
    } else {
      run.tick();
    }
  }
  c.quor().killEvent(kEventId);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  run.end();
  if (!c.options.json) std::printf("stopped\n");
  std::fflush(stdout);
  return con::kExitOk;
}

// The service runs with the arguments it was registered with; the dispatcher takes a plain
// function, so the run's console and arguments wait for it here.
struct ServiceRun {
  con::Console* console = nullptr;
  const MonitorArgs* args = nullptr;
};
ServiceRun g_service;
int watchAsService() { return watch(*g_service.console, *g_service.args); }

int installService(con::Console& c, const MonitorArgs& args) {
  svcos::ServiceEntry entry;
  entry.name = kServiceName;
  entry.displayName = "Quor storage monitor";
  entry.description = "Watches the storage, delivers its alerts through the configured channels and keeps its history.";
  // The service starts in the system's folder: the files it is given are named in full.
  const std::string& simState = c.options.simState;
  if (!simState.empty()) {
    std::error_code ignored;
    entry.arguments = {"--sim-state", simState == "none" ? simState : std::filesystem::absolute(simState, ignored).string()};
  }
  entry.arguments.insert(entry.arguments.end(), {"monitor", "--as-service"});
  if (!args.config.empty()) {
    std::error_code ignored;
    entry.arguments.insert(entry.arguments.end(), {"--config", std::filesystem::absolute(args.config, ignored).string()});
  }
  std::string why;
  if (!svcos::installService(entry, why)) return c.failConsole(con::kExitAttention, "service", why);
  std::printf("installed the service %s: it starts with the system and again a minute after a failure\n", kServiceName);
  return con::kExitOk;
}

}  // namespace

int monitor(con::Console& c, const MonitorArgs& args) {
  if (args.installService) return installService(c, args);
  if (args.removeService) {
    std::string why;
    if (!svcos::removeService(kServiceName, why)) return c.failConsole(con::kExitAttention, "service", why);
    std::printf("removed the service %s\n", kServiceName);
    return con::kExitOk;
  }
  if (!args.asService) return watch(c, args);
  g_service = {&c, &args};
  std::string why;
  int result = svcos::runAsService(kServiceName, watchAsService, onServiceStop, why);
  return result < 0 ? c.failConsole(con::kExitUsage, "service", why) : result;
}

}  // namespace cmd
