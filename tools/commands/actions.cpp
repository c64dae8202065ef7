// The commands that change things: disk, array, port and volume actions, delete, create and
// modify. Each names its object as people do, runs the library's action (a spinner with the
// elapsed time on a terminal while it runs), then shows the object's new state; a failure gives
// the library's code by name on standard error and as the exit status.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "alerts/actionLog.h"
#include "commands.h"
#include "console.h"
#include "monitor.h"
#include "process.h"
#include "progressRate.h"
#include "sizeText.h"
#include "terminal.h"

namespace cmd {

namespace D = QuorRecord::Device;
using QuorRecord::readU32;
using QuorRecord::writeU32;

namespace {

// What an action takes besides its object.
enum class Takes { Nothing, Disk, OptionRecord, OnOff };

struct ActionInfo {
  const char* family;
  uint32_t code;
  const char* name;
  Takes takes;
  const char* what;
};

// Names say what an action does where the records show it; where the meaning is the driver's
// alone, the name is the driver action it sends.
const ActionInfo kActions[] = {
    {"disk", QuorAction::DiskClaim, "claim", Takes::Nothing, "claim a pass-through disk for RAID use"},
    {"disk", QuorAction::DiskPassThrough, "pass-through", Takes::Nothing, "give the disk back to the system (driver actions 11, then 2)"},
    {"disk", QuorAction::DiskSpare, "spare", Takes::Nothing, "make the disk a spare (claimed first when it is not; driver action 5)"},
    {"disk", QuorAction::DiskDriverAction15, "driver-action-15", Takes::Nothing, "send the driver's disk action 15"},
    {"disk", QuorAction::DiskDriverAction4, "driver-action-4", Takes::Nothing, "send the driver's disk action 4"},
    {"disk", QuorAction::DiskDriverAction3, "driver-action-3", Takes::Nothing, "send the driver's disk action 3"},
    {"disk", QuorAction::DiskDriverAction14, "driver-action-14", Takes::Nothing, "send the driver's disk action 14"},
    {"disk", QuorAction::DiskDriverAction9, "driver-action-9", Takes::Nothing, "send the driver's disk action 9"},
    {"disk", QuorAction::DiskDriverAction10, "driver-action-10", Takes::Nothing, "send the driver's disk action 10"},
    {"volume", QuorAction::VolumeDelete, "delete", Takes::Nothing, "delete the volume (as 'quorctl delete')"},
    {"volume", QuorAction::VolumeAddDisk, "use-disk", Takes::Disk, "claim DISK for the volume; a disk in no array becomes its spare"},
    {"volume", QuorAction::VolumeDriverAction2, "driver-action-2", Takes::Nothing, "send the driver's volume action 2"},
    {"volume", QuorAction::VolumeDriverAction3, "driver-action-3", Takes::Nothing, "send the driver's volume action 3"},
    {"volume", QuorAction::VolumeFlag4, "driver-action-4", Takes::OnOff, "set option on|off (default off), then volume action 4"},
    {"volume", QuorAction::VolumeDriverAction6, "driver-action-6", Takes::Nothing, "send the driver's volume action 6"},
    {"volume", QuorAction::VolumeOption9, "option-9", Takes::OptionRecord, "set option HIGH LOW (HIGH << 8 | LOW), then volume action 9"},
    {"volume", QuorAction::VolumeOption10, "option-10", Takes::OptionRecord, "set option HIGH LOW (HIGH << 8 | LOW), then volume action 10"},
    {"volume", QuorAction::VolumeMode1, "mode-1", Takes::Nothing, "volume action 13 with mode 1"},
    {"volume", QuorAction::VolumeMode0, "mode-0", Takes::Nothing, "volume action 13 with mode 0"},
    {"volume", QuorAction::VolumeMode2, "mode-2", Takes::Nothing, "volume action 13 with mode 2"},
    {"volume", QuorAction::VolumeMode3, "mode-3", Takes::Nothing, "volume action 13 with mode 3"},
    {"volume", QuorAction::VolumeMode4, "mode-4", Takes::Nothing, "volume action 13 with mode 4"},
    {"array", QuorAction::ArrayFlagSet, "set-flag", Takes::Nothing, "set the array flag"},
    {"array", QuorAction::ArrayFlagClear, "clear-flag", Takes::Nothing, "clear the array flag"},
    {"port", QuorAction::PortCommand, "port-command", Takes::Nothing, "send the port command of the miniport"},
};

struct Family {
  const char* name;
  uint32_t kinds;
  uint32_t low, high;
};
const Family kFamilies[] = {
    {"disk", QuorKind::RaidDisk | QuorKind::Disk, QuorAction::DiskFirst, QuorAction::VolumeFirst - 1},
    {"volume", QuorKind::Volume, QuorAction::VolumeFirst, QuorAction::ArrayFirst - 1},
    {"array", QuorKind::Array, QuorAction::ArrayFirst, QuorAction::PortFirst - 1},
    {"port", QuorKind::Port, QuorAction::PortFirst, 0xFFFFFFFF},
};

const Family* familyOf(const std::string& name) {
  for (const Family& f : kFamilies)
    if (name == f.name) return &f;
  return nullptr;
}

bool parseNumber(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  value = static_cast<uint32_t>(v);
  return true;
}

int usage(Console& c, const std::string& message, const std::string& command) {
  std::string hint = "try 'quorctl help " + command + "'";
  if (c.options.json) return c.failConsole(con::kExitUsage, "usage", message + "; " + hint);
  std::fprintf(stderr, "quorctl: %s\n%s\n", message.c_str(), hint.c_str());
  return con::kExitUsage;
}

// Runs fn on this thread while another shows a spinner with the elapsed time on standard error,
// when that is a terminal (nothing otherwise).
template <typename Fn>
uint32_t withSpinner(Console& c, const std::string& label, Fn fn) {
  if (c.options.json || !term::isTerminal(term::Stream::Err)) return fn();
  std::atomic<bool> done{false};
  std::thread spinner([&] {
    static const char kFrames[] = "|/-\\";
    auto start = std::chrono::steady_clock::now();
    for (int frame = 0; !done.load(); ++frame) {
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::fprintf(stderr, "\r%c %s  %.0f s ", kFrames[frame % 4], label.c_str(), s);
      std::fflush(stderr);
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size() + 16), "");
  });
  uint32_t result = fn();
  done = true;
  spinner.join();
  return result;
}

// The library's action on an object (handle 0 for a create) under the spinner.
uint32_t applyWithSpinner(Console& c, const std::string& label, uint32_t handle, uint32_t code, void* record) {
  void* object = handle == 0 ? nullptr : con::handleValue(handle);
  uint32_t result = withSpinner(c, label, [&] { return static_cast<uint32_t>(c.quor().applyAction(object, code, record)); });
  alert::recordAction(label, result);
  return result;
}

std::string shownSize(Console& c, uint64_t bytes) { return out::size(bytes, c.options.bytes); }

bool confirmed(Console& c, const std::string& question) {
  if (c.options.yes) return true;
  if (!term::isTerminal(term::Stream::In)) return false;
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The object's state after an action: one line for people, the object as show --json gives it.
out::Json newState(Console& c, uint32_t handle, const std::string& was) {
  mon::Snapshot now = mon::read(c);
  const mon::Object* o = now.find(handle);
  if (o == nullptr) {
    if (!c.options.json) std::printf("%s is gone\n", was.c_str());
    return nullptr;
  }
  if (!c.options.json) {
    std::string usage = rec::isDiskKind(o->kind) ? ", " + o->json["usage"].get<std::string>() : std::string();
    std::printf("%s %s: %s, %s%s\n", rec::kindName(o->kind), o->name.c_str(), rec::conditionOf(o->record.data()).state.c_str(),
                rec::healthName(o->health), usage.c_str());
  }
  return objectJson(c, *o, true);
}

}  // namespace

// What a failed action left changed, from the pictures taken before and after it, and the
// commands that undo it.
LeftChanged leftChanged(const mon::Snapshot& before, const mon::Snapshot& after) {
  LeftChanged left{out::Json::array(), out::Json::array(), std::string()};
  out::Json& changed = left.changed;
  out::Json& undo = left.undo;
  std::string& text = left.text;
  for (const mon::Event& e : mon::compare(before, after)) {
    changed.push_back({{"event", e.event}, {"object", e.object}, {"was", e.was}});
    text += "  " + mon::eventText(e, "").substr(2) + "\n";
    std::string name = e.object["name"].is_string() ? e.object["name"].get<std::string>() : "";
    bool disk = e.object.value("kind", "") == "disk" || e.object.value("kind", "") == "raid-disk";
    // A disk the failure left claimed and in no array; a volume that appeared after all.
    if (disk && e.object.value("usage", "") == "claimed" && e.object["parent"].is_null() && e.was.value("usage", "") != "claimed")
      undo.push_back("quorctl disk " + name + " pass-through");
    if (e.event == "added" && e.object.value("kind", "") == "volume") undo.push_back("quorctl delete " + name + " --yes");
  }
  for (const mon::Object& o : after.objects) {
    const mon::Object* was = before.find(o.handle);
    // What a failure left claimed is what needs undoing (the usage change itself is an event above).
    bool claimedNow = rec::isDiskKind(o.kind) && o.json.value("usage", "") == "claimed" && o.json["parent"].is_null();
    bool claimedBefore = was != nullptr && was->json.value("usage", "") == "claimed";
    std::string command = "quorctl disk " + o.name + " pass-through";
    if (claimedNow && !claimedBefore && std::find(undo.begin(), undo.end(), command) == undo.end()) undo.push_back(command);
  }
  return left;
}

namespace {

// After a failed action: what it left changed (read again and compared with the picture taken
// before it) and the commands that undo it, for people on standard error, in the document under
// --json. Returns the exit status of the failure.
int failedAction(Console& c, uint32_t result, const std::string& what, const mon::Snapshot& before, out::Json body = out::Json::object(),
                 const std::string& given = "") {
  std::string reason = given.empty() ? rec::resultSentence(result) : given;
  std::string message = what + " failed" + (reason.empty() ? "" : ": " + reason);
  LeftChanged left = leftChanged(before, mon::read(c));
  const out::Json& changed = left.changed;
  const out::Json& undo = left.undo;
  const std::string& text = left.text;
  // The driver's own reason, where it refused a step: the result alone often says only which step.
  char driverText[160] = {};
  const unsigned long driverNumber = c.quor().getLastDriverError(driverText, sizeof(driverText));
  out::Json driverError = nullptr;
  if (driverNumber != 0) driverError = {{"number", driverNumber}, {"text", out::utf8(driverText)}};
  if (c.options.json) {
    out::Json j = c.envelope(con::exitForResult(result), result, true);
    for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
    j["left_changed"] = changed;
    j["undo"] = undo;
    j["driver_error"] = driverError;
    j["error"] = {{"kind", "library"}, {"message", out::utf8(message)}};
    std::printf("%s\n", out::dump(j, false).c_str());
    std::fflush(stdout);
    return con::exitForResult(result);
  }
  int status = c.failLibrary(result, message);
  if (driverNumber != 0)
    std::fprintf(stderr, "quorctl: the driver said: #%lu %s\n", driverNumber, out::utf8(driverText).c_str());
  if (changed.empty()) {
    std::fprintf(stderr, "quorctl: nothing was changed\n");
  } else {
    std::fprintf(stderr, "quorctl: the failure left these changes:\n%s", text.c_str());
  }
  for (const auto& command : undo) std::fprintf(stderr, "quorctl: to undo: %s\n", command.get<std::string>().c_str());
  return status;
}

int actionOutcome(Console& c, uint32_t result, const std::string& what, uint32_t handle, const std::string& name, const mon::Snapshot& before) {
  if (result != Quor::Success) return failedAction(c, result, what, before);
  out::Json state = newState(c, handle, name);
  return c.finish({{"object", state}}, Quor::Success);
}

// What people are told of a disk whose data an action destroys: name, size and model.
std::string diskLine(Console& c, const mon::Object& d) {
  uint64_t bytes = 0;
  rec::sizeOf(d.record.data(), bytes);
  std::string model = d.json["model"].is_string() ? d.json["model"].get<std::string>() : "no model";
  return d.name + " (" + shownSize(c, bytes) + ", " + model + ")";
}

// Asks before the data on pass-through disks is lost. Returns 0 when it may go on, else the exit
// status (not confirmed): without a terminal it never goes on unless --yes was given.
int confirmLoss(Console& c, const std::vector<const mon::Object*>& disks, const std::string& action) {
  if (disks.empty() || c.options.yes) return 0;
  std::string names;
  for (const mon::Object* d : disks) names += (names.empty() ? "" : ", ") + diskLine(c, *d);
  std::string lost = "the data on " + names + (disks.size() == 1 ? " is" : " are") + " lost";
  if (!term::isTerminal(term::Stream::In))
    return c.failConsole(con::kExitNotConfirmed, "not-confirmed",
                         "not going to " + action + " without a terminal to ask on: " + lost + "; give --yes");
  if (!confirmed(c, action + ": " + lost + ". Go on?"))
    return c.failConsole(con::kExitNotConfirmed, "not-confirmed", "not confirmed: nothing was changed");
  return 0;
}

std::vector<const mon::Object*> passThrough(const mon::Snapshot& s, const std::vector<uint32_t>& handles, uint32_t except = 0) {
  std::vector<const mon::Object*> list;
  for (uint32_t h : handles) {
    const mon::Object* o = s.find(h);
    if (o != nullptr && h != except && o->json.value("usage", "") == "pass-through" &&
        std::find(list.begin(), list.end(), o) == list.end())
      list.push_back(o);
  }
  return list;
}

// Members more than 10 % apart in size: each holds only as much as the smallest.
void warnSizeDifference(Console& c, const mon::Snapshot& s, const std::vector<uint32_t>& handles) {
  std::vector<uint64_t> sizes;
  for (uint32_t h : handles) {
    const mon::Object* o = s.find(h);
    uint64_t bytes = 0;
    if (o != nullptr && rec::sizeOf(o->record.data(), bytes)) sizes.push_back(bytes);
  }
  if (sizes.size() < 2) return;
  uint64_t smallest = *std::min_element(sizes.begin(), sizes.end()), largest = *std::max_element(sizes.begin(), sizes.end());
  if (largest * 10 <= smallest * 11) return;
  uint64_t total = 0, lost = 0;
  for (uint64_t b : sizes) {
    total += b;
    lost += b - smallest;
  }
  c.addMessage("warning", "the disks differ in size by more than 10 % (" + shownSize(c, smallest) + " to " +
                                 shownSize(c, largest) + "): each holds only as much as the smallest, so " +
                                 shownSize(c, lost) + " of " + shownSize(c, total) + " stay unused");
}


// The 60-byte create and modify record of the public header.
namespace R {
using namespace QuorRecord::VolumeChange;
constexpr uint32_t CheckAll = QuorRecord::ValidateBit::Name | QuorRecord::ValidateBit::Configuration | QuorRecord::ValidateBit::SyncStatus;
}  // namespace R

uint32_t resolveAll(Console& c, const std::vector<std::string>& names, uint32_t kinds, std::vector<uint32_t>& handles, std::string& error) {
  for (const std::string& n : names) {
    uint32_t h = 0;
    uint32_t result = c.resolve(n, kinds, h, error);
    if (result != Quor::Success) return result;
    handles.push_back(h);
  }
  return Quor::Success;
}

// Follows a running migration of the volume: a bar on a terminal, then its final state.
void followMigration(Console& c, uint32_t handle) {
  bool bar = !c.options.json && term::isTerminal(term::Stream::Err);
  int atEnd = 0;
  rate::Marks marks;
  for (int guard = 0; guard < 100000; ++guard) {
    std::vector<uint8_t> r;
    if (c.readDevice(handle, r) != Quor::Success) break;
    uint32_t status = readU32(r.data(), D::volumeStatus);
    uint32_t progress = readU32(r.data(), D::migrationProgress);
    bool running = status == 16 || status == 8 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
    if (!running || progress == QuorRecord::kMigrationUnreadable) break;
    if (bar) {
      uint64_t bytes = 0;
      if (!rec::sizeOf(r.data(), bytes)) bytes = 0;
      double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
      marks = rate::next(marks, "migration", bytes, {now, static_cast<int32_t>(std::min<uint32_t>(progress, QuorRecord::kMigrationScale))});
      int filled = static_cast<int>(progress * 40 / QuorRecord::kMigrationScale);
      std::fprintf(stderr, "\r[%s%s] %s  %s   ", std::string(static_cast<size_t>(filled), '#').c_str(),
                   std::string(static_cast<size_t>(40 - filled), '.').c_str(), out::percent(progress).c_str(),
                   rate::text(rate::estimate(marks, now), c.options.bytes).c_str());
      std::fflush(stderr);
    }
    // A driver may show the full progress a while before it reports the migration ended.
    if (progress >= QuorRecord::kMigrationScale && ++atEnd > 20) break;
    procos::pumpMessages(500);
  }
  if (bar) std::fprintf(stderr, "\n");
}

bool migrating(Console& c, uint32_t handle) {
  std::vector<uint8_t> r;
  if (c.readDevice(handle, r) != Quor::Success) return false;
  uint32_t status = readU32(r.data(), D::volumeStatus);
  return status == 16 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
}

// The level's record, as create and modify check against it.
struct Level {
  bool read = false;
  uint32_t result = Quor::Success;  // of the record's read: RaidLevelNotSupported for a level the driver lacks
  uint32_t bit = 0, minDisks = 0, maxDisks = 0, flags = 0, stripMask = 0, defaultStripKb = 0, migratesTo = 0;
};
Level levelRecord(Console& c, uint32_t bit) {
  namespace L = QuorRecord::RaidLevel;
  std::vector<uint8_t> r(L::Size, 0);
  writeU32(r.data(), L::recordSize, L::Size);
  Level l;
  l.bit = bit;
  l.result = c.quor().getTable(Quor::RaidLevelTable, r.data(), con::handleValue(bit));
  if (l.result != Quor::Success) return l;
  l.read = true;
  l.minDisks = readU32(r.data(), L::minDisks);
  l.maxDisks = readU32(r.data(), L::maxDisks);
  l.flags = readU32(r.data(), L::levelFlags);
  l.stripMask = readU32(r.data(), L::stripMask);
  l.defaultStripKb = readU32(r.data(), L::defaultStripKb);
  l.migratesTo = readU32(r.data(), L::migrationTargets);
  return l;
}

// "RAID 0, RAID 1, RAID 5": the levels of a mask of level bits.
std::string levelNames(uint32_t mask) {
  std::string text;
  for (uint32_t b = 0; b < QuorRecord::RaidLevel::LevelBitCount; ++b)
    if (mask & (1u << b)) text += (text.empty() ? "" : ", ") + rec::raidLevelName(b);
  return text;
}

// The levels the driver supports, as people are told them when they asked for another.
std::string supportedLevels(Console& c) {
  uint32_t mask = 0;
  for (uint32_t b = 0; b < QuorRecord::RaidLevel::LevelBitCount; ++b)
    if (levelRecord(c, b).read) mask |= 1u << b;
  return mask == 0 ? "none ('quorctl levels' says why)" : levelNames(mask) + " ('quorctl levels' lists their disks and strips)";
}

std::string unsupportedLevel(Console& c, uint32_t bit) { return "the driver does not support " + rec::raidLevelName(bit) + "; it supports " + supportedLevels(c); }

// "8-64 KiB, powers of two", "32 KiB only".
std::string stripsAllowed(uint32_t mask) {
  std::vector<uint32_t> kb;
  for (uint32_t k = 0; k < 32; ++k)
    if (mask & (1u << k)) kb.push_back(1u << k);
  if (kb.empty()) return "no strip size";
  if (kb.size() == 1) return std::to_string(kb[0]) + " KiB only";
  bool contiguous = true;
  for (size_t i = 1; i < kb.size(); ++i) contiguous = contiguous && kb[i] == kb[i - 1] * 2;
  if (contiguous) return std::to_string(kb.front()) + "-" + std::to_string(kb.back()) + " KiB, powers of two";
  std::string text;
  for (uint32_t k : kb) text += (text.empty() ? "" : ", ") + std::to_string(k);
  return text + " KiB";
}

// A refusal the console can tell before asking the library: the library's code, and what is allowed.
struct Refusal {
  uint32_t code = Quor::Success;
  std::string message;
};

Refusal checkStrip(const Level& l, uint32_t kb) {
  if (kb == 0 || !l.read) return {};
  bool power = (kb & (kb - 1)) == 0;
  if (power && kb < (1u << 31) && (l.stripMask & kb) != 0) return {};
  return {Quor::InvalidStripSize, "strip " + std::to_string(kb) + " KiB: " + rec::raidLevelName(l.bit) + " allows " + stripsAllowed(l.stripMask)};
}

// `counted` says whose disks were counted ("3 given").
Refusal checkMemberCount(const Level& l, size_t given, const std::string& counted = " given") {
  if (!l.read) return {};
  std::string level = rec::raidLevelName(l.bit);
  std::string range = l.minDisks == l.maxDisks ? std::to_string(l.minDisks) : std::to_string(l.minDisks) + "-" + std::to_string(l.maxDisks);
  std::string tail = ", " + std::to_string(given) + counted;
  if (given > l.maxDisks) return {Quor::TooManyMembers, level + " needs " + range + " disks" + tail};
  if (given < l.minDisks) return {Quor::TooFewMembers, level + " needs " + range + " disks" + tail};
  if ((l.flags & QuorRecord::LevelFlag::EvenCount) && given % 2 != 0)
    return {Quor::EvenMemberCountRequired, level + " needs an even number of disks (" + range + ")" + tail};
  if ((l.flags & QuorRecord::LevelFlag::OddCount) && given % 2 == 0)
    return {Quor::OddMemberCountRequired, level + " needs an odd number of disks (" + range + ")" + tail};
  return {};
}

// The driver's rules for volume names, and a name no other volume has.
Refusal checkName(const mon::Snapshot& s, const std::string& name, uint32_t renamed = 0) {
  rec::NameVerdict verdict = rec::volumeNameVerdict(name);
  if (verdict.code == Quor::VolumeNameEmpty) return {verdict.code, "a volume needs a name: give --name" + verdict.reason.substr(verdict.reason.find(" ("))};
  if (verdict.code != Quor::Success) return {verdict.code, verdict.reason};
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::Volume && o.name == name && o.handle != renamed)
      return {Quor::VolumeNameNotUnique, "a volume named \"" + name + "\" exists already"};
  return {};
}

Refusal checkLevel(Console& c, const Level& l) {
  if (l.result != Quor::RaidLevelNotSupported) return {};
  return {Quor::RaidLevelNotSupported, unsupportedLevel(c, l.bit)};
}

int refuse(Console& c, const Refusal& r, const std::string& what) { return c.failLibrary(r.code, what + " failed: " + r.message); }

// Strips in KiB, or with K/KiB/KB or M/MiB/MB; base ten.
bool parseStripKb(const std::string& text, uint32_t& kb) {
  size_t i = 0;
  uint64_t value = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    value = value * 10 + static_cast<uint64_t>(text[i++] - '0');
    if (value > 0xFFFFFFFFull) return false;
  }
  if (i == 0) return false;
  std::string unit;
  for (; i < text.size(); ++i) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  if (unit == "m" || unit == "mib" || unit == "mb") value *= 1024;
  else if (!(unit.empty() || unit == "k" || unit == "kib" || unit == "kb")) return false;
  if (value > 0xFFFFFFFFull) return false;
  kb = static_cast<uint32_t>(value);
  return true;
}


uint32_t volumeNamed(Console& c, const std::string& name) {
  std::vector<uint32_t> handles;
  c.enumerate(handles);
  for (uint32_t h : handles)
    if (c.nameOfHandle(h) == name) return h;
  return 0;
}

// After a change the library accepted: the volume once a migration it started has run (unless
// --no-wait), then its state; null when the volume cannot be found.
out::Json settledState(Console& c, uint32_t handle, const std::string& name, bool noWait) {
  if (handle != 0 && !noWait && migrating(c, handle)) followMigration(c, handle);
  return handle != 0 ? newState(c, handle, name) : out::Json(nullptr);
}

int checkPassed(Console& c, const char* text, const out::Json& corrections) {
  if (!c.options.json) std::printf("%s\n", text);
  return c.finish({{"corrections", corrections}, {"checked", true}}, Quor::Success);
}

// A volume to create, read from the command line: the level, size and strip from their texts and
// the disks from their names.
struct CreateRequest {
  uint32_t level = 0, sizeMb = 0, stripKb = 0, from = 0, second = 0;
  std::vector<uint32_t> members;
};

// Returns 0 when the arguments hold a request, else the exit status of what is wrong with them.
int readCreateRequest(Console& c, const CreateArgs& a, CreateRequest& q) {
  int level = rec::levelBitOf(a.level);
  if (level < 0) return usage(c, "no RAID level named \"" + a.level + "\"", "create");
  q.level = static_cast<uint32_t>(level);
  std::string sizeError = sizes::readSizeMb("--size", a.size, q.sizeMb);
  if (!sizeError.empty()) return usage(c, sizeError, "create");
  if (!a.strip.empty() && !parseStripKb(a.strip, q.stripKb)) return usage(c, "--strip takes a size in KiB (64, 64K), not \"" + a.strip + "\"", "create");
  std::string error;
  uint32_t result = resolveAll(c, a.disks, QuorKind::RaidDisk | QuorKind::Disk, q.members, error);
  if (result == Quor::Success && !a.from.empty()) result = c.resolve(a.from, QuorKind::RaidDisk | QuorKind::Disk, q.from, error);
  if (result == Quor::Success && !a.second.empty()) result = c.resolve(a.second, QuorKind::RaidDisk | QuorKind::Disk, q.second, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  return 0;
}

// Every disk the volume is made of, the one it starts from included, each once.
std::vector<uint32_t> allDisks(const CreateRequest& q) {
  std::vector<uint32_t> all = q.members;
  if (q.from != 0 && std::find(all.begin(), all.end(), q.from) == all.end()) all.push_back(q.from);
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

// What the console can tell before asking: the same refusal for the dry run and the real one.
// Returns 0 when the library may be asked, else the exit status.
int precheckCreate(Console& c, const CreateArgs& a, const CreateRequest& q, const Level& l, const mon::Snapshot& before, const std::string& label) {
  std::vector<uint32_t> all = allDisks(q);
  for (const Refusal& r : {checkLevel(c, l), checkName(before, a.name), checkMemberCount(l, all.size()), checkStrip(l, q.stripKb)})
    if (r.code != Quor::Success) return refuse(c, r, label);
  warnSizeDifference(c, before, all);
  if (!a.check)
    if (int refused = confirmLoss(c, passThrough(before, all, q.from), "create " + a.name + " over pass-through disks")) return refused;
  return 0;
}

// The record points at q's member list: q outlives every use of it.
std::vector<uint8_t> createRecord(const CreateArgs& a, const CreateRequest& q) {
  std::vector<uint8_t> record = rec::volumeChangeRecord(q.from, q.members, a.name, q.stripKb, q.level);
  writeU32(record.data(), R::sizeMb, q.sizeMb);
  writeU32(record.data(), R::validationMask, a.check ? R::CheckAll : 0);
  writeU32(record.data(), R::syncStatus, a.sync);
  writeU32(record.data(), R::secondHandle, q.second);
  return record;
}

// The disks a new volume or an added disk can come from: present and in no array.
std::string freeDisks(const mon::Snapshot& s) {
  std::string names;
  for (const mon::Object& o : s.objects) {
    std::string usage = o.json.value("usage", "");
    if ((o.kind == QuorKind::RaidDisk || o.kind == QuorKind::Disk) && o.json["parent"].is_null() && o.state != "missing" &&
        (usage == "pass-through" || usage == "claimed" || usage == "none"))
      names += (names.empty() ? "" : ", ") + o.name;
  }
  return names.empty() ? "none is free now" : names;
}

// The arrays of the member disks that hold as many volumes as the driver allows in one array.
std::string fullArrays(Console& c, const mon::Snapshot& s, const std::vector<uint32_t>& disks) {
  const uint32_t limit = readU32(c.system().data(), QuorRecord::System::volumesPerArrayLimit);
  std::string text;
  for (uint32_t h : disks) {
    const mon::Object* d = s.find(h);
    const mon::Object* a = d == nullptr ? nullptr : s.find(rec::parentOf(d->record.data()));
    if (a == nullptr || text.find(a->name) != std::string::npos) continue;
    uint32_t volumes = readU32(a->record.data(), D::arrayVolumeCount);
    if (volumes >= limit)
      text += (text.empty() ? "" : ", ") + a->name + " holds " + std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes");
  }
  return text;
}

// Why the library refused, where the limits it wrote back or the records say more than its code.
std::string createRefusal(Console& c, uint32_t result, const CreateRequest& q, const Level& l, uint32_t sizeAfter, const mon::Snapshot& before) {
  std::string asked = "size " + shownSize(c, uint64_t(q.sizeMb) * out::kMiB);
  std::string limit = shownSize(c, uint64_t(sizeAfter) * out::kMiB);
  if (result == Quor::VolumeSizeTooSmall) return asked + ": the smallest volume is " + limit;
  if (result == Quor::VolumeSizeTooLarge) return asked + ": the largest these disks allow is " + limit;
  if (result == Quor::InvalidStripSize) return checkStrip(l, q.stripKb == 0 ? 3 : q.stripKb).message;
  if (result == Quor::RaidLevelNotSupported) return unsupportedLevel(c, q.level);
  if (result == Quor::ArrayVolumeLimitReached) {
    std::string full = fullArrays(c, before, allDisks(q));
    return (full.empty() ? std::string("an array of these disks holds") : full + ",") +
           " as many volumes as the driver allows in one array; give disks that are in no array (" + freeDisks(before) + ")";
  }
  return "";
}

void sayCreateCorrections(Console& c, const CreateRequest& q, uint32_t stripAfter, uint32_t sizeAfter) {
  if (c.options.json) return;
  if (stripAfter != q.stripKb) std::printf("strip: %s (the level's default)\n", shownSize(c, uint64_t(stripAfter) * 1024).c_str());
  if (sizeAfter != q.sizeMb && q.sizeMb == 0)
    std::printf("size: %s (the largest the disks allow)\n", shownSize(c, uint64_t(sizeAfter) * out::kMiB).c_str());
}

// A change of a volume, read from the command line, with what the volume is now.
struct ModifyRequest {
  uint32_t handle = 0, stripKb = 0, level = 0, currentLevel = 0, currentStripKb = 0, currentMembers = 0, array = 0;
  std::vector<uint32_t> added;
  std::string name, newName;

  bool levelChanges() const { return level != currentLevel; }
};

// The strip the volume is to have: the one asked for; else its own while it keeps its level (a
// rename or added disks reshape nothing), and the new level's default when the level changes, as
// a new volume of that level would have. Said to the library in full, so the record shows what
// the driver gets.
uint32_t stripOf(const ModifyRequest& q, const Level& l) {
  if (q.stripKb != 0) return q.stripKb;
  if (!q.levelChanges()) return q.currentStripKb;
  return l.read ? l.defaultStripKb : 0;
}

// Returns 0 when the arguments hold a request, else the exit status of what is wrong with them.
int readModifyRequest(Console& c, const ModifyArgs& a, ModifyRequest& q) {
  std::string error;
  uint32_t result = c.resolve(a.volume, QuorKind::Volume, q.handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  if (!a.strip.empty() && !parseStripKb(a.strip, q.stripKb)) return usage(c, "--strip takes a size in KiB (64, 64K), not \"" + a.strip + "\"", "modify");
  std::vector<uint8_t> current;
  result = c.readDevice(q.handle, current);
  if (result != Quor::Success) return c.failLibrary(result, "cannot read the record of " + a.volume);
  q.currentLevel = readU32(current.data(), D::raidLevelCode);
  q.currentStripKb = readU32(current.data(), D::stripSizeKb);
  q.currentMembers = readU32(current.data(), D::memberCount);
  q.array = readU32(current.data(), D::volumeArrayHandle);
  q.level = q.currentLevel;
  if (!a.level.empty()) {
    int bit = rec::levelBitOf(a.level);
    if (bit < 0) return usage(c, "no RAID level named \"" + a.level + "\"", "modify");
    q.level = static_cast<uint32_t>(bit);
  }
  result = resolveAll(c, a.add, QuorKind::RaidDisk | QuorKind::Disk, q.added, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  q.name = c.nameOfHandle(q.handle);
  q.newName = a.name.empty() ? q.name : a.name;
  return 0;
}

// A disk added to a volume comes from outside every array, as a pass-through disk or a claimed one
// (the driver cannot claim a spare again).
Refusal checkAddedOutsideArrays(const mon::Snapshot& before, const std::vector<uint32_t>& added) {
  const std::string takes = "--add takes pass-through disks and claimed disks that are in no array";
  for (uint32_t h : added) {
    const mon::Object* d = before.find(h);
    if (d == nullptr) continue;
    if (!d->json["parent"].is_null()) {
      std::string array = d->json["parent"]["name"].is_string() ? d->json["parent"]["name"].get<std::string>() : "an array";
      return {Quor::BadDiskSelection, d->name + " is a member of " + array + "; " + takes};
    }
    std::string usage = d->json.value("usage", "");
    if (usage != "pass-through" && usage != "claimed")
      return {Quor::BadDiskSelection, d->name + " is a " + usage + " disk; " + takes + " ('quorctl disk " + d->name +
                                          " pass-through' makes it one)"};
  }
  return {};
}

// Disks join the volume's array, and the driver adds them only to an array that holds no other
// volume (it refuses the commit once the disks are claimed).
Refusal checkAloneInArray(const mon::Snapshot& before, const ModifyRequest& q) {
  if (q.added.empty()) return {};
  std::string others;
  for (const mon::Object& o : before.objects)
    if (o.kind == QuorKind::Volume && o.handle != q.handle && readU32(o.record.data(), D::volumeArrayHandle) == q.array)
      others += (others.empty() ? "" : ", ") + o.name;
  if (others.empty()) return {};
  const mon::Object* a = before.find(q.array);
  std::string array = a != nullptr ? a->name : "its array";
  return {Quor::BadDiskSelection, "disks can be added only to a volume that is alone in its array, and " + array + " also holds " +
                                      others + "; a new volume over the disks (quorctl create) would take them"};
}

// The driver changes a volume only while its array is stable, and its level only while the volume
// itself is online.
Refusal checkModifiable(const mon::Snapshot& before, const ModifyRequest& q) {
  const mon::Object* a = before.find(q.array);
  if (a != nullptr && a->state != "online")
    return {Quor::VolumeNotModifiable, q.name + " cannot be changed while " + a->name + " is " + a->state +
                                           ": the driver changes only volumes of a stable array (once a rebuild or migration ends, "
                                           "or a missing member is back or replaced)"};
  const mon::Object* v = before.find(q.handle);
  if (v != nullptr && q.levelChanges() && v->state != "online")
    return {Quor::VolumeNotModifiable, q.name + " changes its level only while it is online, and it is " + v->state + " now"};
  return {};
}

// What each member of a volume holds of its data at the least: the volume's size over the members
// that carry data (0 for a level this does not know). The driver's own share is never smaller.
uint64_t leastShareOfMember(const mon::Object& v) {
  uint64_t bytes = 0;
  if (!rec::sizeOf(v.record.data(), bytes)) return 0;
  uint64_t n = readU32(v.record.data(), D::memberCount);
  uint64_t carriers = 0;
  switch (readU32(v.record.data(), D::raidLevelCode)) {
    case 0: carriers = n; break;
    case 1: case 5: carriers = 1; break;
    case 2: case 3: carriers = n / 2; break;
    case 4: carriers = n > 1 ? n - 1 : 0; break;
    default: break;
  }
  return carriers == 0 ? 0 : bytes / carriers;
}

// An added disk holds as much as each member does (the driver finds out only once it is claimed).
Refusal checkAddedSizes(Console& c, const mon::Snapshot& before, const ModifyRequest& q) {
  const mon::Object* v = before.find(q.handle);
  uint64_t share = v == nullptr ? 0 : leastShareOfMember(*v);
  for (uint32_t h : q.added) {
    const mon::Object* d = before.find(h);
    uint64_t bytes = 0;
    if (d == nullptr || !rec::sizeOf(d->record.data(), bytes) || bytes >= share) continue;
    return {Quor::DiskTooSmall, d->name + " (" + shownSize(c, bytes) + ") is smaller than the " + shownSize(c, share) + " each member of " +
                                    q.name + " holds; an added disk must hold at least as much"};
  }
  return {};
}

// The members the volume has after the change, against the level it then has.
Refusal checkModifiedMembers(const ModifyRequest& q, const Level& l) {
  // Without added disks a level change is the migration table's to judge (it names what works).
  if (q.added.empty()) return {};
  return checkMemberCount(l, q.currentMembers + q.added.size(), " with the added disks");
}

// The added disks beside the volume's members.
void warnAddedSizes(Console& c, const mon::Snapshot& before, const ModifyRequest& q) {
  if (q.added.empty()) return;
  std::vector<uint32_t> sized = q.added;
  const mon::Object* v = before.find(q.handle);
  if (v != nullptr)
    for (const mon::Member& m : v->members) sized.push_back(m.handle);
  warnSizeDifference(c, before, sized);
}

// What the console can tell before asking. The level's record is read only once the disks pass;
// returns 0 when the library may be asked, else the exit status.
int precheckModify(Console& c, const ModifyArgs& a, const ModifyRequest& q, const mon::Snapshot& before, const std::string& label, Level& l) {
  if (!a.name.empty())
    if (Refusal r = checkName(before, a.name, q.handle); r.code != Quor::Success) return refuse(c, r, label);
  if (Refusal r = checkAddedOutsideArrays(before, q.added); r.code != Quor::Success) return refuse(c, r, label);
  if (Refusal r = checkAloneInArray(before, q); r.code != Quor::Success) return refuse(c, r, label);
  l = levelRecord(c, q.level);
  for (const Refusal& r : {checkLevel(c, l), checkModifiedMembers(q, l), checkStrip(l, q.stripKb), checkModifiable(before, q),
                           checkAddedSizes(c, before, q)})
    if (r.code != Quor::Success) return refuse(c, r, label);
  warnAddedSizes(c, before, q);
  if (!a.check)
    if (int refused = confirmLoss(c, passThrough(before, q.added), "add disks to " + q.name)) return refused;
  return 0;
}

// Why the library refused a modify, where the records say more than its code.
std::string modifyRefusal(Console& c, uint32_t result, const ModifyRequest& q, const Level& l, uint32_t strip, const mon::Snapshot& before) {
  std::string change = rec::raidLevelName(q.currentLevel) + " to " + rec::raidLevelName(q.level);
  if (result == Quor::InvalidStripSize) return checkStrip(l, strip == 0 ? 3 : strip).message;
  if (result == Quor::RaidLevelNotSupported) return unsupportedLevel(c, q.level);
  if (result == Quor::MigrationNeedsAddedDisks)
    return change + " needs added disks: give them with --add (in no array now: " + freeDisks(before) + ")";
  if (result == Quor::MigrationNotSupported) {
    std::string targets = levelNames(levelRecord(c, q.currentLevel).migratesTo);
    return "the driver does not migrate " + change + "; " + q.name + " can become " + (targets.empty() ? "no other level" : targets);
  }
  if (result == Quor::StripChangeNeedsLevelChange)
    return "the strip of " + q.name + " changes only with its level: give --level too, or leave --strip out";
  return "";
}

// The record points at q's list of added disks: q outlives every use of it.
std::vector<uint8_t> modifyRecord(const ModifyArgs& a, const ModifyRequest& q, uint32_t strip) {
  std::vector<uint8_t> record = rec::volumeChangeRecord(q.handle, q.added, q.newName, strip, q.level);
  writeU32(record.data(), R::validationMask, a.check ? R::CheckAll : 0);
  writeU32(record.data(), R::syncStatus, a.sync);
  return record;
}

}  // namespace

std::string actionsHelp() {
  std::string text =
      "Actions: quorctl disk|volume|array|port OBJECT ACTION [ARGUMENTS]\n"
      "OBJECT is a handle, a name or a serial; ACTION a name below or its code (0x1006 or 4102).\n";
  for (const Family& f : kFamilies) {
    text += std::string("\n") + f.name + "\n";
    out::Table t({"  ACTION", "CODE", "WHAT IT DOES"});
    for (const ActionInfo& a : kActions) {
      if (std::string(a.family) != f.name) continue;
      std::string name = a.name;
      if (a.takes == Takes::Disk) name += " DISK";
      if (a.takes == Takes::OptionRecord) name += " HIGH LOW";
      if (a.takes == Takes::OnOff) name += " [on|off]";
      t.add({"  " + name, out::hex(a.code, 4), a.what});
    }
    text += t.render();
  }
  text += "\nVolumes are also created, changed and deleted with 'quorctl create', 'modify' and 'delete'.\n";
  return text;
}

int action(Console& c, const std::string& familyName, const std::string& object, const std::string& actionText,
           const std::vector<std::string>& arguments) {
  const Family* family = familyOf(familyName);
  const ActionInfo* info = nullptr;
  uint32_t code = 0;
  for (const ActionInfo& a : kActions)
    if (familyName == a.family && actionText == a.name) info = &a;
  if (info != nullptr) {
    code = info->code;
  } else if (parseNumber(actionText, code)) {
    if (code < family->low || code > family->high)
      return usage(c, out::hex(code, 4) + " is not a " + familyName + " action code", "actions");
    for (const ActionInfo& a : kActions)
      if (a.code == code) info = &a;
  } else {
    return usage(c, "no " + familyName + " action named \"" + actionText + "\"", "actions");
  }
  Takes takes = info != nullptr ? info->takes : Takes::Nothing;
  size_t wanted = takes == Takes::Disk ? 1 : takes == Takes::OptionRecord ? 2 : takes == Takes::OnOff ? 1 : 0;
  if (arguments.size() > wanted || (takes != Takes::OnOff && arguments.size() < wanted))
    return usage(c, actionText + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s"), "actions");

  uint32_t handle = 0;
  std::string error;
  uint32_t result = c.resolve(object, family->kinds, handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  std::string name = c.nameOfHandle(handle);

  // The record argument: a second handle, a 12-byte option record or a null/non-null flag.
  std::vector<uint8_t> option(12, 0);
  void* record = nullptr;
  if (takes == Takes::Disk) {
    uint32_t disk = 0;
    result = c.resolve(arguments[0], QuorKind::RaidDisk | QuorKind::Disk, disk, error);
    if (result != Quor::Success) return c.failLibrary(result, error);
    record = con::handleValue(disk);
  } else if (takes == Takes::OptionRecord) {
    uint32_t high = 0, low = 0;
    if (!parseNumber(arguments[0], high) || !parseNumber(arguments[1], low)) return usage(c, "HIGH and LOW are numbers", "actions");
    writeU32(option.data(), 0, 12);
    writeU32(option.data(), 4, high);
    writeU32(option.data(), 8, low);
    record = option.data();
  } else if (takes == Takes::OnOff && !arguments.empty()) {
    if (arguments[0] != "on" && arguments[0] != "off") return usage(c, "say on or off", "actions");
    if (arguments[0] == "on") record = option.data();
  }
  if (code == QuorAction::VolumeDelete) return deleteVolume(c, object);

  std::string label = (info != nullptr ? std::string(info->name) : out::hex(code, 4)) + " on " + name;
  mon::Snapshot before = mon::read(c);
  // Claiming a pass-through disk (also as a spare or for a volume) gives it to the RAID driver.
  uint32_t claimed = code == QuorAction::DiskClaim || code == QuorAction::DiskSpare ? handle : code == QuorAction::VolumeAddDisk ? con::handleNumber(record) : 0;
  if (claimed != 0)
    if (int refused = confirmLoss(c, passThrough(before, {claimed}), info->name + std::string(" ") + c.nameOfHandle(claimed))) return refused;
  result = applyWithSpinner(c, label, handle, code, record);
  if (result == Quor::Success && code == QuorAction::DiskClaim && !passThrough(before, {handle}).empty()) {
    // The driver can answer a claim without claiming: the disk is then still a pass-through disk.
    mon::Snapshot after = mon::read(c);
    if (!passThrough(after, {handle}).empty())
      return failedAction(c, Quor::ClaimDiskFailed, label, before, out::Json::object(), "the driver left " + name + " a pass-through disk");
  }
  return actionOutcome(c, result, label, handle, name, before);
}

int deleteVolume(Console& c, const std::string& volume) {
  uint32_t handle = 0;
  std::string error;
  uint32_t result = c.resolve(volume, QuorKind::Volume, handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  std::string name = c.nameOfHandle(handle);
  if (!c.options.yes && !term::isTerminal(term::Stream::In))
    return c.failConsole(con::kExitNotConfirmed, "not-confirmed", "not deleting " + name + " without a terminal to ask on; give --yes");
  if (!confirmed(c, "Delete volume " + name + " and every byte on it?"))
    return c.failConsole(con::kExitNotConfirmed, "not-confirmed", "not deleted: " + name);
  mon::Snapshot before = mon::read(c);
  result = applyWithSpinner(c, "deleting " + name, handle, QuorAction::VolumeDelete, nullptr);
  if (result != Quor::Success) return failedAction(c, result, "deleting " + name, before);
  if (!c.options.json) std::printf("deleted volume %s\n", name.c_str());
  return c.finish({{"deleted", {{"handle", handle}, {"name", name}}}}, Quor::Success);
}

int create(Console& c, const CreateArgs& a) {
  CreateRequest q;
  if (int failed = readCreateRequest(c, a, q)) return failed;
  mon::Snapshot before = mon::read(c);
  std::string label = (a.check ? "checking " : "creating ") + (a.name.empty() ? std::string("the volume") : a.name);
  Level l = levelRecord(c, q.level);
  if (int refused = precheckCreate(c, a, q, l, before, label)) return refused;

  std::vector<uint8_t> record = createRecord(a, q);
  uint32_t result = applyWithSpinner(c, label, 0, QuorAction::VolumeCreate, record.data());
  // The library writes its corrections back into the record, also when it then refuses: then
  // they are the limits, not what was made.
  uint32_t stripAfter = readU32(record.data(), R::stripSizeKb), sizeAfter = readU32(record.data(), R::sizeMb);
  out::Json corrections = {{"strip_bytes", uint64_t(stripAfter) * 1024}, {"size_bytes", uint64_t(sizeAfter) * out::kMiB}};
  if (result != Quor::Success)
    return failedAction(c, result, label, before, {{"corrections", corrections}}, createRefusal(c, result, q, l, sizeAfter, before));
  sayCreateCorrections(c, q, stripAfter, sizeAfter);
  // The size check is the driver's own parse of the request: it is asked, but nothing is made.
  if (a.check) return checkPassed(c, "check passed: nothing was created or claimed", corrections);
  out::Json state = settledState(c, volumeNamed(c, a.name), a.name, a.noWait);
  return c.finish({{"corrections", corrections}, {"object", state}}, Quor::Success);
}

namespace {

// A change of level reshapes the data to a strip of its own: people are told which one.
void sayModifiedStrip(Console& c, const ModifyRequest& q, const Level& l, uint32_t stripAfter) {
  if (c.options.json || !q.levelChanges() || q.stripKb == stripAfter) return;
  std::string text = "strip: " + shownSize(c, uint64_t(stripAfter) * 1024);
  if (q.stripKb == 0 && l.read && stripAfter == l.defaultStripKb) text += " (the default of " + rec::raidLevelName(q.level) + ")";
  std::printf("%s\n", text.c_str());
}

}  // namespace

int modify(Console& c, const ModifyArgs& a) {
  ModifyRequest q;
  if (int failed = readModifyRequest(c, a, q)) return failed;
  std::string label = (a.check ? "checking " : "modifying ") + q.name;
  mon::Snapshot before = mon::read(c);
  Level l;
  if (int refused = precheckModify(c, a, q, before, label, l)) return refused;

  uint32_t strip = stripOf(q, l);
  std::vector<uint8_t> record = modifyRecord(a, q, strip);
  uint32_t result = applyWithSpinner(c, label, q.handle, QuorAction::VolumeModify, record.data());
  uint32_t stripAfter = readU32(record.data(), R::stripSizeKb);
  out::Json corrections = {{"strip_bytes", uint64_t(stripAfter) * 1024}};
  if (result != Quor::Success)
    return failedAction(c, result, label, before, {{"corrections", corrections}}, modifyRefusal(c, result, q, l, strip, before));
  sayModifiedStrip(c, q, l, stripAfter);
  if (a.check) return checkPassed(c, "check passed: nothing was changed", corrections);
  // A rename keeps the handle: handles keep naming the same device name, so look it up again.
  uint32_t now = q.newName == q.name ? q.handle : volumeNamed(c, q.newName);
  out::Json state = settledState(c, now, q.newName, a.noWait);
  return c.finish({{"corrections", corrections}, {"object", state}}, Quor::Success);
}

}  // namespace cmd
