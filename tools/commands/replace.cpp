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
#include "terminal.h"

namespace cmd {

namespace {

volatile std::sig_atomic_t g_stopFollowing = 0;
constexpr double kStartGraceSeconds = 10;
extern "C" void onReplaceInterrupt(int) { g_stopFollowing = 1; }

std::string text(const out::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string shown(Console& console, uint64_t bytes) { return out::size(bytes, console.options.bytes); }

uint64_t sizeOfObject(const mon::Object& o) {
  uint64_t bytes = 0;
  return rec::sizeOf(o.record.data(), bytes) ? bytes : 0;
}

std::string portOf(const mon::Object& d) {
  const out::Json& port = d.json.contains("port") ? d.json["port"] : out::Json();
  return port.is_object() && port["name"].is_string() ? port["name"].get<std::string>() : "-";
}

bool isMissing(const mon::Member& m) { return m.state == "missing" || m.state == "failed"; }

// What the replacement is about: the volume, its array, the member that is gone and the size a
// disk needs to take its place.
struct Target {
  const mon::Object* volume = nullptr;
  const mon::Object* missing = nullptr;  // the member's own record, when the library still has it
  std::string missingName;
  uint64_t need = 0;
};

// A disk that may take the member's place, or why it may not.
struct Candidate {
  const mon::Object* disk = nullptr;
  uint64_t bytes = 0;
  bool spare = false;  // nothing is lost; otherwise a pass-through disk's data is
  std::string refusal;
  out::Json json() const {
    out::Json j = {{"name", disk->name}, {"handle", disk->handle}, {"model", text(disk->json, "model")},
                   {"size_bytes", bytes}, {"port", portOf(*disk)}, {"usage", text(disk->json, "usage")},
                   {"data_lost", !spare}};
    if (!refusal.empty()) j["refused"] = refusal;
    return j;
  }
};

int refuse(Console& console, uint32_t code, const std::string& message) { return console.failLibrary(code, "replace: " + message); }

const mon::Object* arrayOf(const mon::Snapshot& s, const mon::Object& volume) {
  const out::Json& parent = volume.json["parent"];
  return parent.is_object() ? s.find(parent["handle"].get<uint32_t>()) : nullptr;
}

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

struct Refusal {
  uint32_t code = Quor::Success;
  std::string message;
};

// Whether the volume can take a disk in the place of its missing member, and which member that is.
Refusal checkTarget(const mon::Snapshot& s, const mon::Object& v, Target& t) {
  t.volume = &v;
  const mon::Member* gone = nullptr;
  for (const mon::Member& m : v.members)
    if (isMissing(m)) gone = &m;
  const mon::Object* array = arrayOf(s, v);
  if (text(v.json, "level") == "raid0") {
    std::string lost = gone != nullptr ? " with " + gone->name : "";
    return {Quor::VolumeNotModifiable,
            v.name + " is RAID 0 and has no redundancy: no disk can be rebuilt into it, its data is gone" + lost +
                ". What is left: delete it (quorctl delete " + v.name + "), create it again and restore the data from a backup"};
  }
  for (const mon::Object& o : s.objects) {
    bool sameArray = o.kind == QuorKind::Volume && array != nullptr && arrayOf(s, o) == array;
    if ((sameArray || &o == &v) && (o.state == "rebuilding" || o.state == "migrating"))
      return {Quor::VolumeNotModifiable,
              (array != nullptr ? array->name : v.name) + " is " + o.state + " already (" + o.name + "); follow it with quorctl watch " + o.name};
  }
  // The driver rebuilds an array only when each of its volumes has redundancy: a disk given to it
  // otherwise becomes a spare that nothing uses, and a pass-through disk's data would be lost for nothing.
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::Volume && &o != &v && array != nullptr && arrayOf(s, o) == array && text(o.json, "level") == "raid0")
      return {Quor::VolumeNotModifiable, array->name + " also holds " + o.name + " (RAID 0, " + o.state +
                                             "), and the driver rebuilds an array only when all its volumes have redundancy: "
                                             "delete " + o.name + " first (quorctl delete " + o.name + "), then replace the member"};
  if (gone == nullptr) return {Quor::VolumeNotModifiable, v.name + " is " + v.state + " with all its members: there is nothing to replace"};
  t.missingName = gone->name;
  t.missing = s.find(gone->handle);
  if (t.missing != nullptr) t.need = sizeOfObject(*t.missing);
  // Without the member's size: as large as the largest member left, which the volume fits on.
  for (const mon::Member& m : v.members)
    if (const mon::Object* d = s.find(m.handle); t.need == 0 && d != nullptr) t.need = std::max(t.need, sizeOfObject(*d));
  return {};
}

int findTarget(Console& console, const mon::Snapshot& s, const std::string& what, Target& t) {
  const mon::Object* volume = nullptr;
  if (int failed = findVolume(console, s, what, volume)) return failed;
  Refusal r = checkTarget(s, *volume, t);
  return r.code == Quor::Success ? 0 : refuse(console, r.code, r.message);
}

Candidate judge(Console& console, const mon::Snapshot& s, const Target& t, const mon::Object& d) {
  Candidate c;
  c.disk = &d;
  c.bytes = sizeOfObject(d);
  std::string usage = text(d.json, "usage");
  c.spare = usage == "spare";
  const out::Json& parent = d.json["parent"];
  const mon::Object* ownArray = arrayOf(s, *t.volume);
  if (d.name == t.missingName) {
    c.refusal = "it is the missing member itself";
  } else if (parent.is_object() && ownArray != nullptr && parent["handle"].get<uint32_t>() == ownArray->handle) {
    c.refusal = "it is a member of " + ownArray->name + " already";
  } else if (parent.is_object()) {
    const mon::Object* a = s.find(parent["handle"].get<uint32_t>());
    c.refusal = "it is in another array (" + (a != nullptr ? a->name : std::string("an array")) + ")";
  } else if (usage != "pass-through" && usage != "spare" && usage != "claimed") {
    c.refusal = "it is a " + (usage.empty() ? std::string("disk without a usage") : usage + " disk");
  } else if (d.state != "online" && d.state != "spare") {
    c.refusal = "it is " + d.state;
  } else if (c.bytes < t.need) {
    c.refusal = "it holds " + shown(console, c.bytes) + ", less than the " + shown(console, t.need) + " the member needs";
  }
  return c;
}

// Best first: nothing lost before data lost, then the smallest disk that fits (the larger stay
// free for what needs them), then by name; the refused at the end.
std::vector<Candidate> candidates(Console& console, const mon::Snapshot& s, const Target& t) {
  std::vector<Candidate> list;
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::RaidDisk || o.kind == QuorKind::Disk) list.push_back(judge(console, s, t, o));
  return list;
}

// The list people see: the volume's own members (the missing one too) are no candidates.
std::vector<Candidate> shownCandidates(Console& console, const mon::Snapshot& s, const Target& t) {
  std::vector<Candidate> list = candidates(console, s, t);
  const mon::Object* ownArray = arrayOf(s, *t.volume);
  list.erase(std::remove_if(list.begin(), list.end(), [&](const Candidate& c) {
               const out::Json& parent = c.disk->json["parent"];
               return c.disk->name == t.missingName ||
                      (parent.is_object() && ownArray != nullptr && parent["handle"].get<uint32_t>() == ownArray->handle);
             }),
             list.end());
  std::stable_sort(list.begin(), list.end(), [](const Candidate& a, const Candidate& b) {
    if (a.refusal.empty() != b.refusal.empty()) return a.refusal.empty();
    if (a.spare != b.spare) return a.spare;
    if (a.bytes != b.bytes) return a.bytes < b.bytes;
    return a.disk->name < b.disk->name;
  });
  return list;
}

std::string whatIsGone(const Target& t) {
  std::string model = t.missing != nullptr ? text(t.missing->json, "model") : "";
  return t.missingName + (model.empty() ? "" : " (" + model + ")");
}

const Candidate* bestOf(const std::vector<Candidate>& list) {
  return !list.empty() && list.front().refusal.empty() ? &list.front() : nullptr;
}

std::string nextStep(Console& console, const Target& t, const Candidate* best) {
  return best != nullptr ? "quorctl replace " + t.volume->name + " --with " + best->disk->name
                         : "plug in a disk of at least " + shown(console, t.need);
}

int listCandidates(Console& console, const Target& t, const std::vector<Candidate>& list) {
  bool json = console.options.json;
  const Candidate* best = bestOf(list);
  std::string next = nextStep(console, t, best);
  if (json) {
    out::Json all = out::Json::array();
    for (const Candidate& c : list) all.push_back(c.json());
    return console.finish({{"volume", t.volume->name}, {"missing", t.missingName}, {"need_bytes", t.need}, {"candidates", all},
                        {"recommended", best != nullptr ? out::Json(best->disk->name) : out::Json()}, {"next", next}},
                       Quor::Success);
  }
  std::printf("%s is %s: %s is gone; a disk that takes its place needs at least %s.\n", t.volume->name.c_str(),
              t.volume->state.c_str(), whatIsGone(t).c_str(), shown(console, t.need).c_str());
  out::Table fits({"DISK", "MODEL", "SIZE", "PORT", "DATA"});
  out::Table refused({"DISK", "SIZE", "PORT", "REFUSED"});
  bool anyRefused = false;
  for (const Candidate& c : list) {
    anyRefused = anyRefused || !c.refusal.empty();
    if (c.refusal.empty())
      fits.add({c.disk->name, text(c.disk->json, "model"), shown(console, c.bytes), portOf(*c.disk), c.spare ? "kept (spare)" : "lost"});
    else
      refused.add({c.disk->name, shown(console, c.bytes), portOf(*c.disk), c.refusal});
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

std::string duration(double seconds) {
  char b[32];
  if (seconds < 90) {
    std::snprintf(b, sizeof b, "%.0f s", seconds);
  } else if (seconds < 5400) {
    std::snprintf(b, sizeof b, "%.0f min", seconds / 60);
  } else {
    std::snprintf(b, sizeof b, "%.1f h", seconds / 3600);
  }
  return b;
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
  int32_t first = -1, lastTenth = -1;
  double firstAt = 0;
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
    if (first < 0) {
      first = progress;
      firstAt = f.seconds;
    }
    double measured = f.seconds - firstAt;
    double rate = measured > 0 && progress > first ? (progress - first) / 100.0 / measured : 0;  // % per second
    double left = rate > 0 ? (10000 - progress) / 100.0 / rate : -1;
    std::string rateText = rate > 0 ? out::percent(static_cast<uint32_t>(rate * 100)) + "/s, " + duration(left) + " left" : "measuring";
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
                          {"rate_percent_per_second", rate > 0 ? out::Json(rate) : out::Json()},
                          {"seconds_left", left >= 0 ? out::Json(left) : out::Json()}};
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
  Target t;
  if (volume.kind != QuorKind::Volume || checkTarget(s, volume, t).code != Quor::Success) return "";
  return nextStep(console, t, bestOf(shownCandidates(console, s, t)));
}

int replace(Console& c, const ReplaceArgs& a) {
  mon::Snapshot before = mon::read(c);
  Target t;
  if (int failed = findTarget(c, before, a.target, t)) return failed;
  std::vector<Candidate> list = candidates(c, before, t);
  if (a.with.empty()) return listCandidates(c, t, shownCandidates(c, before, t));

  uint32_t handle = 0;
  std::string error;
  uint32_t result = c.resolve(a.with, QuorKind::RaidDisk | QuorKind::Disk, handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  auto chosen = std::find_if(list.begin(), list.end(), [&](const Candidate& k) { return k.disk->handle == handle; });
  if (chosen == list.end()) return refuse(c, Quor::BadDiskSelection, a.with + " is no disk");
  if (!chosen->refusal.empty()) {
    uint32_t code = chosen->bytes < t.need && chosen->refusal.find("less than") != std::string::npos ? Quor::DiskTooSmall : Quor::BadDiskSelection;
    return refuse(c, code, chosen->disk->name + " cannot take the place of " + t.missingName + ": " + chosen->refusal);
  }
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
    alert::recordAction(what + ", rebuild stopped after " + duration(f.seconds), Quor::Failure);
    return c.failLibrary(Quor::Failure, message);
  }
  alert::recordAction("replace in " + t.volume->name + ": " + t.missingName + " -> " + pick.disk->name + ", rebuilt in " + duration(f.seconds),
                      Quor::Success);
  if (!c.options.json)
    std::printf("volume %s: %s, members %s (rebuilt in %s)\n", t.volume->name.c_str(), f.state.c_str(), members.c_str(),
                duration(f.seconds).c_str());
  return c.finish({{"volume", t.volume->name}, {"state", f.state}, {"members", memberList}, {"replaced", t.missingName},
                      {"with", pick.disk->name}, {"rebuild_seconds", f.seconds}},
                     Quor::Success);
}

}  // namespace cmd
