// watch: an event of the library with the device-list flag calls back on its worker thread when
// the watched objects change; this thread keeps dispatching its messages meanwhile (that is where
// the library's SMART timer runs, armed on this thread), and on each callback or checksum change
// reads the objects again and reports, per object, what changed.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <algorithm>
#include <set>

#include "commands.h"
#include "console.h"
#include "monitor.h"
#include "process.h"

namespace cmd {

namespace {

constexpr unsigned int kEventId = 0x51C7;
const out::Json kWatchFormat = {2, 0};

// Process-wide, not the console's: the library's callback (on its worker thread) and the signal
// handler may touch nothing but these lock-free flags.
std::atomic<unsigned> g_callbacks{0};
volatile std::sig_atomic_t g_interrupted = 0;

void QUOR_STDCALL onChange(unsigned long /*eventId*/, unsigned long reason) {
  if (reason == QuorEvent::DeviceListChanged) g_callbacks.fetch_add(1);
}

extern "C" void onInterrupt(int) { g_interrupted = 1; }

struct Sums {
  unsigned long v[4];
  bool operator!=(const Sums& o) const { return v[0] != o.v[0] || v[1] != o.v[1] || v[2] != o.v[2] || v[3] != o.v[3]; }
};
Sums readSums(Quor& quor) {
  return {{quor.getSataCrc(), quor.getSataStateCrc(), quor.getRaidCrc(), quor.getRaidStateCrc()}};
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool anythingRunning(const mon::Snapshot& s) {
  for (const mon::Object& o : s.objects)
    if (o.state == "rebuilding" || o.state == "migrating") return true;
  return false;
}

void emit(const mon::Event& e, bool json) {
  if (json) {
    std::printf("%s\n", out::dump(mon::eventJson(e, mon::isoTime()), true).c_str());
  } else {
    std::printf("%s\n", mon::eventText(e, mon::clockTime()).c_str());
  }
}

// The objects named on the command line, by handle; 0 or the exit status of a name not found.
int resolveNamed(Console& c, const WatchArgs& args, std::set<uint32_t>& named) {
  for (const std::string& what : args.objects) {
    uint32_t handle = 0;
    std::string error;
    uint32_t result = c.resolve(what, QuorKind::All, handle, error);
    if (result != Quor::Success) return c.failLibrary(result, error);
    named.insert(handle);
  }
  return 0;
}

void announce(bool json, size_t watched) {
  if (!json) {
    std::printf("watching %zu object%s; Ctrl-C stops\n", watched, watched == 1 ? "" : "s");
  } else {
    out::Json j = {{"json_format_version", kWatchFormat}, {"time", mon::isoTime()}, {"event", "start"}, {"objects", watched}};
    std::printf("%s\n", out::dump(j, true).c_str());
  }
  std::fflush(stdout);
}

// The watching console's own control commands (--then), one after each reported change: the
// simulator's state lives in this process.
class ThenCommands {
 public:
  ThenCommands(Console& c, const std::vector<std::string>& commands) : m_console(c), m_commands(commands) {}
  // 0, or the exit status of a command the simulator refused (the event is stopped then).
  int sendNext() {
    if (m_sent >= m_commands.size()) return 0;
    con::SimControl control = con::simulatorControl();
    const std::string& command = m_commands[m_sent++];
    int refused = control == nullptr ? -1 : control(command.c_str());
    if (refused == 0) return 0;
    m_console.quor().killEvent(kEventId);
    return m_console.failConsole(con::kExitSimulator, "simulator",
                                 control == nullptr ? "--then needs the driver simulator beside the library"
                                                    : con::simulatorRefusal(command, refused));
  }

 private:
  Console& m_console;
  const std::vector<std::string>& m_commands;
  size_t m_sent = 0;
};

// Emits the changes from seen to next that concern the watched objects, up to the count; returns
// how many it emitted.
unsigned reportChanges(bool json, const mon::Snapshot& seen, const mon::Snapshot& next, const std::set<uint32_t>& named,
                       unsigned count, unsigned& events) {
  unsigned reported = 0;
  for (const mon::Event& e : mon::compare(seen, next)) {
    if (!named.empty() && named.count(e.object.value("handle", 0u)) == 0) continue;
    if (count != 0 && events >= count) break;
    emit(e, json);
    ++events;
    ++reported;
  }
  return reported;
}

int finish(Console& c, unsigned events) {
  uint32_t result = c.quor().killEvent(kEventId);
  std::signal(SIGINT, SIG_DFL);
  if (result != Quor::Success) return c.failLibrary(result, "cannot stop the change event");
  if (c.options.json) {
    out::Json j = c.envelope(con::kExitOk, Quor::Success, true);
    j["event"] = "end";
    j["time"] = mon::isoTime();
    j["events"] = events;
    std::printf("%s\n", out::dump(j, true).c_str());
  } else if (g_interrupted) {
    std::printf("stopped\n");
  }
  std::fflush(stdout);
  return con::kExitOk;
}

}  // namespace

int watch(Console& c, const WatchArgs& args) {
  std::set<uint32_t> named;
  if (int failed = resolveNamed(c, args, named)) return failed;
  std::vector<void*> list;
  for (uint32_t h : named) list.push_back(con::handleValue(h));

  mon::Snapshot seen = mon::read(c);
  Sums sums = readSums(c.quor());
  uint32_t result = c.quor().createEvent(kEventId, QuorEvent::DeviceListChanged, onChange, list.empty() ? nullptr : list.data(),
                                         static_cast<unsigned long>(list.size() * sizeof(void*)));
  if (result != Quor::Success) return c.failLibrary(result, "cannot register the change event");

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  auto start = std::chrono::steady_clock::now();
  announce(c.options.json, named.empty() ? seen.objects.size() : named.size());
  ThenCommands then(c, args.then);
  if (int refused = then.sendNext()) return refused;

  unsigned handled = 0, events = 0;
  double lastRead = 0;
  auto remaining = [&] { return args.seconds < 0 ? 1e9 : args.seconds - secondsSince(start); };
  while (!g_interrupted && remaining() > 0 && (args.count == 0 || events < args.count)) {
    // Never waits past the deadline: --for S ends within S seconds.
    double wait = std::min(0.2, remaining());
    procos::pumpMessages(static_cast<uint32_t>(wait * 1000 + 0.5));
    Sums now = readSums(c.quor());
    unsigned calls = g_callbacks.load();
    // A callback or a checksum says something changed; a running rebuild or migration changes
    // its progress without either, so it is read again every second.
    bool progress = anythingRunning(seen) && secondsSince(start) - lastRead >= 1.0;
    if (calls == handled && !(now != sums) && !progress) {
      std::fflush(stdout);
      continue;
    }
    handled = calls;
    sums = now;
    lastRead = secondsSince(start);
    mon::Snapshot next = mon::read(c);
    // A snapshot that could not be read says nothing about the objects: keep the last one.
    if (next.result != Quor::Success) continue;
    unsigned reported = reportChanges(c.options.json, seen, next, named, args.count, events);
    seen = std::move(next);
    std::fflush(stdout);
    if (reported != 0)
      if (int refused = then.sendNext()) return refused;
  }
  return finish(c, events);
}

}  // namespace cmd
