// The commands that only read: status, list, show, levels, crc.
#include <cstdio>

#include "commands.h"
#include "console.h"
#include "monitor.h"
#include "placeText.h"
#include "progressRate.h"

namespace cmd {

namespace D = QuorRecord::Device;
namespace L = QuorRecord::RaidLevel;
using QuorRecord::readU32;

namespace {

// After the rows that could be read: the ones that could not, and their code as the outcome.
int unreadableOutcome(Console& c, const mon::Snapshot& all, out::Json body) {
  // A snapshot with no unreadable record and a driver that still answers ends here as a plain
  // success; the rest deals with a partial read.
  if (all.unreadable.empty() && !all.stopped) return c.finish(body, Quor::Success);
  std::string handles;
  for (uint32_t h : all.unreadable) handles += (handles.empty() ? "" : ", ") + std::to_string(h);
  // A stopped driver outranks the list of handles. Otherwise handles 3 and 7 give "the records of
  // 2 objects could not be read (handles 3, 7)", and a single one drops the plural s.
  std::string message = all.stopped ? "the storage driver stopped answering: the controller's ports are gone"
                                    : "the records of " + std::to_string(all.unreadable.size()) + " object" +
                                          (all.unreadable.size() == 1 ? "" : "s") + " could not be read (handles " + handles + ")";
  // In text mode list has already printed its table, so only the failure is left to report here.
  if (!c.options.json) return c.failLibrary(all.readResult, message);
  int status = con::exitForResult(all.readResult);
  out::Json j = c.envelope(status, all.readResult, true);
  // The body's keys go to the top level of the envelope, so a script gets the rows that were read
  // and the error in one document. A key present in both takes the body's value.
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  // Written for a stopped driver too, where the list of handles can be empty.
  j["unreadable"] = all.unreadable;
  j["error"] = {{"kind", "library"}, {"message", message}};
  std::printf("%s\n", out::dump(j, false).c_str());
  return status;
}

// A reference without a string name becomes "?", so the number of entries still matches the
// references. No references give "", which detailsOf drops and show prints as "none".
std::string joinedNames(const out::Json& refs) {
  std::string text;
  for (const auto& r : refs) text += (text.empty() ? "" : ", ") + (r["name"].is_string() ? r["name"].get<std::string>() : "?");
  return text;
}

// A volume's or an array's members for a table cell: names, with the state of those not online.
std::string membersText(const mon::Object& o) {
  // Unknown health must be tested before the list is looked at: an empty list would otherwise read
  // as "no members", which is a claim about the array and not about the failed read.
  if (o.health == rec::Health::Unknown) return "members unknown";
  std::string text;
  for (const mon::Member& m : o.members)
    text += (text.empty() ? "" : ", ") + m.name + (m.state == "online" ? "" : " (" + m.state + ")");
  // Two members A and B, with B missing, give "members A, B (missing)".
  return text.empty() ? "no members" : "members " + text;
}

// Returns a value and not a reference, so an absent key can give a default Json that fails the
// callers' is_string and is_object tests. Callers that bind the result to a const reference keep
// it alive for their scope.
out::Json member(const out::Json& j, const char* key) { return j.contains(key) ? j[key] : out::Json(); }

// A disk's port with its bay's name, "" for a disk on none.
std::string portOfDisk(const mon::Object& o) {
  const out::Json& port = member(o.json, "port");
  return port.is_object() && port["name"].is_string() ? place::portText(port["name"].get<std::string>(), member(o.json, "slot")) : "";
}

// Builds the DETAILS cell from parts that depend on the kind. A kind with no branch here, or an
// object with nothing to say, ends as "-".
std::string detailsOf(const mon::Object& o, bool exactSizes) {
  const uint8_t* r = o.record.data();
  // Skips empty parts, so callers can pass a text that may be empty without leaving a stray comma.
  auto add = [](std::string& text, const std::string& part) {
    if (!part.empty()) text += (text.empty() ? "" : ", ") + part;
  };
  std::string d;
  if (rec::isDiskKind(o.kind)) {
    // A disk that left its port: where to look for it.
    std::string seen = place::lastSeenText(member(o.json, "last_seen"));
    if (!seen.empty()) add(d, "missing, " + seen);
    std::string media = rec::mediaOf(r);
    // An unknown medium is left out and not shown as a word, unlike the state and health columns.
    if (media != "unknown") add(d, media);
    add(d, rec::linkSpeedText(readU32(r, D::linkSpeed)));
    add(d, out::utf8(place::modelOf(o.json)));
    std::string serial = rec::serialOf(r);
    if (o.kind == QuorKind::Atapi && !serial.empty()) add(d, "serial " + serial);
    // The port only where it leads to a named bay: the list stays narrow on a machine without names.
    if (member(o.json, "slot").is_string()) add(d, portOfDisk(o));
  } else if (o.kind == QuorKind::Volume) {
    add(d, rec::raidLevelName(readU32(r, D::raidLevelCode)));
    // The strip is stored in KB and widened to 64 bits before the multiplication: 64 becomes 65536
    // bytes, while 4194304 KB or more would overflow 32 bits.
    add(d, "strip " + out::size(uint64_t(readU32(r, D::stripSizeKb)) * 1024, exactSizes));
    add(d, membersText(o));
  } else if (o.kind == QuorKind::Array) {
    uint32_t volumes = readU32(r, D::arrayVolumeCount);
    add(d, std::to_string(volumes) + (volumes == 1 ? " volume" : " volumes"));
    add(d, membersText(o));
  } else if (o.kind == QuorKind::Port) {
    if (member(o.json, "slot").is_string()) add(d, "slot " + o.json["slot"].get<std::string>());
    add(d, joinedNames(o.json["devices"]));
    uint32_t flags = readU32(r, D::portFlags);
    // The two flags are tested independently, so a port can show both words.
    if (flags & QuorRecord::PortFlag::CapBit21) add(d, "external");
    if (flags & QuorRecord::PortFlag::CapBit18) add(d, "hot-plug");
  }
  return d.empty() ? "-" : d;
}

// "-" means the object has no parent; a parent without a name is still identified, by its handle.
std::string parentText(const mon::Object& o) {
  const out::Json& parent = o.json["parent"];
  if (parent.is_null()) return "-";
  return parent["name"].is_string() ? parent["name"].get<std::string>() : "handle " + std::to_string(parent["handle"].get<uint32_t>());
}

// " (4.7 GiB/s, 3 min left)" after the progress of a running rebuild or migration, "" otherwise.
std::string rateText(const mon::Object& o, bool exactSizes) {
  // Negative progress means nothing is running. The operation is tested as well, so progress alone
  // does not bring out a rate.
  if (o.kind != QuorKind::Volume || o.progress < 0 || rate::operationOf(o).operation.empty()) return "";
  return " (" + rate::text(rate::estimateIn(o.json), exactSizes) + ")";
}

// The STATE column: the record's state with a rebuild's or migration's progress and rate, unless the state
// could not be read at all.
std::string stateText(const mon::Object& o, bool exactSizes) {
  // With unknown health the snapshot's state is shown and the record is not consulted, so the row
  // cannot show a state that contradicts its HEALTH column.
  return o.health == rec::Health::Unknown ? o.state : rec::conditionOf(o.record.data()).state + rateText(o, exactSizes);
}

// The RAID state as a whole, for people: said once above the objects when it cannot be known.
void sayRaidUnknown(Console& c, const mon::Snapshot& all) {
  if (all.raidUnknown)
    c.addMessage("warning", "the RAID state is unknown: the controller is in RAID mode but the RAID driver's tables cannot be read");
}

// The bay beside the port, and for a disk that left its port where it was last seen, with what it
// was then.
void describePlace(Console& c, const mon::Object& o, out::Fields& f) {
  // Rows are placed relative to ones already in f ("number", "port", "health", "array"), so
  // describeDevice must have filled f first, as show does.
  const out::Json& slot = member(o.json, "slot");
  if (slot.is_string()) f.addAfter(o.kind == QuorKind::Port ? "number" : "port", "slot", slot.get<std::string>());
  const out::Json& seen = member(o.json, "last_seen");
  if (!seen.is_object()) return;
  std::string model = seen["model"].is_string() ? out::utf8(seen["model"].get<std::string>()) : "";
  // The remembered model is used only when the record's own model text is empty; a model the
  // record still holds is left alone.
  if (!model.empty() && rec::text(o.record.data(), D::modelName, QuorRecord::TextWidth::modelName).empty())
    f.replace("model", model + " (last seen)");
  uint64_t bytes = 0;
  // The remembered size stands in only when the record yields none, and a remembered zero is not
  // shown as a size.
  if (!rec::sizeOf(o.record.data(), bytes) && seen["size_bytes"].is_number_unsigned() && seen["size_bytes"].get<uint64_t>() > 0)
    f.addAfter("health", "size", out::size(seen["size_bytes"].get<uint64_t>(), c.options.bytes) + " (last seen)");
  f.addAfter("array", "port", place::seenPortText(seen) + ", last seen " +
                                  seen["time"].get<std::string>());
}

// The Members table's PORT: "3", "3 (Bay 2 (top))", and for a member on no port where it was last
// seen: "3 (last seen)", "3 (Bay 2 (top); last seen)".
std::string memberPort(const mon::Member& m) {
  // A negative port means the member is on no port now; the last seen number then takes its place,
  // if there is one.
  int32_t port = m.port;
  if (port < 0 && m.lastSeen.is_object() && m.lastSeen["port_number"].is_number_integer()) port = m.lastSeen["port_number"].get<int32_t>();
  if (port < 0) return "-";
  // The bay has to come from the same source as the port number. Past the return above, a negative
  // m.port implies that lastSeen is an object with a port number, so it can be indexed here.
  const out::Json& slot = m.port >= 0 ? m.slot : m.lastSeen["slot"];
  std::string notes = slot.is_string() ? slot.get<std::string>() : "";
  if (m.port < 0) notes += (notes.empty() ? "" : "; ") + std::string("last seen");
  return std::to_string(port) + (notes.empty() ? "" : " (" + notes + ")");
}

}  // namespace

// The full form starts from the snapshot's JSON and copies just three bulky keys from a fresh
// decoding of the record. Copying everything would overwrite what the snapshot worked out for the
// object, such as its state and health.
out::Json objectJson(Console& c, const mon::Object& o, bool full) {
  out::Json j = o.json;
  if (!full) return j;
  out::Json extra = rec::deviceJson(o.record.data(), c.recordContext(), true, c.options.identify);
  for (const char* key : {"smart_attributes", "identify_data", "raw"})
    if (extra.contains(key)) j[key] = extra[key];
  return j;
}

int status(Console& c) {
  const std::vector<uint8_t>& system = c.system();
  // The simulator's state file, when the simulator answers: where this controller lives on.
  bool simulator = con::simulatorControl() != nullptr;
  std::string stateFile = con::simStateFile(c.options);
  if (c.options.json) {
    out::Json body = {{"system", rec::systemJson(system.data())}};
    // The key is present whenever the simulator answers, with null for a run without a state file,
    // so a script can tell that case from real hardware, where the key is absent.
    if (simulator) body["sim_state"] = stateFile.empty() ? out::Json(nullptr) : out::Json(stateFile);
    return c.finish(body, Quor::Success);
  }
  out::Fields f;
  rec::describeSystem(system.data(), c.options.show(), f);
  if (simulator) f.add("simulator state", stateFile.empty() ? "none (this run only)" : stateFile);
  std::printf("%s", f.render().c_str());
  return c.finish({}, Quor::Success);
}

int list(Console& c) {
  mon::Snapshot all = mon::read(c);
  if (all.result != Quor::Success) return c.failLibrary(all.result, "cannot enumerate the objects");
  // Fails at once only when there is nothing to show. If the driver stopped after some objects
  // were read, those rows are still printed and unreadableOutcome reports the stop.
  if (all.stopped && all.objects.empty()) return c.failLibrary(all.readResult, "the storage driver does not answer");
  if (c.options.json) {
    out::Json objects = out::Json::array();
    for (const mon::Object& o : all.objects) objects.push_back(o.json);
    sayRaidUnknown(c, all);
    out::Json body = {{"objects", objects}};
    // Set only when the state is unknown; a missing key means there was nothing to warn of.
    if (all.raidUnknown) body["raid_state"] = "unknown";
    return unreadableOutcome(c, all, body);
  }
  sayRaidUnknown(c, all);
  out::Table t({"HANDLE", "KIND", "NAME", "STATE", "HEALTH", "USAGE", "SIZE", "PARENT", "DETAILS"});
  for (const mon::Object& o : all.objects) {
    const uint8_t* p = o.record.data();
    // Filled by sizeOf inside the row below, and used there only when sizeOf returns true.
    uint64_t bytes = 0;
    std::string usage = rec::isDiskKind(o.kind) ? o.json["usage"].get<std::string>() : "-";
    t.add({std::to_string(o.handle), rec::kindName(o.kind), o.name, stateText(o, c.options.bytes), rec::healthName(o.health), usage,
           rec::sizeOf(p, bytes) ? out::size(bytes, c.options.bytes) : "-", parentText(o), detailsOf(o, c.options.bytes)});
  }
  // The rows go out before the outcome, which may end the command with an error about the records
  // that are not among them.
  std::printf("%s", t.render().c_str());
  return unreadableOutcome(c, all, {});
}

int show(Console& c, const std::string& what) {
  uint32_t handle = 0;
  std::string error;
  // The name or handle is resolved before the snapshot is taken, so the object can be absent from
  // the snapshot even though this succeeded.
  uint32_t result = c.resolve(what, QuorKind::All, handle, error);
  if (result != Quor::Success) return c.failLibrary(result, error);
  mon::Snapshot all = mon::read(c);
  const mon::Object* o = all.find(handle);
  // The record is read directly to learn why the snapshot lacks the object. If that read succeeds
  // there is no error code to pass on, so InvalidHandle is reported instead.
  if (o == nullptr) {
    std::vector<uint8_t> record;
    result = c.readDevice(handle, record);
    return c.failLibrary(result == Quor::Success ? Quor::InvalidHandle : result, "cannot read the record of " + what);
  }
  sayRaidUnknown(c, all);
  std::string next = replaceNextStep(c, all, *o);
  if (c.options.json) {
    out::Json body = {{"object", objectJson(c, *o, true)}};
    if (!next.empty()) body["next_step"] = next;
    return c.finish(body, Quor::Success);
  }
  out::Fields f;
  // The record supplies state and progress, but health and reason come from the snapshot, so show
  // agrees with list on the same object.
  rec::Condition condition = rec::conditionOf(o->record.data());
  condition.health = o->health;
  condition.reason = o->reason;
  if (o->health == rec::Health::Unknown) {
    condition.state = condition.word = o->state;
    // -1 marks that no progress is known, so none is taken from a record whose state could not be
    // judged.
    condition.progress = -1;
  } else {
    condition.state += rateText(*o, c.options.bytes);
  }
  rec::describeDevice(o->record.data(), c.recordContext(), c.options.show(), f, &condition);
  describePlace(c, *o, f);
  if (o->kind == QuorKind::Port) {
    std::string devices = joinedNames(o->json["devices"]);
    // The plural label needs at least two devices; an empty port reads "device: none".
    f.add(o->json["devices"].size() > 1 ? "devices" : "device", devices.empty() ? "none" : devices);
  }
  if (o->kind == QuorKind::Volume || o->kind == QuorKind::Array) {
    f.section("Members");
    out::Table t({"  DISK", "PORT", "ROLE", "STATE"});
    for (const mon::Member& m : o->members) t.add({"  " + m.name, memberPort(m), m.role, m.state});
    // Keeps members that could not be read apart from an array or volume that has none.
    if (o->health == rec::Health::Unknown)
      f.raw("  unknown: the RAID driver's tables cannot be read\n");
    else
      f.raw(o->members.empty() ? "  none\n" : t.render());
  }
  if (!next.empty()) f.raw("\nNext step: " + next + "\n");
  std::printf("%s", f.render().c_str());
  return c.finish({}, Quor::Success);
}

namespace {

// One RAID level's record as the driver answered it: Success, or RaidLevelNotSupported.
struct LevelAnswer {
  // Sized and filled by readLevel; its fields are read only when supported() is true.
  std::vector<uint8_t> record;
  uint32_t result = Quor::Success;
  bool supported() const { return result == Quor::Success; }
};

// Outside RAID mode the driver's level records describe nothing that can be made.
int noRaidLevels(Console& c) {
  const char* text = "no RAID: the controller is in AHCI mode, so no RAID level can be used";
  if (c.options.json) {
    c.addMessage("info", text);
    // "raid" is false beside the empty list, so a script can tell this from a RAID controller
    // whose list has entries.
    return c.finish({{"levels", out::Json::array()}, {"raid", false}}, Quor::Success);
  }
  std::printf("%s\n", text);
  return c.finish({}, Quor::Success);
}

// Asks the driver for one level's record. The level bit travels in the argument that otherwise
// carries a handle, and the record's size field is set before the call.
LevelAnswer readLevel(Quor& quor, uint32_t bit) {
  LevelAnswer a;
  a.record.assign(L::Size, 0);
  QuorRecord::writeU32(a.record.data(), L::recordSize, L::Size);
  a.result = quor.getTable(Quor::RaidLevelTable, a.record.data(), con::handleValue(bit));
  return a;
}

// Bit c of a mask stands for level c, so 0x5 names levels 0 and 2. Bits from LevelBitCount upwards
// are ignored.
std::vector<std::string> levelNames(uint32_t mask) {
  std::vector<std::string> names;
  for (uint32_t c = 0; c < L::LevelBitCount; ++c)
    if (mask & (1u << c)) names.push_back(rec::raidLevelName(c));
  return names;
}

// The same walk as levelNames, but with the identifiers meant for JSON in place of the names shown
// in the table.
std::vector<std::string> levelIds(uint32_t mask) {
  std::vector<std::string> ids;
  for (uint32_t c = 0; c < L::LevelBitCount; ++c)
    if (mask & (1u << c)) ids.push_back(rec::raidLevelId(c));
  return ids;
}

// Bit k stands for a strip of 2^k KB, so 0x70 gives 16, 32 and 64. The unsigned 1u keeps the shift
// by 31 well defined.
std::vector<uint32_t> stripsKb(uint32_t mask) {
  std::vector<uint32_t> kb;
  for (uint32_t k = 0; k < 32; ++k)
    if (mask & (1u << k)) kb.push_back(1u << k);
  return kb;
}

std::string joinedOrDash(const std::vector<std::string>& v) {
  std::string t;
  for (const auto& s : v) t += (t.empty() ? "" : ", ") + s;
  return t.empty() ? std::string("-") : t;
}

out::Json levelFlagsJson(uint32_t flags) {
  out::Json f = out::Json::array();
  if (flags & QuorRecord::LevelFlag::EvenCount) f.push_back("even-members");
  if (flags & QuorRecord::LevelFlag::OddCount) f.push_back("odd-members");
  if (flags & QuorRecord::LevelFlag::SeveralStrips) f.push_back("strip-choice");
  return f;
}

// What a supported level's record says, added to its JSON entry.
void addLevelRecordJson(const uint8_t* r, out::Json& j) {
  uint32_t flags = readU32(r, L::levelFlags);
  out::Json stripBytes = out::Json::array();
  for (uint32_t kb : stripsKb(readU32(r, L::stripMask))) stripBytes.push_back(uint64_t(kb) * 1024);
  j["min_disks"] = readU32(r, L::minDisks);
  j["max_disks"] = readU32(r, L::maxDisks);
  j["default_strip_bytes"] = uint64_t(readU32(r, L::defaultStripKb)) * 1024;
  j["strip_bytes"] = stripBytes;
  j["domains"] = readU32(r, L::domains);
  j["migrates_to"] = levelIds(readU32(r, L::migrationTargets));
  j["needs_added_disks"] = levelIds(readU32(r, L::migrationExtra));
  j["flags"] = levelFlagsJson(flags);
  // The undecoded masks are kept beside the lists, because levelIds drops bits beyond
  // LevelBitCount.
  j["raw"] = {{"level_flags", flags}, {"strip_mask", readU32(r, L::stripMask)},
              {"migration_targets", readU32(r, L::migrationTargets)}, {"migration_extra", readU32(r, L::migrationExtra)}};
}

// Needs one answer per level bit, in bit order, since answers is indexed by the bit; levels builds
// it that way. An unsupported level keeps its entry but gets no record fields.
int levelsJson(Console& c, const std::vector<LevelAnswer>& answers) {
  out::Json list = out::Json::array();
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    out::Json j = {{"level", rec::raidLevelId(b)}, {"level_name", rec::raidLevelName(b)}, {"level_bit", b},
                   {"supported", answers[b].supported()}};
    if (answers[b].supported()) addLevelRecordJson(answers[b].record.data(), j);
    list.push_back(j);
  }
  return c.finish({{"levels", list}}, Quor::Success);
}

// One table row, in the column order of levelsTable's header. Limits of 4 and 10 with EvenCount
// set read "4-10 (even)"; a 16 KB strip reads "16K", or "16384" when exact bytes are asked for.
std::vector<std::string> levelRow(uint32_t bit, const uint8_t* r, bool bytes) {
  uint32_t flags = readU32(r, L::levelFlags);
  std::string disks = std::to_string(readU32(r, L::minDisks)) + "-" + std::to_string(readU32(r, L::maxDisks));
  if (flags & QuorRecord::LevelFlag::EvenCount) disks += " (even)";
  if (flags & QuorRecord::LevelFlag::OddCount) disks += " (odd)";
  std::string stripText;
  for (uint32_t kb : stripsKb(readU32(r, L::stripMask)))
    stripText += (stripText.empty() ? "" : ", ") + (bytes ? std::to_string(uint64_t(kb) * 1024) : std::to_string(kb) + "K");
  return {rec::raidLevelName(bit), disks, out::size(uint64_t(readU32(r, L::defaultStripKb)) * 1024, bytes),
          stripText.empty() ? "-" : stripText, std::to_string(readU32(r, L::domains)),
          joinedOrDash(levelNames(readU32(r, L::migrationTargets))), joinedOrDash(levelNames(readU32(r, L::migrationExtra)))};
}

// The supported levels as a table; the others named once below it.
int levelsTable(Console& c, const std::vector<LevelAnswer>& answers) {
  out::Table t({"LEVEL", "DISKS", "DEFAULT STRIP", "STRIPS", "DOMAINS", "MIGRATES TO", "NEEDS ADDED DISKS"});
  std::string unsupported;
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    if (answers[b].supported())
      t.add(levelRow(b, answers[b].record.data(), c.options.bytes));
    else
      unsupported += (unsupported.empty() ? "" : ", ") + rec::raidLevelName(b);
  }
  std::printf("%s", t.render().c_str());
  if (!unsupported.empty()) std::printf("\nnot supported by the driver: %s\n", unsupported.c_str());
  return c.finish({}, Quor::Success);
}

}  // namespace

int levels(Console& c) {
  if (!c.raidMode()) return noRaidLevels(c);
  std::vector<LevelAnswer> answers;
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    answers.push_back(readLevel(c.quor(), b));
    // RaidLevelNotSupported is a valid answer and stays in the list. Another error ends the
    // command before anything is printed, so no partial table appears.
    if (answers[b].result != Quor::Success && answers[b].result != Quor::RaidLevelNotSupported)
      return c.failLibrary(answers[b].result, "cannot read the RAID level record of " + rec::raidLevelName(b));
  }
  return c.options.json ? levelsJson(c, answers) : levelsTable(c, answers);
}

int crc(Console& c) {
  // The four sums are read once, here, so the test for a silent driver and the output work on the
  // same values.
  struct Sum {
    const char* key;
    const char* label;
    unsigned long value;
  } sums[] = {
      {"sata", "SATA configuration", c.quor().getSataCrc()},
      {"sata_state", "SATA state", c.quor().getSataStateCrc()},
      {"raid", "RAID configuration", c.quor().getRaidCrc()},
      {"raid_state", "RAID state", c.quor().getRaidStateCrc()},
  };
  // Checksums of nothing: the driver stopped answering after start-up.
  bool none = true;
  // Only all four being zero counts as no answer; a single zero among other values is printed as
  // it is.
  for (const Sum& s : sums) none = none && s.value == 0;
  if (none) return c.failLibrary(Quor::NotInitialised, "the storage driver does not answer");
  if (c.options.json) {
    out::Json j;
    // Narrowed to 32 bits because unsigned long is 64 bits wide on some platforms; the text form
    // shows the same value as eight hex digits.
    for (const Sum& s : sums) j[s.key] = static_cast<uint32_t>(s.value);
    return c.finish({{"checksums", j}}, Quor::Success);
  }
  out::Fields f;
  for (const Sum& s : sums) f.add(s.label, out::hex(static_cast<uint32_t>(s.value), 8));
  std::printf("%s", f.render().c_str());
  return c.finish({}, Quor::Success);
}

// check, check --format nagios and metrics are in monitor commands (checks.cpp).

}  // namespace cmd
