// quorctl: the storage console. Reads the library's records through its public header and shows
// them as aligned tables for people or as JSON for scripts. The exit status is the library's result
// code (0 for success); a library that did not initialise gives 10.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "output.h"
#include "platform/os.h"
#include "quor.h"
#include "records.h"

namespace {

namespace D = QuorRecord::Device;
namespace L = QuorRecord::RaidLevel;
using QuorRecord::readU32;

constexpr int kUsageError = 1;

const char* const kUsage =
    "usage: quorctl [--json] [--no-cache] COMMAND\n"
    "\n"
    "commands:\n"
    "  status            the controller and driver summary (system record)\n"
    "  list              every present object: handle, kind, name, state, usage, size, parent array\n"
    "  show NAME|HANDLE  one object's device record, field by field\n"
    "  levels            the RAID levels the driver supports\n"
    "  crc               the four change checksums\n"
    "  watch [SECONDS]   poll the checksums once a second (for SECONDS, default until stopped) and\n"
    "                    report every change; the library's SMART polling runs meanwhile\n"
    "  help              this text\n"
    "\n"
    "options:\n"
    "  --json            print JSON instead of tables\n"
    "  --no-cache        do not let the library answer from its 1.5-second response cache\n"
    "  --sim COMMAND     send a control command to the driver simulator before the command runs\n"
    "                    (for example --sim \"smart 3 on\"); may be given more than once\n"
    "\n"
    "The exit status is the library's result code (0 for success).\n";

struct Options {
  bool json = false;
  bool noCache = false;
  std::string command;
  std::vector<std::string> arguments;
  std::vector<std::string> simCommands;
};

Quor* g_quor = nullptr;
std::map<uint32_t, std::string> g_names;  // handle -> object name, as far as records were read

void* handleValue(uint32_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }
uint32_t handleNumber(void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

uint32_t readDevice(uint32_t handle, std::vector<uint8_t>& record) {
  record.assign(D::Size, 0);
  QuorRecord::writeU32(record.data(), D::recordSize, D::Size);
  uint32_t result = g_quor->getTable(Quor::DeviceTable, record.data(), handleValue(handle));
  if (result == Quor::Success) g_names[handle] = rec::objectName(record.data());
  return result;
}

std::string nameOfHandle(uint32_t handle) {
  auto it = g_names.find(handle);
  if (it != g_names.end()) return it->second;
  std::vector<uint8_t> record;
  if (readDevice(handle, record) != Quor::Success) return std::string();
  return g_names[handle];
}

void printJson(const out::Json& j) { std::printf("%s\n", j.dump().c_str()); }

int fail(const Options& o, uint32_t code, const std::string& what) {
  if (o.json) {
    out::Json j = out::Json::object();
    out::Json e = out::Json::object();
    e.set("code", code).set("name", rec::errorName(code)).set("message", what);
    j.set("error", e);
    printJson(j);
  } else {
    std::fprintf(stderr, "quorctl: %s: %s (%u)\n", what.c_str(), rec::errorName(code), code);
  }
  return static_cast<int>(code);
}

// The handles of every object that passes the filters. The set may change between the size query
// and the read; the read then reports BufferTooSmall and is asked again.
uint32_t enumerate(uint32_t typeMask, void* parent, uint32_t stateMask, uint32_t usageMask, std::vector<uint32_t>& out) {
  out.clear();
  for (int attempt = 0; attempt < 5; ++attempt) {
    unsigned long size = 0;
    uint32_t result = g_quor->getHandles(nullptr, &size, typeMask, parent, stateMask, usageMask);
    if (result != Quor::Success) return result;
    if (size == 0) return Quor::Success;
    std::vector<void*> handles(size / sizeof(void*) + 1, nullptr);
    unsigned long capacity = static_cast<unsigned long>(handles.size() * sizeof(void*));
    result = g_quor->getHandles(handles.data(), &capacity, typeMask, parent, stateMask, usageMask);
    if (result == Quor::BufferTooSmall) continue;
    if (result != Quor::Success) return result;
    for (void* h : handles)
      if (h != nullptr) out.push_back(handleNumber(h));
    return Quor::Success;
  }
  return Quor::BufferTooSmall;
}

// ---- commands -------------------------------------------------------------------------------

int cmdStatus(const Options& o, const std::vector<uint8_t>& system) {
  if (o.json) {
    printJson(rec::systemJson(system.data()));
    return 0;
  }
  out::Fields f;
  rec::describeSystem(system.data(), f);
  std::printf("%s", f.render().c_str());
  return 0;
}

std::string sizeCell(const uint8_t* r) {
  switch (readU32(r, D::objectKind)) {
    case QuorKind::RaidDisk:
    case QuorKind::Disk: return std::to_string(readU32(r, D::capacityMb)) + " MB";
    case QuorKind::Volume: return std::to_string(readU32(r, D::volumeSizeMb)) + " MB";
    default: return "-";
  }
}

uint32_t parentOf(const uint8_t* r) {
  switch (readU32(r, D::objectKind)) {
    case QuorKind::RaidDisk:
    case QuorKind::Disk:
    case QuorKind::Atapi: return readU32(r, D::arrayHandle);
    case QuorKind::Volume: return readU32(r, D::volumeArrayHandle);
    default: return 0;
  }
}

int cmdList(const Options& o) {
  std::vector<uint32_t> handles;
  uint32_t result = enumerate(QuorKind::All, nullptr, QuorRecord::DeviceState::All, QuorRecord::DeviceUsage::All, handles);
  if (result != Quor::Success) return fail(o, result, "cannot enumerate the objects");

  std::vector<std::vector<uint8_t>> records;
  for (uint32_t h : handles) {
    std::vector<uint8_t> record;
    // An object that went away since the enumeration is simply not shown.
    if (readDevice(h, record) == Quor::Success) records.push_back(record);
  }

  if (o.json) {
    out::Json list = out::Json::array();
    for (const auto& r : records) {
      const uint8_t* p = r.data();
      uint32_t kind = readU32(p, D::objectKind);
      out::Json j = out::Json::object();
      j.set("handle", readU32(p, D::handle));
      j.set("kind", rec::kindName(kind));
      j.set("objectKind", kind);
      j.set("name", rec::objectName(p));
      j.set("state", rec::objectState(p));
      j.set("stateName", rec::objectStateName(p));
      uint32_t usage = readU32(p, D::deviceUsage);
      j.set("usage", usage);
      j.set("usageName", usage != 0 ? out::Json::string(rec::deviceUsageName(usage)) : out::Json::null());
      if (kind == QuorKind::RaidDisk || kind == QuorKind::Disk || kind == QuorKind::Atapi) {
        j.set("capacityMb", readU32(p, D::capacityMb));
      } else if (kind == QuorKind::Volume) {
        j.set("sizeMb", readU32(p, D::volumeSizeMb));
      }
      uint32_t parent = parentOf(p);
      j.set("parent", parent != 0 ? out::Json::integer(parent) : out::Json::null());
      j.set("parentName", parent != 0 ? out::Json::string(nameOfHandle(parent)) : out::Json::null());
      list.push(j);
    }
    out::Json doc = out::Json::object();
    doc.set("objects", list);
    printJson(doc);
    return 0;
  }

  out::Table t({"HANDLE", "KIND", "NAME", "STATE", "USAGE", "SIZE", "PARENT"});
  for (const auto& r : records) {
    const uint8_t* p = r.data();
    uint32_t usage = readU32(p, D::deviceUsage);
    uint32_t parent = parentOf(p);
    t.add({std::to_string(readU32(p, D::handle)), rec::kindName(readU32(p, D::objectKind)), rec::objectName(p),
           rec::objectStateName(p), usage != 0 ? rec::deviceUsageName(usage) : "-", sizeCell(p),
           parent != 0 ? nameOfHandle(parent) : "-"});
  }
  std::printf("%s", t.render().c_str());
  return 0;
}

bool allDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int cmdShow(const Options& o) {
  if (o.arguments.size() != 1) {
    std::fprintf(stderr, "quorctl: show needs one NAME or HANDLE\n%s", kUsage);
    return kUsageError;
  }
  const std::string& what = o.arguments[0];
  uint32_t handle = handleNumber(g_quor->getHandle(what.c_str()));
  if (handle == 0 && allDigits(what) && what.size() < 10) handle = static_cast<uint32_t>(std::strtoul(what.c_str(), nullptr, 10));
  if (handle == 0) return fail(o, Quor::InvalidHandle, "no object named " + what);

  std::vector<uint8_t> record;
  uint32_t result = readDevice(handle, record);
  if (result != Quor::Success) return fail(o, result, "cannot read the record of " + what);
  if (o.json) {
    printJson(rec::deviceJson(record.data(), nameOfHandle));
    return 0;
  }
  out::Fields f;
  rec::describeDevice(record.data(), nameOfHandle, f, true);
  std::printf("%s", f.render().c_str());
  return 0;
}

std::string stripList(uint32_t mask) {
  std::string text;
  for (uint32_t k = 0; k < 32; ++k) {
    if ((mask & (1u << k)) == 0) continue;
    if (!text.empty()) text += ",";
    text += std::to_string(1u << k);
  }
  return text.empty() ? "-" : text;
}

int cmdLevels(const Options& o) {
  // The level texts by bit, for naming migration targets.
  static const char* const kLevelTexts[L::LevelBitCount] = {"0", "1", "10", "1E", "5", "CnG", "3", "6", "30", "50", "60"};
  std::vector<std::vector<uint8_t>> records(L::LevelBitCount);
  std::vector<uint32_t> results(L::LevelBitCount);
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    records[b].assign(L::Size, 0);
    QuorRecord::writeU32(records[b].data(), L::recordSize, L::Size);
    results[b] = g_quor->getTable(Quor::RaidLevelTable, records[b].data(), handleValue(b));
    if (results[b] != Quor::Success && results[b] != Quor::RaidLevelNotSupported) {
      return fail(o, results[b], "cannot read the RAID level record of bit " + std::to_string(b));
    }
  }
  auto levelList = [](uint32_t mask) {
    std::string text;
    for (uint32_t c = 0; c < L::LevelBitCount; ++c) {
      if ((mask & (1u << c)) == 0) continue;
      if (!text.empty()) text += ",";
      text += kLevelTexts[c];
    }
    return text.empty() ? std::string("-") : text;
  };

  if (o.json) {
    out::Json list = out::Json::array();
    for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
      out::Json j = out::Json::object();
      const uint8_t* r = records[b].data();
      j.set("bit", b);
      j.set("supported", results[b] == Quor::Success);
      if (results[b] == Quor::Success) {
        j.set("levelName", rec::text(r, L::levelName, QuorRecord::TextWidth::levelName));
        j.set("minDisks", readU32(r, L::minDisks));
        j.set("maxDisks", readU32(r, L::maxDisks));
        j.set("defaultStripKb", readU32(r, L::defaultStripKb));
        j.set("domains", readU32(r, L::domains));
        j.set("stripMask", readU32(r, L::stripMask));
        j.set("migrationTargets", readU32(r, L::migrationTargets));
        j.set("migrationExtra", readU32(r, L::migrationExtra));
        j.set("levelFlags", readU32(r, L::levelFlags));
        j.set("levelFlagNames", rec::levelFlagNames(readU32(r, L::levelFlags)));
      } else {
        j.set("levelName", kLevelTexts[b]);
      }
      list.push(j);
    }
    out::Json doc = out::Json::object();
    doc.set("levels", list);
    printJson(doc);
    return 0;
  }

  out::Table t({"BIT", "LEVEL", "MIN", "MAX", "STRIP KB", "STRIPS KB", "DOMAINS", "MIGRATES TO", "NEEDS DISKS", "FLAGS"});
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    if (results[b] != Quor::Success) continue;
    const uint8_t* r = records[b].data();
    t.add({std::to_string(b), rec::text(r, L::levelName, QuorRecord::TextWidth::levelName),
           std::to_string(readU32(r, L::minDisks)), std::to_string(readU32(r, L::maxDisks)),
           std::to_string(readU32(r, L::defaultStripKb)), stripList(readU32(r, L::stripMask)),
           std::to_string(readU32(r, L::domains)), levelList(readU32(r, L::migrationTargets)),
           levelList(readU32(r, L::migrationExtra)), rec::levelFlagNames(readU32(r, L::levelFlags))});
  }
  std::printf("%s", t.render().c_str());
  std::string unsupported;
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    if (results[b] == Quor::Success) continue;
    if (!unsupported.empty()) unsupported += ", ";
    unsupported += kLevelTexts[b];
  }
  if (!unsupported.empty()) std::printf("\nnot supported by the driver: %s\n", unsupported.c_str());
  return 0;
}

int cmdCrc(const Options& o) {
  struct Sum {
    const char* key;
    const char* label;
    unsigned long value;
  } sums[] = {
      {"sata", "SATA configuration", g_quor->getSataCrc()},
      {"sataState", "SATA state", g_quor->getSataStateCrc()},
      {"raid", "RAID configuration", g_quor->getRaidCrc()},
      {"raidState", "RAID state", g_quor->getRaidStateCrc()},
  };
  if (o.json) {
    out::Json j = out::Json::object();
    for (const Sum& s : sums) j.set(s.key, static_cast<int64_t>(s.value));
    printJson(j);
    return 0;
  }
  out::Fields f;
  for (const Sum& s : sums) {
    f.add(s.label, out::hex(static_cast<uint32_t>(s.value), 8) + "  (" + std::to_string(s.value) + ")");
  }
  std::printf("%s", f.render().c_str());
  return 0;
}

struct Checksums {
  unsigned long sata, sataState, raid, raidState;
  bool operator==(const Checksums& other) const {
    return sata == other.sata && sataState == other.sataState && raid == other.raid && raidState == other.raidState;
  }
};

Checksums readChecksums() {
  return {g_quor->getSataCrc(), g_quor->getSataStateCrc(), g_quor->getRaidCrc(), g_quor->getRaidStateCrc()};
}

// Polls the four checksums once a second and reports what changed. Between two polls the thread
// dispatches its messages, which is where the library's SMART timer runs (it belongs to this thread,
// the one that created the library).
int cmdWatch(const Options& o) {
  long seconds = -1;
  if (!o.arguments.empty()) {
    if (o.arguments.size() > 1 || !allDigits(o.arguments[0])) {
      std::fprintf(stderr, "quorctl: watch takes a number of seconds\n%s", kUsage);
      return kUsageError;
    }
    seconds = std::strtol(o.arguments[0].c_str(), nullptr, 10);
  }
  Checksums last = readChecksums();
  auto report = [&](long second, const Checksums& now, const char* what) {
    if (o.json) {
      out::Json j = out::Json::object();
      j.set("second", static_cast<int64_t>(second)).set("event", what);
      j.set("sata", static_cast<int64_t>(now.sata)).set("sataState", static_cast<int64_t>(now.sataState));
      j.set("raid", static_cast<int64_t>(now.raid)).set("raidState", static_cast<int64_t>(now.raidState));
      printJson(j);
    } else {
      std::printf("%6lds  %-16s SATA %s  SATA state %s  RAID %s  RAID state %s\n", second, what,
                  out::hex(static_cast<uint32_t>(now.sata), 8).c_str(),
                  out::hex(static_cast<uint32_t>(now.sataState), 8).c_str(),
                  out::hex(static_cast<uint32_t>(now.raid), 8).c_str(),
                  out::hex(static_cast<uint32_t>(now.raidState), 8).c_str());
    }
    std::fflush(stdout);
  };
  report(0, last, "start");
  for (long second = 1; seconds < 0 || second <= seconds; ++second) {
    os::PumpMessages(1000);
    Checksums now = readChecksums();
    if (now == last) continue;
    const char* what = now.sata != last.sata || now.raid != last.raid ? "configuration" : "state";
    report(second, now, what);
    last = now;
  }
  return 0;
}

// simControl of the simulator module the library uses: the one in the library's folder, which is
// this program's folder. Loading it again gives the instance the library already holds.
int sendSimulatorCommands(const Options& o) {
  if (o.simCommands.empty()) return 0;
  typedef int(OS_WINAPI * SimControl)(const char*);
  char path[1024] = {};
  os::Module self = nullptr;
  os::GetModuleHandleExA(os::kGetModuleHandleExFromAddress | os::kGetModuleHandleExUnchangedRefcount,
                         reinterpret_cast<const void*>(&sendSimulatorCommands), &self);
  std::string folder(path, os::GetModuleFileNameA(self, path, sizeof path));
  folder = folder.substr(0, folder.find_last_of("\\/") + 1);
  os::Module sim = os::LoadLibraryA((folder + "DriverSim.dll").c_str());
  SimControl control = sim ? reinterpret_cast<SimControl>(os::GetProcAddress(sim, "simControl")) : nullptr;
  if (!control) {
    std::fprintf(stderr, "quorctl: --sim needs the driver simulator beside the library\n");
    return kUsageError;
  }
  for (const std::string& command : o.simCommands) {
    int result = control(command.c_str());
    if (result != 0) {
      std::fprintf(stderr, "quorctl: the simulator refused \"%s\" (%d)\n", command.c_str(), result);
      return kUsageError;
    }
  }
  return 0;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--json") {
      o.json = true;
    } else if (a == "--no-cache") {
      o.noCache = true;
    } else if (a == "--help" || a == "-h") {
      o.command = "help";
    } else if (a == "--sim") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "quorctl: --sim needs a command\n");
        return false;
      }
      o.simCommands.push_back(argv[++i]);
    } else if (a.size() > 1 && a[0] == '-' && !allDigits(a.substr(1))) {
      std::fprintf(stderr, "quorctl: unknown option %s\n", a.c_str());
      return false;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.arguments.push_back(a);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr, "%s", kUsage);
    return kUsageError;
  }
  if (o.command.empty() || o.command == "help") {
    std::printf("%s", kUsage);
    return o.command.empty() ? kUsageError : 0;
  }
  static const char* const kCommands[] = {"status", "list", "show", "levels", "crc", "watch"};
  bool known = false;
  for (const char* c : kCommands) known = known || o.command == c;
  if (!known) {
    std::fprintf(stderr, "quorctl: unknown command %s\n%s", o.command.c_str(), kUsage);
    return kUsageError;
  }
  if (o.command != "show" && o.command != "watch" && !o.arguments.empty()) {
    std::fprintf(stderr, "quorctl: %s takes no arguments\n%s", o.command.c_str(), kUsage);
    return kUsageError;
  }

  Quor quor(o.noCache);
  g_quor = &quor;

  // The system record answers only when the library completed its start-up.
  std::vector<uint8_t> system(QuorRecord::System::Size, 0);
  QuorRecord::writeU32(system.data(), QuorRecord::System::recordSize, QuorRecord::System::Size);
  uint32_t result = quor.getTable(Quor::SystemTable, system.data(), nullptr);
  if (result == Quor::NotInitialised) {
    return fail(o, result, "the storage library did not initialise (no storage driver answered)");
  }
  if (result != Quor::Success) return fail(o, result, "cannot read the system record");

  if (int refused = sendSimulatorCommands(o)) return refused;
  // A simulator command may change the configuration the first rescan saw.
  if (!o.simCommands.empty()) quor.rescan();

  if (o.command == "status") return cmdStatus(o, system);
  if (o.command == "watch") return cmdWatch(o);
  if (o.command == "list") return cmdList(o);
  if (o.command == "show") return cmdShow(o);
  if (o.command == "levels") return cmdLevels(o);
  return cmdCrc(o);
}
