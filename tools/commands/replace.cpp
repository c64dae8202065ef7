// replace: puts a disk in the place of a volume's missing or failed member. It finds the member,
// lists the disks that may take its place (best first), refuses what cannot work before anything
// changes, asks before a pass-through disk's data is lost, hands the disk to the RAID driver, and
// follows the rebuild the driver then runs to its end.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "alerts/actionLog.h"
#include "commands.h"
#include "console.h"
#include "monitor.h"
#include "process.h"
#include "progressRate.h"
#include "replacement.h"
#include "terminal.h"

namespace cmd {

namespace {

volatile std::sig_atomic_t g_stopFollowing = 0;
constexpr double kStartGraceSeconds = 10;
extern "C" void onReplaceInterrupt(int) { g_stopFollowing = 1; }

using repl::Candidate;
using repl::Target;

std::string text(const out::Json& j, const char* key) { return repl::textOf(j, key); }
std::string shown(Console& console, uint64_t bytes) { return out::size(bytes, console.options.bytes); }

int refuse(Console& console, uint32_t code, const std::string& message) { return console.failLibrary(code, "replace: " + message); }

// The volume the user named, or the volume of the disk the user named.
int findVolume(Console& console, const mon::Snapshot& s, const std::string& what, const mon::Object*& volume) {
  uint32_t handle = 0;
  std::string error;
  uint32_t result = console.resolve(what, QuorKind::Volume | QuorKind::RaidDisk | QuorKind::Disk, handle, error);
  if (result != Quor::Success) return console.failLibrary(result, error);
  const mon::Object* o = s.find(handle);
  if (o == nullptr) return refuse(console, Quor::VolumeNotFound, "no volume " + what);
  if (o->kind == QuorKind::Volume) {
    volume = o;
    return 0;
  }
  // A disk's volume: the redundant one it is missing from comes first.
  for (const mon::Object& v : s.objects) {
    if (v.kind != QuorKind::Volume) continue;
    for (const mon::Member& m : v.members)
      if (m.handle == handle && (volume == nullptr || text(v.json, "level") != "raid0")) volume = &v;
  }
  if (volume == nullptr) return refuse(console, Quor::VolumeNotFound, o->name + " is a member of no volume");
  return 0;
}

int findTarget(Console& console, const mon::Snapshot& s, const std::string& what, Target& t) {
  const mon::Object* volume = nullptr;
  if (int failed = findVolume(console, s, what, volume)) return failed;
  repl::Refusal r = repl::checkTarget(s, *volume, t);
  return r.code == Quor::Success ? 0 : refuse(console, r.code, r.message);
}

int listCandidates(Console& console, const Target& t, const std::vector<Candidate>& list) {
  bool json = console.options.json;
  const Candidate* best = repl::bestOf(list);
  std::string next = repl::nextStep(console.options.bytes, t, best);
  if (json) return console.finish(repl::offerJson(console.options.bytes, t, list), Quor::Success);
  std::printf("%s is %s: %s is gone; a disk that takes its place needs at least %s.\n", t.volume->name.c_str(),
              t.volume->state.c_str(), repl::whatIsGone(t).c_str(), shown(console, t.need).c_str());
  out::Table fits({"DISK", "MODEL", "SIZE", "PORT", "DATA"});
  out::Table refused({"DISK", "SIZE", "PORT", "REFUSED"});
  bool anyRefused = false;
  for (const Candidate& c : list) {
    anyRefused = anyRefused || !c.refusal.empty();
    if (c.refusal.empty())
      fits.add({c.disk->name, text(c.disk->json, "model"), shown(console, c.bytes), repl::placeOf(*c.disk), c.spare ? "kept (spare)" : "lost"});
    else
      refused.add({c.disk->name, shown(console, c.bytes), repl::placeOf(*c.disk), c.refusal});
  }
  if (best != nullptr) {
    std::printf("\nCandidates, best first:\n%s", fits.render().c_str());
  } else {
    std::printf("\nNo disk here can take its place.\n");
  }
  if (anyRefused) std::printf("\nNot possible:\n%s", refused.render().c_str());
  std::printf("\n%s: %s\n", best != nullptr ? "Recommended" : "Next step", next.c_str());
  return con::kExitOk;
}

bool confirmed(const std::string& question) {
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  return std::getline(std::cin, answer) && (answer == "y" || answer == "Y" || answer == "yes");
}

// As create asks: only when data is lost, on a terminal, and never without one unless --yes.
int consent(Console& console, const Target& t, const Candidate& c) {
  if (c.spare || console.options.yes) return 0;
  std::string lost = "the data on " + c.disk->name + " (" + shown(console, c.bytes) + ", " + text(c.disk->json, "model") + ") is lost";
  std::string action = "replace " + t.missingName + " in " + t.volume->name + " with " + c.disk->name;
  if (!term::isTerminal(term::Stream::In))
    return console.failConsole(con::kExitNotConfirmed, "not-confirmed",
                            "not going to " + action + " without a terminal to ask on: " + lost + "; give --yes");
  if (!confirmed(action + ": " + lost + ". Go on?"))
    return console.failConsole(con::kExitNotConfirmed, "not-confirmed", "not confirmed: nothing was changed");
  return 0;
}

struct Followed {
  bool ended = false;        // the rebuild ran to its end
  bool interrupted = false;  // Ctrl-C: following stopped, the rebuild goes on
  bool started = false;      // the volume was seen rebuilding
  std::string state;         // the volume's state at the last look
  double seconds = 0;
};

// Follows the volume's rebuild: a bar with rate and time left on a terminal, a line at every 10 %
// otherwise, a JSON line at every 10 % under --json. Ctrl-C ends the following only.
Followed follow(Console& console, uint32_t volume) {
  bool json = console.options.json;
  bool bar = !json && term::isTerminal(term::Stream::Err);
  Followed f;
  g_stopFollowing = 0;
  auto previous = std::signal(SIGINT, onReplaceInterrupt);
  auto start = std::chrono::steady_clock::now();
  int32_t lastTenth = -1;
  while (true) {
    mon::Snapshot s = mon::read(console);
    const mon::Object* v = s.find(volume);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.state = v != nullptr ? v->state : "gone";
    bool rebuilding = v != nullptr && (v->state == "rebuilding" || v->state == "migrating");
    if (g_stopFollowing) {
      f.interrupted = true;
      break;
    }
    // A driver may take the spare a moment after the action returned.
    if (!rebuilding && !f.started && f.state == "degraded" && f.seconds < kStartGraceSeconds) {
      procos::pumpMessages(500);
      continue;
    }
    if (!rebuilding) {
      f.ended = f.state == "online";
      break;
    }
    f.started = true;
    int32_t progress = std::max<int32_t>(v->progress, 0);
    // Every reading measures the rate (from the first one of this run, or from marks left beside
    // the history by an earlier reader).
    rate::Estimate e = rate::estimateIn(v->json);
    std::string rateText = rate::text(e, console.options.bytes);
    int32_t tenth = progress / 1000;
    if (bar) {
      int filled = progress * 40 / 10000;
      std::fprintf(stderr, "\r[%s%s] %s  %s   ", std::string(static_cast<size_t>(filled), '#').c_str(),
                   std::string(static_cast<size_t>(40 - filled), '.').c_str(), out::percent(static_cast<uint32_t>(progress)).c_str(),
                   rateText.c_str());
      std::fflush(stderr);
    } else if (tenth != lastTenth) {
      if (json) {
        out::Json line = {{"event", "progress"}, {"volume", v->name}, {"progress_percent", progress / 100.0},
                          {"rate_bytes_per_second", v->json.value("rate_bytes_per_second", out::Json())},
                          {"seconds_left", v->json.value("seconds_left", out::Json())}};
        std::printf("%s\n", out::dump(line, true).c_str());
      } else {
        std::printf("rebuild %s (%s)\n", out::percent(static_cast<uint32_t>(progress)).c_str(), rateText.c_str());
      }
      std::fflush(stdout);
    }
    lastTenth = tenth;
    procos::pumpMessages(500);
  }
  std::signal(SIGINT, previous);
  if (bar) std::fprintf(stderr, "\n");
  return f;
}

}  // namespace

std::string replaceNextStep(Console& console, const mon::Snapshot& s, const mon::Object& volume) {
  return repl::nextStepFor(console.options.bytes, s, volume);
}

int replace(Console& c, const ReplaceArgs& a) {
  mon::Snapshot before = mon::read(c);
  Target t;
  if (int failed = findTarget(c, before, a.target, t)) return failed;
  std::vector<Candidate> list = repl::candidates(c.options.bytes, before, t);
  if (a.with.empty()) return listCandidates(c, t, repl::shownCandidates(c.options.bytes, before, t));

  uint32_t handle = 0;
  std::string error;
  uint32_t result = c.resolve(a.with, QuorKind::RaidDisk | QuorKind::Disk, handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  auto chosen = std::find_if(list.begin(), list.end(), [&](const Candidate& k) { return k.disk->handle == handle; });
  if (chosen == list.end()) return refuse(c, Quor::BadDiskSelection, a.with + " is no disk");
  repl::Refusal notPossible = repl::refusalOf(t, *chosen);
  if (notPossible.code != Quor::Success) return refuse(c, notPossible.code, notPossible.message);
  const Candidate pick = *chosen;
  std::string what = "replace " + t.missingName + " in " + t.volume->name + " with " + pick.disk->name;
  if (a.check) {
    if (!c.options.json)
      std::printf("check passed: %s would %s; nothing was changed\n", what.c_str(),
                  pick.spare ? "keep its data (a spare)" : "lose the data on it");
    return c.finish({{"check", {{"passed", true}, {"volume", t.volume->name}, {"missing", t.missingName}, {"with", pick.json()}}}},
                       Quor::Success);
  }
  if (int refused = consent(c, t, pick)) return refused;

  // The driver takes a disk for a volume by claiming it and making it a spare; a degraded array
  // then takes the spare and rebuilds onto it.
  result = static_cast<uint32_t>(c.quor().applyAction(con::handleValue(t.volume->handle), QuorAction::VolumeAddDisk,
                                                      con::handleValue(pick.disk->handle)));
  if (result != Quor::Success) {
    alert::recordAction(what, result);
    return c.failLibrary(result, what + " failed: " + rec::resultSentence(result));
  }
  if (!c.options.json) std::printf("%s: the driver took %s; rebuilding\n", t.volume->name.c_str(), pick.disk->name.c_str());
  Followed f = follow(c, t.volume->handle);
  if (f.interrupted) {
    if (!c.options.json) std::printf("stopped following; the rebuild goes on (quorctl watch %s)\n", t.volume->name.c_str());
    return c.finish({{"volume", t.volume->name}, {"with", pick.disk->name}, {"following", "stopped"}, {"state", f.state}},
                       Quor::Success);
  }
  mon::Snapshot after = mon::read(c);
  const mon::Object* v = after.find(t.volume->handle);
  std::string members;
  out::Json memberList = out::Json::array();
  if (v != nullptr)
    for (const mon::Member& m : v->members) {
      members += (members.empty() ? "" : ", ") + m.name + (m.state == "online" ? "" : " (" + m.state + ")");
      memberList.push_back(m.name);
    }
  if (!f.ended) {
    std::string message = what + (f.started ? ": the rebuild stopped, " : ": the driver took the disk but started no rebuild, ") +
                          t.volume->name + " is " + f.state +
                          (members.empty() ? "" : " (members " + members + ")");
    const mon::Object* taken = after.find(pick.disk->handle);
    if (taken == nullptr || taken->state == "missing")
      message += "; " + pick.disk->name + " went missing";
    else if (!f.started || taken->json["parent"].is_null())
      message += "; " + pick.disk->name + " stays with the driver (quorctl disk " + pick.disk->name + " pass-through gives it back)";
    alert::recordAction(what + ", rebuild stopped after " + rate::durationText(f.seconds), Quor::Failure);
    return c.failLibrary(Quor::Failure, message);
  }
  alert::recordAction("replace in " + t.volume->name + ": " + t.missingName + " -> " + pick.disk->name + ", rebuilt in " + rate::durationText(f.seconds),
                      Quor::Success);
  if (!c.options.json)
    std::printf("volume %s: %s, members %s (rebuilt in %s)\n", t.volume->name.c_str(), f.state.c_str(), members.c_str(),
                rate::durationText(f.seconds).c_str());
  return c.finish({{"volume", t.volume->name}, {"state", f.state}, {"members", memberList}, {"replaced", t.missingName},
                      {"with", pick.disk->name}, {"rebuild_seconds", f.seconds}},
                     Quor::Success);
}

}  // namespace cmd
