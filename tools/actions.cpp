// The commands that change things: disk, array, port and volume actions, delete, create and
// modify. Each names its object as people do, runs the library's action (a spinner with the
// elapsed time on a terminal while it runs), then shows the object's new state; a failure gives
// the library's code by name on standard error and as the exit status.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "commands.h"
#include "console.h"
#include "platform/console/terminal.h"
#include "platform/os.h"

namespace cmd {

namespace D = QuorRecord::Device;
using con::g_options;
using con::g_quor;
using QuorRecord::readU32;
using QuorRecord::writeU32;

namespace {

// What an action takes besides its object.
enum class Takes { Nothing, Disk, OptionRecord, OnOff };

// One row per named action. takes decides how many arguments action() accepts and what it passes
// as the record. A name is unique just within its family: driver-action-3 is 0x1004 for a disk and
// 0x2006 for a volume, so a lookup must compare the family as well.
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
    {"disk", 0x1006, "claim", Takes::Nothing, "claim a pass-through disk for RAID use"},
    {"disk", 0x1001, "pass-through", Takes::Nothing, "give the disk back to the system (driver actions 11, then 2)"},
    {"disk", 0x1003, "spare", Takes::Nothing, "make the disk a spare (claimed first when it is not; driver action 5)"},
    {"disk", 0x1000, "driver-action-15", Takes::Nothing, "send the driver's disk action 15"},
    {"disk", 0x1002, "driver-action-4", Takes::Nothing, "send the driver's disk action 4"},
    {"disk", 0x1004, "driver-action-3", Takes::Nothing, "send the driver's disk action 3"},
    {"disk", 0x1005, "driver-action-14", Takes::Nothing, "send the driver's disk action 14"},
    {"disk", 0x1007, "driver-action-9", Takes::Nothing, "send the driver's disk action 9"},
    {"disk", 0x1008, "driver-action-10", Takes::Nothing, "send the driver's disk action 10"},
    {"volume", 0x2002, "delete", Takes::Nothing, "delete the volume (as 'quorctl delete')"},
    {"volume", 0x2001, "use-disk", Takes::Disk, "claim DISK for the volume; a disk in no array becomes its spare"},
    {"volume", 0x2000, "driver-action-2", Takes::Nothing, "send the driver's volume action 2"},
    {"volume", 0x2006, "driver-action-3", Takes::Nothing, "send the driver's volume action 3"},
    {"volume", 0x2007, "driver-action-4", Takes::OnOff, "set option on|off (default off), then volume action 4"},
    {"volume", 0x2009, "driver-action-6", Takes::Nothing, "send the driver's volume action 6"},
    {"volume", 0x2005, "option-9", Takes::OptionRecord, "set option HIGH LOW (HIGH << 8 | LOW), then volume action 9"},
    {"volume", 0x2008, "option-10", Takes::OptionRecord, "set option HIGH LOW (HIGH << 8 | LOW), then volume action 10"},
    {"volume", 0x200A, "mode-1", Takes::Nothing, "volume action 13 with mode 1"},
    {"volume", 0x200B, "mode-0", Takes::Nothing, "volume action 13 with mode 0"},
    {"volume", 0x200C, "mode-2", Takes::Nothing, "volume action 13 with mode 2"},
    {"volume", 0x200D, "mode-3", Takes::Nothing, "volume action 13 with mode 3"},
    {"volume", 0x200E, "mode-4", Takes::Nothing, "volume action 13 with mode 4"},
    {"array", 0x3000, "set-flag", Takes::Nothing, "set the array flag"},
    {"array", 0x3001, "clear-flag", Takes::Nothing, "clear the array flag"},
    {"port", 0x4000, "port-command", Takes::Nothing, "send the port command of the miniport"},
};

// kinds limits what an object name may resolve to; low and high, both inclusive, bound the codes
// that may be given as numbers, whether or not kActions lists them.
struct Family {
  const char* name;
  uint32_t kinds;
  uint32_t low, high;
};
// The order here is the order of the help sections. The names must equal the family strings in
// kActions, since the tables are joined by that text.
const Family kFamilies[] = {
    {"disk", QuorKind::RaidDisk | QuorKind::Disk, 0x1000, 0x1FFF},
    {"volume", QuorKind::Volume, 0x2000, 0x2FFF},
    {"array", QuorKind::Array, 0x3000, 0x3FFF},
    {"port", QuorKind::Port, 0x4000, 0xFFFFFFFF},
};

const Family* familyOf(const std::string& name) {
  for (const Family& f : kFamilies)
    if (name == f.name) return &f;
  return nullptr;
}

bool parseNumber(const std::string& text, uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hexadecimal and, after a leading 0, octal, so "010" is 8. On
  // overflow strtoull returns the largest 64-bit value, which the range test refuses too; the test
  // for '-' is there because strtoull accepts a sign and wraps the number. value is left alone on
  // failure.
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
  value = static_cast<uint32_t>(v);
  return true;
}

int usage(const std::string& message, const std::string& command) {
  std::string hint = "try 'quorctl help " + command + "'";
  if (g_options.json) return con::failConsole(con::kExitUsage, "usage", message + "; " + hint);
  std::fprintf(stderr, "quorctl: %s\n%s\n", message.c_str(), hint.c_str());
  return con::kExitUsage;
}

// Runs fn on this thread while another shows a spinner with the elapsed time on standard error,
// when that is a terminal (nothing otherwise).
template <typename Fn>
uint32_t withSpinner(const std::string& label, Fn fn) {
  // No thread is started under --json or when standard error is redirected, so neither output gets
  // carriage returns and partial lines.
  if (g_options.json || !term::isTerminal(term::Stream::Err)) return fn();
  // The thread captures this flag and the label by reference, which is why it must be joined
  // before the function returns, and done must be set before the join or the loop would not end.
  // fn must not throw: leaving with the thread unjoined would end the program through
  // std::terminate.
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
    // Blanks the line: a frame is the label plus 7 characters and the digits of the seconds, so 16
    // spare columns cover a count of up to nine digits.
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(label.size() + 16), "");
  });
  uint32_t result = fn();
  done = true;
  spinner.join();
  return result;
}

// The object's state after an action: one line for people, its record under --json.
out::Json newState(uint32_t handle, const std::string& was) {
  std::vector<uint8_t> r;
  // An unreadable record is taken to mean that the action removed the object: the old name, passed
  // in for this case, is printed and the JSON state is null. The action still counts as a success.
  if (con::readDevice(handle, r) != Quor::Success) {
    if (!g_options.json) std::printf("%s is gone\n", was.c_str());
    return nullptr;
  }
  rec::Condition c = rec::conditionOf(r.data());
  if (!g_options.json) {
    std::string usage;
    if (rec::isDiskKind(readU32(r.data(), D::objectKind)))
      usage = ", " + rec::deviceJson(r.data(), nullptr, false)["usage"].get<std::string>();
    std::printf("%s %s: %s, %s%s\n", rec::kindName(readU32(r.data(), D::objectKind)), rec::objectName(r.data()).c_str(),
                c.state.c_str(), rec::healthName(c.health), usage.c_str());
  }
  return rec::deviceJson(r.data(), con::nameOfHandle, true);
}

int actionOutcome(uint32_t result, const std::string& what, uint32_t handle, const std::string& name) {
  if (result != Quor::Success) return con::failLibrary(result, what + " failed");
  out::Json state = newState(handle, name);
  return con::finish({{"object", state}}, Quor::Success);
}

bool confirmed(const std::string& question) {
  if (g_options.yes) return true;
  // Without a terminal on standard input the answer is no, without asking; end of input counts as
  // no too. y, Y and yes are accepted, so Yes or YES is a refusal.
  if (!term::isTerminal(term::Stream::In)) return false;
  std::fprintf(stderr, "%s [y/N] ", question.c_str());
  std::fflush(stderr);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

// The 60-byte create and modify record of the public header.
namespace R {
using namespace QuorRecord::VolumeChange;
// Bits for validationMask. A mask other than 0 turns create and modify into a check that changes
// nothing; 0 makes them act.
constexpr uint32_t CheckAll = QuorRecord::ValidateBit::Name | QuorRecord::ValidateBit::Configuration | QuorRecord::ValidateBit::SyncStatus;
}  // namespace R

// Copies at most 19 characters, cutting a longer name, and writes no terminator, so the record
// must have been zero-filled.
void writeName(std::vector<uint8_t>& record, const std::string& name) {
  for (size_t i = 0; i < name.size() && i < 19; ++i) record[R::volumeName + i] = static_cast<uint8_t>(name[i]);
}

// Stops at the first name that fails, with the handles before it already in the list, so the list
// is complete on Success alone. Order is kept, and no names gives an empty list.
uint32_t resolveAll(const std::vector<std::string>& names, uint32_t kinds, std::vector<uint32_t>& handles, std::string& error) {
  for (const std::string& n : names) {
    uint32_t h = 0;
    uint32_t result = con::resolve(n, kinds, h, error);
    if (result != Quor::Success) return result;
    handles.push_back(h);
  }
  return Quor::Success;
}

// Follows a running migration of the volume: a bar on a terminal, then its final state.
void followMigration(uint32_t handle) {
  bool bar = !g_options.json && term::isTerminal(term::Stream::Err);
  // Counts the reads that show full progress while the migration is still reported. Twenty are
  // waited through and the 21st ends the loop, about 10 seconds at 500 ms a pass.
  int atEnd = 0;
  // An upper bound for a migration that does not end: 100000 passes of 500 ms are 50000 seconds,
  // nearly 14 hours.
  for (int guard = 0; guard < 100000; ++guard) {
    std::vector<uint8_t> r;
    if (con::readDevice(handle, r) != Quor::Success) break;
    uint32_t status = readU32(r.data(), D::volumeStatus);
    uint32_t progress = readU32(r.data(), D::migrationProgress);
    // Status 8 keeps this loop going but does not start it, as migrating() looks for 16 or Migr1
    // alone.
    bool running = status == 16 || status == 8 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
    // The marker for an unreadable progress is no measure, so it has to be caught before the bar
    // is computed from it.
    if (!running || progress == QuorRecord::kMigrationUnreadable) break;
    if (bar) {
      // Scales the progress to 40 cells, rounded down: half the scale gives 20 '#' and 20 '.', and
      // the last cell fills at the full scale.
      int filled = static_cast<int>(progress * 40 / QuorRecord::kMigrationScale);
      std::fprintf(stderr, "\r[%s%s] %s ", std::string(static_cast<size_t>(filled), '#').c_str(),
                   std::string(static_cast<size_t>(40 - filled), '.').c_str(), out::percent(progress).c_str());
      std::fflush(stderr);
    }
    // A driver may show the full progress a while before it reports the migration ended.
    if (progress >= QuorRecord::kMigrationScale && ++atEnd > 20) break;
    os::PumpMessages(500);
  }
  if (bar) std::fprintf(stderr, "\n");
}

bool migrating(uint32_t handle) {
  std::vector<uint8_t> r;
  if (con::readDevice(handle, r) != Quor::Success) return false;
  uint32_t status = readU32(r.data(), D::volumeStatus);
  return status == 16 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
}

// Compares the names of the enumerated handles, whatever their kind, and returns the first match.
// 0 stands for not found, which the callers turn into a null object.
uint32_t volumeNamed(const std::string& name) {
  std::vector<uint32_t> handles;
  con::enumerate(handles);
  for (uint32_t h : handles)
    if (con::nameOfHandle(h) == name) return h;
  return 0;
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

// Turns the text into a table row or a bare code, counts the arguments, resolves the object,
// builds the record argument and runs the action. The count comes before the object is resolved,
// so a wrong number of arguments is reported first. familyName must be a name from kFamilies.
int action(const std::string& familyName, const std::string& object, const std::string& actionText,
           const std::vector<std::string>& arguments) {
  const Family* family = familyOf(familyName);
  const ActionInfo* info = nullptr;
  uint32_t code = 0;
  for (const ActionInfo& a : kActions)
    if (familyName == a.family && actionText == a.name) info = &a;
  if (info != nullptr) {
    code = info->code;
  } else if (parseNumber(actionText, code)) {
    // A number within the family's range is allowed even when the table has no row for it. 0x1009
    // for a disk, for example, leaves info null: it takes no arguments and the label shows the hex
    // code.
    if (code < family->low || code > family->high)
      return usage(out::hex(code, 4) + " is not a " + familyName + " action code", "actions");
    for (const ActionInfo& a : kActions)
      if (a.code == code) info = &a;
  } else {
    return usage("no " + familyName + " action named \"" + actionText + "\"", "actions");
  }
  Takes takes = info != nullptr ? info->takes : Takes::Nothing;
  // For OnOff the 1 is an upper limit: with no argument the record stays null, which means off.
  size_t wanted = takes == Takes::Disk ? 1 : takes == Takes::OptionRecord ? 2 : takes == Takes::OnOff ? 1 : 0;
  if (arguments.size() > wanted || (takes != Takes::OnOff && arguments.size() < wanted))
    return usage(actionText + " takes " + std::to_string(wanted) + " argument" + (wanted == 1 ? "" : "s"), "actions");

  uint32_t handle = 0;
  std::string error;
  uint32_t result = con::resolve(object, family->kinds, handle, error);
  if (result != Quor::Success) return con::failLibrary(result, error);
  std::string name = con::nameOfHandle(handle);

  // The record argument: a second handle, a 12-byte option record or a null/non-null flag.
  std::vector<uint8_t> option(12, 0);
  // This may come to point into option, which therefore has to live until applyAction returns.
  void* record = nullptr;
  if (takes == Takes::Disk) {
    uint32_t disk = 0;
    result = con::resolve(arguments[0], QuorKind::RaidDisk | QuorKind::Disk, disk, error);
    if (result != Quor::Success) return con::failLibrary(result, error);
    record = con::handleValue(disk);
  } else if (takes == Takes::OptionRecord) {
    uint32_t high = 0, low = 0;
    if (!parseNumber(arguments[0], high) || !parseNumber(arguments[1], low)) return usage("HIGH and LOW are numbers", "actions");
    // The first word is the record's own length, followed by HIGH and LOW in separate words:
    // arguments 2 and 5 go out as 12, 2, 5 and stand for option 0x205.
    writeU32(option.data(), 0, 12);
    writeU32(option.data(), 4, high);
    writeU32(option.data(), 8, low);
    record = option.data();
  } else if (takes == Takes::OnOff && !arguments.empty()) {
    if (arguments[0] != "on" && arguments[0] != "off") return usage("say on or off", "actions");
    if (arguments[0] == "on") record = option.data();
  }
  // Deletion leaves here, whether given by name or as 0x2002, so that it gets the question before
  // data is lost. deleteVolume resolves the object once more.
  if (code == 0x2002) return deleteVolume(object);

  std::string label = (info != nullptr ? std::string(info->name) : out::hex(code, 4)) + " on " + name;
  result = withSpinner(label, [&] { return static_cast<uint32_t>(g_quor->applyAction(con::handleValue(handle), code, record)); });
  return actionOutcome(result, label, handle, name);
}

int deleteVolume(const std::string& volume) {
  uint32_t handle = 0;
  std::string error;
  uint32_t result = con::resolve(volume, QuorKind::Volume, handle, error);
  if (result != Quor::Success) return con::failLibrary(result, error);
  // Read now, because the handle may no longer give a name once the volume is gone.
  std::string name = con::nameOfHandle(handle);
  // confirmed() would just say no here; testing first gives a message that points to --yes. Both
  // refusals end with the same exit status.
  if (!g_options.yes && !term::isTerminal(term::Stream::In))
    return con::failConsole(con::kExitNotConfirmed, "not-confirmed", "not deleting " + name + " without a terminal to ask on; give --yes");
  if (!confirmed("Delete volume " + name + " and every byte on it?"))
    return con::failConsole(con::kExitNotConfirmed, "not-confirmed", "not deleted: " + name);
  result = withSpinner("deleting " + name, [&] { return static_cast<uint32_t>(g_quor->applyAction(con::handleValue(handle), 0x2002, nullptr)); });
  if (result != Quor::Success) return con::failLibrary(result, "deleting " + name + " failed");
  if (!g_options.json) std::printf("deleted volume %s\n", name.c_str());
  return con::finish({{"deleted", {{"handle", handle}, {"name", name}}}}, Quor::Success);
}

int create(const CreateArgs& a) {
  int level = rec::levelBitOf(a.level);
  if (level < 0) return usage("no RAID level named \"" + a.level + "\"", "create");
  // 0 stands for the largest size, so max and a typed 0 mean the same.
  uint32_t sizeMb = 0;
  if (a.size != "max" && !parseNumber(a.size, sizeMb)) return usage("--size takes MiB or max", "create");
  std::string error;
  std::vector<uint32_t> members;
  uint32_t result = resolveAll(a.disks, QuorKind::RaidDisk | QuorKind::Disk, members, error);
  // 0 means not given for both handles. Each resolve runs after the earlier ones succeeded, so the
  // first failure keeps its code and message for the single exit below.
  uint32_t from = 0, second = 0;
  if (result == Quor::Success && !a.from.empty()) result = con::resolve(a.from, QuorKind::RaidDisk | QuorKind::Disk, from, error);
  if (result == Quor::Success && !a.second.empty()) result = con::resolve(a.second, QuorKind::RaidDisk | QuorKind::Disk, second, error);
  if (result != Quor::Success) return con::failLibrary(result, error);

  std::vector<uint8_t> record(R::Size, 0);
  writeU32(record.data(), R::firstHandle, from);
  // The record holds the address of the handle list in a 32-bit field and the length in bytes:
  // three disks give 12. The list must stay alive and unresized until applyAction has returned.
  writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members.data())));
  writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(members.size() * 4));
  writeName(record, a.name);
  writeU32(record.data(), R::stripSizeKb, a.stripKb);
  writeU32(record.data(), R::raidLevelBit, static_cast<uint32_t>(level));
  writeU32(record.data(), R::sizeMb, sizeMb);
  // A dry run without a name checks everything else: the name is only known at the real run.
  uint32_t checks = a.name.empty() ? R::CheckAll & ~QuorRecord::ValidateBit::Name : R::CheckAll;
  writeU32(record.data(), R::validationMask, a.check ? checks : 0);
  writeU32(record.data(), R::syncStatus, a.sync);
  writeU32(record.data(), R::secondHandle, second);

  std::string label = (a.check ? "checking " : "creating ") + (a.name.empty() ? std::string("the volume") : a.name);
  result = withSpinner(label, [&] { return static_cast<uint32_t>(g_quor->applyAction(nullptr, 0x2003, record.data())); });
  // The library writes its corrections back into the record, also when it then refuses.
  uint32_t stripAfter = readU32(record.data(), R::stripSizeKb), sizeAfter = readU32(record.data(), R::sizeMb);
  // Widened before multiplying: 4096 MiB is already 2^32 bytes and would not fit in 32 bits.
  out::Json corrections = {{"strip_bytes", uint64_t(stripAfter) * 1024}, {"size_bytes", uint64_t(sizeAfter) * out::kMiB}};
  if (!g_options.json) {
    // Printed before the result is looked at, so the corrections are seen when the request is
    // refused as well. A requested 0 that comes back filled in is described as the largest size.
    if (stripAfter != a.stripKb) std::printf("strip: %s (the level's default)\n", out::size(uint64_t(stripAfter) * 1024, g_options.bytes).c_str());
    if (sizeAfter != sizeMb) std::printf("size: %s (%s)\n", out::size(uint64_t(sizeAfter) * out::kMiB, g_options.bytes).c_str(),
                                         sizeMb == 0 ? "the largest the disks allow" : "corrected");
  }
  if (result != Quor::Success) {
    if (g_options.json) {
      // The envelope is built here instead of in failLibrary so that the refusal can carry the
      // corrections.
      out::Json j = con::envelope(con::exitForResult(result), result, true);
      j["corrections"] = corrections;
      j["error"] = {{"kind", "library"}, {"message", label + " failed"}};
      std::printf("%s\n", out::dump(j, false).c_str());
      return con::exitForResult(result);
    }
    return con::failLibrary(result, label + " failed");
  }
  if (a.check) {
    // The size check is the driver's own parse of the request: it is asked, but nothing is made.
    if (!g_options.json) std::printf("check passed: nothing was created or claimed\n");
    return con::finish({{"corrections", corrections}, {"checked", true}}, Quor::Success);
  }
  // A volume made without a name can't be looked up, so it is neither followed nor shown and the
  // object is null.
  uint32_t created = a.name.empty() ? 0 : volumeNamed(a.name);
  if (created != 0 && !a.noWait && migrating(created)) followMigration(created);
  out::Json state = created != 0 ? newState(created, a.name) : out::Json(nullptr);
  return con::finish({{"corrections", corrections}, {"object", state}}, Quor::Success);
}

int modify(const ModifyArgs& a) {
  uint32_t handle = 0;
  std::string error;
  uint32_t result = con::resolve(a.volume, QuorKind::Volume, handle, error);
  if (result != Quor::Success) return con::failLibrary(result, error);
  std::vector<uint8_t> current;
  result = con::readDevice(handle, current);
  if (result != Quor::Success) return con::failLibrary(result, "cannot read the record of " + a.volume);
  // The record sent to the library describes a full request, so what the user left out, be it
  // level, strip or name, is filled in from the volume as it is.
  uint32_t level = readU32(current.data(), D::raidLevelCode);
  if (!a.level.empty()) {
    int bit = rec::levelBitOf(a.level);
    if (bit < 0) return usage("no RAID level named \"" + a.level + "\"", "modify");
    level = static_cast<uint32_t>(bit);
  }
  std::vector<uint32_t> added;
  result = resolveAll(a.add, QuorKind::RaidDisk | QuorKind::Disk, added, error);
  if (result != Quor::Success) return con::failLibrary(result, error);
  std::string name = con::nameOfHandle(handle);
  std::string newName = a.name.empty() ? name : a.name;
  // Without a level change the strip stays, unless one is asked for (the library refuses that).
  uint32_t strip = a.stripKb != 0 ? a.stripKb : (level == readU32(current.data(), D::raidLevelCode) ? readU32(current.data(), D::stripSizeKb) : 0);

  std::vector<uint8_t> record(R::Size, 0);
  writeU32(record.data(), R::firstHandle, handle);
  writeU32(record.data(), R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(added.data())));
  writeU32(record.data(), R::memberListSize, static_cast<uint32_t>(added.size() * 4));
  writeName(record, newName);
  writeU32(record.data(), R::stripSizeKb, strip);
  writeU32(record.data(), R::raidLevelBit, level);
  writeU32(record.data(), R::validationMask, a.check ? R::CheckAll : 0);
  writeU32(record.data(), R::syncStatus, a.sync);

  std::string label = (a.check ? "checking " : "modifying ") + name;
  result = withSpinner(label, [&] { return static_cast<uint32_t>(g_quor->applyAction(con::handleValue(handle), 0x2004, record.data())); });
  // A level change without a strip sent 0; when the library's default comes back in its place it
  // differs from strip, which is what gets it printed.
  uint32_t stripAfter = readU32(record.data(), R::stripSizeKb);
  out::Json corrections = {{"strip_bytes", uint64_t(stripAfter) * 1024}};
  if (!g_options.json && stripAfter != strip)
    std::printf("strip: %s (the level's default)\n", out::size(uint64_t(stripAfter) * 1024, g_options.bytes).c_str());
  if (result != Quor::Success) return con::failLibrary(result, label + " failed");
  if (a.check) {
    if (!g_options.json) std::printf("check passed: nothing was changed\n");
    return con::finish({{"corrections", corrections}, {"checked", true}}, Quor::Success);
  }
  // A rename keeps the handle: handles keep naming the same device name, so look it up again.
  uint32_t now = newName == name ? handle : volumeNamed(newName);
  if (now != 0 && !a.noWait && migrating(now)) followMigration(now);
  out::Json state = now != 0 ? newState(now, newName) : out::Json(nullptr);
  return con::finish({{"corrections", corrections}, {"object", state}}, Quor::Success);
}

}  // namespace cmd
