// watch: an event of the library with the device-list flag calls back on its worker thread when
// the watched objects change; this thread keeps dispatching its messages meanwhile (that is where
// the library's SMART timer runs, armed on this thread), and on each callback reads the objects
// again and reports what changed.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>

#include "commands.h"
#include "console.h"
#include "platform/os.h"

namespace cmd {

namespace D = QuorRecord::Device;
using con::g_options;
using con::g_quor;
using QuorRecord::readU32;

namespace {

constexpr unsigned int kEventId = 0x51C7;

// A count rather than a flag: several callbacks between two rounds cost one reading, and nothing
// has to be reset across threads.
std::atomic<unsigned> g_callbacks{0};
// The type a signal handler may write; the loop in watch polls it.
volatile std::sig_atomic_t g_interrupted = 0;

// Only counts, since it runs on the library's thread; reading and printing stay with the loop in
// watch.
void QUOR_STDCALL onChange(unsigned long /*eventId*/, unsigned long reason) {
  if (reason == QuorEvent::DeviceListChanged) g_callbacks.fetch_add(1);
}

extern "C" void onInterrupt(int) { g_interrupted = 1; }

// With `present` false, the name and kind are the last ones known, or empty if the object was
// never read.
struct Seen {
  std::string name;
  std::string kind;
  bool present = true;
};

// Keyed by handle, so the lines of a round come out in handle order within each pass.
typedef std::map<uint32_t, Seen> Snapshot;

// Every object, or only the named ones (a named object that is no longer there is inactive).
Snapshot snapshot(const std::vector<uint32_t>& named, const Snapshot& before) {
  // A failed read does not drop the object: it stays in the map as not present, with the name and
  // kind from `before`, so that its loss can be reported by name.
  Snapshot now;
  std::vector<uint32_t> handles = named;
  if (named.empty()) con::enumerate(handles);
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    if (con::readDevice(h, r) == Quor::Success) {
      now[h] = {rec::objectName(r.data()), rec::kindName(readU32(r.data(), D::objectKind)), true};
    } else {
      auto it = before.find(h);
      Seen s = it != before.end() ? it->second : Seen{};
      s.present = false;
      now[h] = s;
    }
  }
  return now;
}

struct Sums {
  unsigned long v[4];
  bool operator!=(const Sums& o) const { return v[0] != o.v[0] || v[1] != o.v[1] || v[2] != o.v[2] || v[3] != o.v[3]; }
};
// The order here must match kSumKeys and kSumLabels, which emitSums indexes with the same k.
Sums readSums() { return {{g_quor->getSataCrc(), g_quor->getSataStateCrc(), g_quor->getRaidCrc(), g_quor->getRaidStateCrc()}}; }
const char* const kSumKeys[4] = {"sata", "sata_state", "raid", "raid_state"};
const char* const kSumLabels[4] = {"SATA configuration", "SATA state", "RAID configuration", "RAID state"};

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void emit(double at, const char* event, uint32_t handle, const Seen& s) {
  if (g_options.json) {
    out::Json j = {{"json_format_version", {1, 0}}, {"time", at}, {"event", event}, {"handle", handle},
                   {"name", s.name}, {"kind", s.kind}};
    std::printf("%s\n", out::dump(j, true).c_str());
  } else {
    std::printf("%8.1fs  %-8s %-9s %s (handle %u)\n", at, event, s.kind.c_str(), s.name.c_str(), handle);
  }
}

// Prints a line for each sum that differs. The casts are there because unsigned long may be wider
// than the 32 bits shown.
void emitSums(double at, const Sums& before, const Sums& now) {
  for (int k = 0; k < 4; ++k) {
    if (before.v[k] == now.v[k]) continue;
    if (g_options.json) {
      out::Json j = {{"json_format_version", {1, 0}}, {"time", at}, {"event", "checksum"}, {"checksum", kSumKeys[k]},
                     {"before", static_cast<uint32_t>(before.v[k])}, {"after", static_cast<uint32_t>(now.v[k])}};
      std::printf("%s\n", out::dump(j, true).c_str());
    } else {
      std::printf("%8.1fs  changed  %s checksum %s -> %s\n", at, kSumLabels[k], out::hex(static_cast<uint32_t>(before.v[k]), 8).c_str(),
                  out::hex(static_cast<uint32_t>(now.v[k]), 8).c_str());
    }
  }
}

}  // namespace

// Resolves the names, takes a baseline, registers the event, then compares a fresh snapshot with
// the last one whenever the callback count has moved. A name that does not resolve returns before
// the event exists, so there is nothing to undo.
int watch(const WatchArgs& args) {
  std::vector<uint32_t> named;
  for (const std::string& what : args.objects) {
    uint32_t handle = 0;
    std::string error;
    uint32_t result = con::resolve(what, QuorKind::All, handle, error);
    if (result != Quor::Success) return con::failLibrary(result, error);
    named.push_back(handle);
  }
  std::vector<void*> list;
  for (uint32_t h : named) list.push_back(con::handleValue(h));

  // Taken before the event is registered: a change that falls in between still differs from this
  // baseline and is reported at the next callback.
  Snapshot seen = snapshot(named, Snapshot());
  Sums sums = readSums();
  // A null list stands for watching everything; the length is in bytes, so two objects make 16
  // where pointers have 8.
  uint32_t result = g_quor->createEvent(kEventId, QuorEvent::DeviceListChanged, onChange, list.empty() ? nullptr : list.data(),
                                        static_cast<unsigned long>(list.size() * sizeof(void*)));
  if (result != Quor::Success) return con::failLibrary(result, "cannot register the change event");

  std::signal(SIGINT, onInterrupt);
  std::signal(SIGTERM, onInterrupt);
  auto start = std::chrono::steady_clock::now();
  if (!g_options.json) {
    std::printf("watching %zu object%s; Ctrl-C stops\n", seen.size(), seen.size() == 1 ? "" : "s");
  } else {
    out::Json j = {{"json_format_version", {1, 0}}, {"time", 0.0}, {"event", "start"}, {"objects", seen.size()}};
    std::printf("%s\n", out::dump(j, true).c_str());
  }
  std::fflush(stdout);

  // The watching console's own control commands: the simulator's state lives in this process.
  size_t sent = 0;
  // Sends one --then command per call and returns 0 to go on, also when none are left. Otherwise
  // it returns the exit code for watch, having withdrawn the event first so that no callback
  // outlives the call.
  auto sendNext = [&]() -> int {
    if (sent >= args.then.size()) return 0;
    con::SimControl control = con::simulatorControl();
    const std::string& command = args.then[sent++];
    int refused = control == nullptr ? -1 : control(command.c_str());
    if (refused == 0) return 0;
    g_quor->killEvent(kEventId);
    return con::failConsole(con::kExitSimulator, "simulator",
                            control == nullptr ? "--then needs the driver simulator beside the library"
                                               : "the simulator refused \"" + command + "\" (" + std::to_string(refused) + ")");
  };
  // The first command waits for the baseline and the event, so its effect shows up as a change.
  if (int refused = sendNext()) return refused;

  unsigned handled = 0, changes = 0;
  // `changes` counts rounds that reported something, not lines: three disks lost in one round use
  // up one of args.count. A count of 0 or negative seconds sets no limit.
  while (!g_interrupted && (args.seconds < 0 || secondsSince(start) < args.seconds) && (args.count == 0 || changes < args.count)) {
    os::PumpMessages(200);
    // Sums are compared each round, with or without a callback, but they neither count as a change
    // nor send the next command.
    Sums now = readSums();
    double at = secondsSince(start);
    if (now != sums) {
      emitSums(at, sums, now);
      sums = now;
    }
    unsigned calls = g_callbacks.load();
    if (calls == handled) {
      std::fflush(stdout);
      continue;
    }
    // Noted before the objects are read: a callback that arrives during the reading leaves the
    // count ahead, and the next round reads again. Noted afterwards, that change could be missed.
    handled = calls;
    Snapshot next = snapshot(named, seen);
    unsigned lines = 0;
    auto report = [&](const char* event, uint32_t h, const Seen& s) {
      emit(at, event, h, s);
      ++lines;
    };
    // The chain gives at most one line per object, so one that returns under a new name is "back",
    // not "renamed" as well.
    for (const auto& [h, s] : next) {
      auto before = seen.find(h);
      if (before == seen.end()) {
        report("added", h, s);
      } else if (before->second.present && !s.present) {
        report(named.empty() ? "removed" : "inactive", h, s);
      } else if (!before->second.present && s.present) {
        report("back", h, s);
      } else if (before->second.name != s.name || before->second.kind != s.kind) {
        report("renamed", h, s);
      }
    }
    // Catches objects that are no longer enumerated. Named ones are in each snapshot, present or
    // not, so they do not get here.
    for (const auto& [h, s] : seen)
      if (s.present && next.find(h) == next.end()) report("removed", h, s);
    // The next command goes out only after the last one's round has been reported, which keeps
    // effects in step with commands.
    if (lines != 0) {
      ++changes;
      if (int refused = sendNext()) return refused;
    }
    // A removed object is not enumerated any more: only the named ones stay in view as inactive.
    if (named.empty()) {
      // Dropping them makes a handle that returns later "added" instead of "back". erase gives the
      // next iterator, as the erased one is no longer valid.
      for (auto it = next.begin(); it != next.end();) it = it->second.present ? std::next(it) : next.erase(it);
    }
    seen = next;
    std::fflush(stdout);
  }

  // The result is checked after the default signal handling is back, so the failure return leaves
  // it restored too.
  result = g_quor->killEvent(kEventId);
  std::signal(SIGINT, SIG_DFL);
  if (result != Quor::Success) return con::failLibrary(result, "cannot stop the change event");
  // JSON output ends with an "end" record however the loop stopped; plain text says "stopped" only
  // after an interrupt, not when the time or count ran out.
  if (g_options.json) {
    out::Json j = con::envelope(con::kExitOk, Quor::Success, true);
    j["event"] = "end";
    j["time"] = secondsSince(start);
    std::printf("%s\n", out::dump(j, true).c_str());
  } else if (g_interrupted) {
    std::printf("stopped\n");
  }
  std::fflush(stdout);
  return con::kExitOk;
}

}  // namespace cmd
