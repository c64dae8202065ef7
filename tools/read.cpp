// The commands that only read: status, list, show, levels, crc, check.
#include <cstdio>

#include "commands.h"
#include "console.h"

namespace cmd {

namespace D = QuorRecord::Device;
namespace L = QuorRecord::RaidLevel;
using con::g_options;
using con::g_quor;
using QuorRecord::readU32;

namespace {

// Copy of the system record handed over through rememberSystem. readAll takes the port count from
// it to tell a controller that has no ports from a driver that went silent; while it is empty,
// that test is skipped.
std::vector<uint8_t> g_system;

// What one pass over the objects found. result belongs to the enumeration and readResult to the
// single records, so a caller looks at result first: when it is not Success, the other fields
// still hold their defaults and say nothing about the driver.
struct Objects {
  std::vector<std::vector<uint8_t>> records;
  uint32_t result = Quor::Success;
  std::vector<uint32_t> unreadable;  // enumerated objects whose record could not be read
  uint32_t readResult = Quor::Success;  // the first such failure
  bool stopped = false;                 // the driver stopped answering: not even the ports are there
};

// Every present object's record. An object that went away since the enumeration (InvalidHandle)
// is simply not shown; any other failed read is reported. A controller whose ports all vanished
// did not become empty: its driver stopped answering.
Objects readAll() {
  Objects o;
  std::vector<uint32_t> handles;
  o.result = con::enumerate(handles);
  // This return comes before the port test below, so a failed enumeration leaves stopped false and
  // reaches the caller through result alone.
  if (o.result != Quor::Success) return o;
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    uint32_t result = con::readDevice(h, r);
    if (result == Quor::Success) {
      o.records.push_back(r);
    } else if (result != Quor::InvalidHandle) {
      o.unreadable.push_back(h);
      if (o.readResult == Quor::Success) o.readResult = result;
    }
  }
  bool ports = false;
  for (const auto& r : o.records) ports = ports || readU32(r.data(), D::objectKind) == QuorKind::Port;
  // The empty test has to come first, since there are no bytes to read a port count from until the
  // record was remembered. With a port count of 8 and no port among the records, the reading
  // counts as stopped, even if other objects were still read.
  if (!ports && !g_system.empty() && readU32(g_system.data(), QuorRecord::System::portCount) != 0) {
    // Replaces the code of any single failed read, so that the outcome reported is the silent
    // driver and not one object's error.
    o.readResult = Quor::NotInitialised;
    o.stopped = true;
  }
  return o;
}

// After the rows that could be read: the ones that could not, and their code as the outcome.
int unreadableOutcome(const Objects& all, out::Json body) {
  // A complete reading ends here as a success. In text mode the caller has already printed its
  // rows and passes an empty body; under --json the body holds the rows and is printed once, below
  // or by finish.
  if (all.unreadable.empty() && !all.stopped) return con::finish(body, Quor::Success);
  std::string handles;
  for (uint32_t h : all.unreadable) handles += (handles.empty() ? "" : ", ") + std::to_string(h);
  // A stopped driver takes precedence over single failed reads in the message. Otherwise handles 3
  // and 7 give "the records of 2 objects could not be read (handles 3, 7)".
  std::string message = all.stopped ? "the storage driver stopped answering: the controller's ports are gone"
                                    : "the records of " + std::to_string(all.unreadable.size()) + " object" +
                                          (all.unreadable.size() == 1 ? "" : "s") + " could not be read (handles " + handles + ")";
  if (!g_options.json) return con::failLibrary(all.readResult, message);
  int status = con::exitForResult(all.readResult);
  out::Json j = con::envelope(status, all.readResult, true);
  // The body's keys go to the top level of the envelope, so a script finds the readable rows under
  // the same key as after a success. The unreadable handles and the error are set afterwards and
  // would replace body keys of the same name.
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  j["unreadable"] = all.unreadable;
  j["error"] = {{"kind", "library"}, {"message", message}};
  std::printf("%s\n", out::dump(j, false).c_str());
  return status;
}

// The device on each port, by the port's handle.
std::string deviceOnPort(const Objects& all, uint32_t portHandle) {
  // Searches from the disk side, because the link between the two is stored in the disk's record.
  // The first match wins; an empty string means no device was read for that port, which the
  // callers show as null, "none" or nothing.
  for (const auto& r : all.records)
    if (rec::isDiskKind(readU32(r.data(), D::objectKind)) && readU32(r.data(), D::portHandle) == portHandle)
      return rec::objectName(r.data());
  return std::string();
}

// Builds the DETAILS cell from the parts that suit the object's kind. The whole reading is passed
// in only for ports, whose device has to be looked up among the other records.
std::string detailsOf(const Objects& all, const uint8_t* r) {
  uint32_t kind = readU32(r, D::objectKind);
  auto add = [](std::string& text, const std::string& part) {
    // Empty parts are dropped here, so a port without a device starts with its next part and not
    // with a stray comma.
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  };
  std::string d;
  if (rec::isDiskKind(kind)) {
    add(d, rec::mediaOf(r));
    add(d, rec::linkSpeedText(readU32(r, D::linkSpeed)));
    add(d, rec::shown(r, D::modelName, QuorRecord::TextWidth::modelName));
    if (kind == QuorKind::Atapi) add(d, "serial " + rec::serialOf(r));
  } else if (kind == QuorKind::Volume) {
    add(d, rec::raidLevelName(readU32(r, D::raidLevelCode)));
    // Widened to 64 bits before multiplying: 64 KiB gives 65536, but from 4194304 KiB on the
    // product no longer fits in 32 bits.
    add(d, "strip " + out::size(uint64_t(readU32(r, D::stripSizeKb)) * 1024, g_options.bytes));
    uint32_t members = readU32(r, D::memberCount);
    add(d, std::to_string(members) + (members == 1 ? " member" : " members"));
  } else if (kind == QuorKind::Array) {
    uint32_t disks = readU32(r, D::arrayDiskCount), volumes = readU32(r, D::arrayVolumeCount);
    add(d, std::to_string(disks) + (disks == 1 ? " disk" : " disks"));
    add(d, std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes"));
  } else if (kind == QuorKind::Port) {
    add(d, deviceOnPort(all, readU32(r, D::handle)));
    uint32_t flags = readU32(r, D::portFlags);
    if (flags & QuorRecord::PortFlag::CapBit21) add(d, "external");
    if (flags & QuorRecord::PortFlag::CapBit18) add(d, "hot-plug");
  }
  return d.empty() ? "-" : d;
}

// Takes the word from the object's JSON form, so that the table and --json name the usage alike.
// No name lookup is passed, since only this one field is used.
std::string usageCell(const uint8_t* r) {
  if (!rec::isDiskKind(readU32(r, D::objectKind))) return "-";
  return rec::deviceJson(r, nullptr, false)["usage"].get<std::string>();
}

}  // namespace

// Has to run before list, show or check read the objects; without it readAll cannot notice that
// the ports vanished.
void rememberSystem(const std::vector<uint8_t>& system) { g_system = system; }

// Works from the record it is given and does not read the system table again.
int status(const std::vector<uint8_t>& system) {
  // The simulator's state file, when the simulator answers: where this controller lives on.
  bool simulator = con::simulatorControl() != nullptr;
  std::string stateFile = con::simStateFile();
  if (g_options.json) {
    out::Json body = {{"system", rec::systemJson(system.data())}};
    // The key appears only when the simulator answers. Null then means that it runs without a
    // state file, which a script can tell apart from a missing key.
    if (simulator) body["sim_state"] = stateFile.empty() ? out::Json(nullptr) : out::Json(stateFile);
    return con::finish(body, Quor::Success);
  }
  out::Fields f;
  rec::describeSystem(system.data(), g_options.show(), f);
  if (simulator) f.add("simulator state", stateFile.empty() ? "none (this run only)" : stateFile);
  std::printf("%s", f.render().c_str());
  return con::finish({}, Quor::Success);
}

int list() {
  Objects all = readAll();
  if (all.result != Quor::Success) return con::failLibrary(all.result, "cannot enumerate the objects");
  // With nothing left to show this is a plain failure. If some records were still read, they are
  // shown first and unreadableOutcome reports the stopped driver after them.
  if (all.stopped && all.records.empty()) return con::failLibrary(all.readResult, "the storage driver does not answer");
  if (g_options.json) {
    out::Json objects = out::Json::array();
    for (const auto& r : all.records) {
      out::Json j = rec::deviceJson(r.data(), con::nameOfHandle, false);
      if (readU32(r.data(), D::objectKind) == QuorKind::Port) {
        std::string device = deviceOnPort(all, readU32(r.data(), D::handle));
        j["device"] = device.empty() ? out::Json(nullptr) : out::Json(device);
      }
      objects.push_back(j);
    }
    return unreadableOutcome(all, {{"objects", objects}});
  }
  out::Table t({"HANDLE", "KIND", "NAME", "STATE", "HEALTH", "USAGE", "SIZE", "PARENT", "DETAILS"});
  for (const auto& r : all.records) {
    const uint8_t* p = r.data();
    rec::Condition c = rec::conditionOf(p);
    uint64_t bytes = 0;
    uint32_t parent = rec::parentOf(p);
    // The size cell uses bytes only when sizeOf answers true. A parent of 0 is shown as "-", and a
    // parent whose name lookup comes back empty as its number, such as "handle 12".
    t.add({std::to_string(readU32(p, D::handle)), rec::kindName(readU32(p, D::objectKind)), rec::objectName(p), c.state,
           rec::healthName(c.health), usageCell(p), rec::sizeOf(p, bytes) ? out::size(bytes, g_options.bytes) : "-",
           parent == 0 ? "-" : con::nameOfHandle(parent).empty() ? "handle " + std::to_string(parent) : con::nameOfHandle(parent),
           detailsOf(all, p)});
  }
  std::printf("%s", t.render().c_str());
  return unreadableOutcome(all, {});
}

// Accepts objects of every kind. When nothing fits, the code and the text both come from resolve,
// so the exit status follows the reason it gave.
int show(const std::string& what) {
  uint32_t handle = 0;
  std::string error;
  uint32_t result = con::resolve(what, QuorKind::All, handle, error);
  if (result != Quor::Success) return con::failLibrary(result, error);
  std::vector<uint8_t> record;
  result = con::readDevice(handle, record);
  if (result != Quor::Success) return con::failLibrary(result, "cannot read the record of " + what);
  // A port's record does not name its device; the device's record names its port.
  bool port = readU32(record.data(), D::objectKind) == QuorKind::Port;
  // Only a port needs this second pass over all objects; for the other kinds it is skipped.
  std::string device = port ? deviceOnPort(readAll(), handle) : std::string();
  if (g_options.json) {
    out::Json j = rec::deviceJson(record.data(), con::nameOfHandle, true, g_options.identify);
    if (port) j["device"] = device.empty() ? out::Json(nullptr) : out::Json(device);
    return con::finish({{"object", j}}, Quor::Success);
  }
  out::Fields f;
  rec::describeDevice(record.data(), con::nameOfHandle, g_options.show(), f);
  if (port) f.add("device", device.empty() ? "none" : device);
  std::printf("%s", f.render().c_str());
  return con::finish({}, Quor::Success);
}

// Reads every level's record before printing anything, so a failed read leaves no half-finished
// table or document behind.
int levels() {
  std::vector<std::vector<uint8_t>> records(L::LevelBitCount);
  std::vector<uint32_t> results(L::LevelBitCount);
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    records[b].assign(L::Size, 0);
    // The size field is written into the zeroed record before the call, the same way quorctl.cpp
    // prepares the system record.
    QuorRecord::writeU32(records[b].data(), L::recordSize, L::Size);
    results[b] = g_quor->getTable(Quor::RaidLevelTable, records[b].data(), con::handleValue(b));
    // An unsupported level is an expected answer and is kept in results for the output below; any
    // other failure ends the command.
    if (results[b] != Quor::Success && results[b] != Quor::RaidLevelNotSupported)
      return con::failLibrary(results[b], "cannot read the RAID level record of " + rec::raidLevelName(b));
  }
  // Bit c of a mask stands for the level with that number: a mask of 0x5 names levels 0 and 2.
  auto levelNames = [](uint32_t mask) {
    std::vector<std::string> names;
    for (uint32_t c = 0; c < L::LevelBitCount; ++c)
      if (mask & (1u << c)) names.push_back(rec::raidLevelName(c));
    return names;
  };
  // Bit k stands for a strip of 2^k KiB: a mask of 0x60 has bits 5 and 6 set and gives 32 and 64.
  auto strips = [](uint32_t mask) {
    std::vector<uint32_t> kb;
    for (uint32_t k = 0; k < 32; ++k)
      if (mask & (1u << k)) kb.push_back(1u << k);
    return kb;
  };
  auto joined = [](const std::vector<std::string>& v) {
    std::string t;
    for (const auto& s : v) t += (t.empty() ? "" : ", ") + s;
    return t.empty() ? std::string("-") : t;
  };

  if (g_options.json) {
    out::Json list = out::Json::array();
    for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
      const uint8_t* r = records[b].data();
      // Unsupported levels stay in the list with supported set to false and without the fields
      // below, because their records were not filled in. The table leaves them out and names them
      // underneath.
      out::Json j = {{"level", rec::raidLevelName(b)}, {"level_bit", b}, {"supported", results[b] == Quor::Success}};
      if (results[b] == Quor::Success) {
        uint32_t flags = readU32(r, L::levelFlags);
        out::Json stripBytes = out::Json::array();
        for (uint32_t kb : strips(readU32(r, L::stripMask))) stripBytes.push_back(uint64_t(kb) * 1024);
        j["min_disks"] = readU32(r, L::minDisks);
        j["max_disks"] = readU32(r, L::maxDisks);
        j["default_strip_bytes"] = uint64_t(readU32(r, L::defaultStripKb)) * 1024;
        j["strip_bytes"] = stripBytes;
        j["domains"] = readU32(r, L::domains);
        j["migrates_to"] = levelNames(readU32(r, L::migrationTargets));
        j["needs_added_disks"] = levelNames(readU32(r, L::migrationExtra));
        out::Json f = out::Json::array();
        if (flags & QuorRecord::LevelFlag::EvenCount) f.push_back("even-members");
        if (flags & QuorRecord::LevelFlag::OddCount) f.push_back("odd-members");
        if (flags & QuorRecord::LevelFlag::SeveralStrips) f.push_back("strip-choice");
        j["flags"] = f;
        // The undecoded numbers are included here whether or not --raw was given, so bits that the
        // lists above do not name can still be seen.
        j["raw"] = {{"level_flags", flags}, {"strip_mask", readU32(r, L::stripMask)},
                    {"migration_targets", readU32(r, L::migrationTargets)}, {"migration_extra", readU32(r, L::migrationExtra)}};
      }
      list.push_back(j);
    }
    return con::finish({{"levels", list}}, Quor::Success);
  }

  out::Table t({"LEVEL", "DISKS", "DEFAULT STRIP", "STRIPS", "DOMAINS", "MIGRATES TO", "NEEDS ADDED DISKS"});
  std::string unsupported;
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    if (results[b] != Quor::Success) {
      unsupported += (unsupported.empty() ? "" : ", ") + rec::raidLevelName(b);
      continue;
    }
    const uint8_t* r = records[b].data();
    uint32_t flags = readU32(r, L::levelFlags);
    std::string disks = std::to_string(readU32(r, L::minDisks)) + "-" + std::to_string(readU32(r, L::maxDisks));
    if (flags & QuorRecord::LevelFlag::EvenCount) disks += " (even)";
    if (flags & QuorRecord::LevelFlag::OddCount) disks += " (odd)";
    std::string stripText;
    // The same strip reads "64K" by default and "65536" with --bytes.
    for (uint32_t kb : strips(readU32(r, L::stripMask)))
      stripText += (stripText.empty() ? "" : ", ") + (g_options.bytes ? std::to_string(uint64_t(kb) * 1024) : std::to_string(kb) + "K");
    t.add({rec::raidLevelName(b), disks, out::size(uint64_t(readU32(r, L::defaultStripKb)) * 1024, g_options.bytes),
           stripText.empty() ? "-" : stripText, std::to_string(readU32(r, L::domains)),
           joined(levelNames(readU32(r, L::migrationTargets))), joined(levelNames(readU32(r, L::migrationExtra)))});
  }
  std::printf("%s", t.render().c_str());
  if (!unsupported.empty()) std::printf("\nnot supported by the driver: %s\n", unsupported.c_str());
  return con::finish({}, Quor::Success);
}

// Fetches all four sums before judging any of them, since only together do they show whether the
// driver still answers.
int crc() {
  struct Sum {
    const char* key;
    const char* label;
    unsigned long value;
  } sums[] = {
      {"sata", "SATA configuration", g_quor->getSataCrc()},
      {"sata_state", "SATA state", g_quor->getSataStateCrc()},
      {"raid", "RAID configuration", g_quor->getRaidCrc()},
      {"raid_state", "RAID state", g_quor->getRaidStateCrc()},
  };
  // Checksums of nothing: the driver stopped answering after start-up.
  bool none = true;
  // One zero sum is accepted and shown like any other value; only four zeros count as no answer.
  for (const Sum& s : sums) none = none && s.value == 0;
  if (none) return con::failLibrary(Quor::NotInitialised, "the storage driver does not answer");
  if (g_options.json) {
    out::Json j;
    for (const Sum& s : sums) j[s.key] = static_cast<uint32_t>(s.value);
    return con::finish({{"checksums", j}}, Quor::Success);
  }
  out::Fields f;
  // The cast to 32 bits matches the JSON branch and the eight hex digits, also where unsigned long
  // is 64 bits wide.
  for (const Sum& s : sums) f.add(s.label, out::hex(static_cast<uint32_t>(s.value), 8));
  std::printf("%s", f.render().c_str());
  return con::finish({}, Quor::Success);
}

// For monitors: exit 1 when anything is degraded, failed, missing, rebuilding or in SMART alarm.
int check() {
  Objects all = readAll();
  if (all.result != Quor::Success) return con::failLibrary(all.result, "cannot enumerate the objects");
  // Stricter than list: once the ports are gone, the remaining records are not judged at all.
  if (all.stopped) return con::failLibrary(all.readResult, "the storage driver does not answer");
  out::Json problems = out::Json::array();
  out::Table t({"KIND", "NAME", "STATE", "HEALTH", "REASON"});
  for (const auto& r : all.records) {
    rec::Condition c = rec::conditionOf(r.data());
    // Whatever is not Ok counts as a problem, without grading. The JSON list and the table are
    // filled in the same pass, so both forms name the same objects.
    if (c.health == rec::Health::Ok) continue;
    const char* kind = rec::kindName(readU32(r.data(), D::objectKind));
    problems.push_back({{"handle", readU32(r.data(), D::handle)}, {"kind", kind}, {"name", rec::objectName(r.data())},
                        {"state", c.state}, {"health", rec::healthName(c.health)}, {"health_reason", c.reason}});
    t.add({kind, rec::objectName(r.data()), c.state, rec::healthName(c.health), c.reason});
  }
  // An object that could not be read cannot be vouched for, so ok is false here even when the
  // problem list is empty, and the exit status comes from the failed read.
  if (!all.unreadable.empty() || all.stopped) return unreadableOutcome(all, {{"check", {{"ok", false}, {"problems", problems}}}});
  int status = problems.empty() ? con::kExitOk : con::kExitAttention;
  if (g_options.json) {
    // The envelope is built here because two outcomes differ: the library's result is Success
    // while the exit status may still ask for attention.
    out::Json j = con::envelope(status, Quor::Success, true);
    j["check"] = {{"ok", problems.empty()}, {"objects", all.records.size()}, {"problems", problems}};
    std::printf("%s\n", out::dump(j, false).c_str());
    return status;
  }
  if (problems.empty()) {
    std::printf("ok: %zu objects, nothing degraded, failed, missing or in SMART alarm\n", all.records.size());
  } else {
    std::printf("%s", t.render().c_str());
  }
  return status;
}

}  // namespace cmd
