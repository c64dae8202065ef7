#include "monitor.h"

#include <cstdio>
#include <ctime>
#include <map>

#include "console.h"
#include "diskPlaces.h"
#include "placeText.h"
#include "progressRate.h"
#include "progressReading.h"

namespace mon {

namespace D = QuorRecord::Device;
using QuorRecord::readU32;

namespace {

bool running(const std::string& state) { return state == "rebuilding" || state == "migrating"; }

// The role comes from the usage field alone, so a missing disk keeps the role its record still
// gives it.
std::string roleOf(const uint8_t* r) {
  switch (readU32(r, D::deviceUsage)) {
    case QuorRecord::DeviceUsage::Usage0: return "member";
    case QuorRecord::DeviceUsage::Usage1: return "spare";
    case QuorRecord::DeviceUsage::SyncSource: return "sync-source";
    case QuorRecord::DeviceUsage::SyncTarget: return "sync-target";
    case QuorRecord::DeviceUsage::Usage3: return "claimed";
    default: return "other";
  }
}

// Handle 0 means no object and becomes null. A handle without a known name, or with an empty one,
// keeps its number and gets a null name, so a reader can still tell it from no object at all.
out::Json reference(uint32_t handle, const std::map<uint32_t, std::string>& names) {
  if (handle == 0) return nullptr;
  auto it = names.find(handle);
  return {{"handle", handle}, {"name", it == names.end() || it->second.empty() ? out::Json(nullptr) : out::Json(it->second)}};
}

out::Json memberJson(const Member& m) {
  return {{"handle", m.handle},
          {"name", m.name},
          {"port", m.port < 0 ? out::Json(nullptr) : out::Json(m.port)},
          {"role", m.role},
          {"state", m.state}};
}

// Negative progress means unknown and has to be caught before the cast, which would turn -1 into a
// huge percentage. 4250 gives "42.5 %".
std::string percentText(int32_t progress) { return progress < 0 ? "?" : out::percent(static_cast<uint32_t>(progress)); }

}  // namespace

// The pointer refers into this snapshot's vector and is good only while the snapshot lives
// unchanged.
const Object* Snapshot::find(uint32_t handle) const {
  for (const Object& o : objects)
    if (o.handle == handle) return &o;
  return nullptr;
}

rec::Health Snapshot::health() const {
  if (raidUnknown || stopped || !unreadable.empty()) return rec::Health::Critical;
  rec::Health worst = rec::Health::Ok;
  for (const Object& o : objects) {
    rec::Health h = o.health == rec::Health::Unknown ? rec::Health::Critical : o.health;
    if (static_cast<int>(h) > static_cast<int>(worst)) worst = h;
  }
  return worst;
}

namespace {

using Names = std::map<uint32_t, std::string>;
using ObjectsByHandle = std::map<uint32_t, std::vector<const Object*>>;

// PCI subclass 4 is a RAID controller. A record too short to hold the byte counts as not RAID,
// which also switches off the check for unread RAID tables.
bool raidModeOf(const std::vector<uint8_t>& system) {
  return system.size() > QuorRecord::System::pciSubClass && QuorRecord::readU8(system.data(), QuorRecord::System::pciSubClass) == 4;
}

Names namesOf(const std::vector<std::vector<uint8_t>>& records) {
  Names names;
  for (const auto& r : records) names[readU32(r.data(), D::handle)] = rec::objectName(r.data());
  return names;
}

// The object a record describes, graded on its own.
Object objectOf(std::vector<uint8_t> record) {
  Object o;
  const uint8_t* p = record.data();
  rec::Condition c = rec::conditionOf(p);
  o.handle = readU32(p, D::handle);
  o.kind = readU32(p, D::objectKind);
  o.name = rec::objectName(p);
  o.state = c.word;
  o.health = c.health;
  o.reason = c.reason;
  o.progress = c.progress;
  // Moved in last: `p` and the fields above are read from the record while the parameter still
  // owns it.
  o.record = std::move(record);
  return o;
}

// An unknown handle yields one shared empty list, so callers can loop over the result without a
// check and the map gains no entry.
const std::vector<const Object*>& objectsAt(const ObjectsByHandle& by, uint32_t handle) {
  static const std::vector<const Object*> none;
  auto it = by.find(handle);
  return it == by.end() ? none : it->second;
}

// The disks of each array, by the array's handle.
ObjectsByHandle disksByArray(const Snapshot& s) {
  // Array handle 0 marks a disk that belongs to no array; such disks are left out.
  ObjectsByHandle disksOf;
  for (const Object& o : s.objects)
    if (rec::isDiskKind(o.kind) && readU32(o.record.data(), D::arrayHandle) != 0)
      disksOf[readU32(o.record.data(), D::arrayHandle)].push_back(&o);
  return disksOf;
}

// A missing disk is critical when a volume of its array failed without it.
void gradeMissingDisks(Snapshot& s) {
  // Two passes are needed because a disk may come before the volume that failed without it. The
  // first collects the failed volumes by array, the second regrades the missing disks. With failed
  // volumes Data and Scratch in one array, the reason ends in "without it Data, Scratch failed".
  std::map<uint32_t, std::string> failedVolumeOf;
  for (const Object& o : s.objects) {
    if (o.kind != QuorKind::Volume || o.state != "failed") continue;
    std::string& list = failedVolumeOf[readU32(o.record.data(), D::volumeArrayHandle)];
    list += (list.empty() ? "" : ", ") + o.name;
  }
  for (Object& o : s.objects) {
    if (!rec::isDiskKind(o.kind) || o.state != "missing") continue;
    auto failed = failedVolumeOf.find(readU32(o.record.data(), D::arrayHandle));
    // The array still has no failed volume, so the disk keeps the grade it got on its own.
    if (failed == failedVolumeOf.end()) continue;
    o.health = rec::Health::Critical;
    o.reason = "the disk is missing; without it " + failed->second + " failed";
  }
}

Member memberOf(const Object& d) {
  Member m;
  m.handle = d.handle;
  m.name = d.name;
  uint32_t address = readU32(d.record.data(), D::deviceAddress);
  // The port number is the second lowest byte of the address: 0x0300 gives port 3. A missing disk
  // gets -1, which memberJson() shows as null.
  m.port = d.state == "missing" ? -1 : static_cast<int32_t>((address >> 8) & 0xFF);
  m.role = roleOf(d.record.data());
  m.state = d.state;
  return m;
}

void addMembers(Snapshot& s, const ObjectsByHandle& disksOf) {
  for (Object& o : s.objects) {
    if (o.kind != QuorKind::Volume && o.kind != QuorKind::Array) continue;
    // A volume finds its disks through its array, so two volumes on one array list the same disks.
    uint32_t array = o.kind == QuorKind::Array ? o.handle : readU32(o.record.data(), D::volumeArrayHandle);
    for (const Object* d : objectsAt(disksOf, array)) {
      Member m = memberOf(*d);
      // A volume's members are the array's working disks; an array also lists its spares.
      if (o.kind == QuorKind::Volume && m.role == "spare") continue;
      o.members.push_back(m);
    }
  }
}

// Every device a port holds (several behind a port multiplier), by the port's handle.
ObjectsByHandle devicesByPort(const Snapshot& s) {
  // Missing disks are left out, or their port would pass for occupied in raidTablesUnread() and in
  // the port's JSON.
  ObjectsByHandle devicesOf;
  for (const Object& o : s.objects)
    if (rec::isDiskKind(o.kind) && o.state != "missing") devicesOf[readU32(o.record.data(), D::portHandle)].push_back(&o);
  return devicesOf;
}

// In RAID mode a port that holds a device no record describes means the RAID driver's tables
// were not read.
bool raidTablesUnread(const Snapshot& s, const ObjectsByHandle& devicesOf) {
  if (!s.raidMode) return false;
  for (const Object& o : s.objects)
    if (o.kind == QuorKind::Port && o.state == "connected" && objectsAt(devicesOf, o.handle).empty()) return true;
  return false;
}

// Without the RAID driver's tables an array's or a volume's own row may still read "online", but
// its disks are not known, and so neither is its state.
void markRaidObjectsUnknown(Snapshot& s) {
  for (Object& o : s.objects) {
    if (o.kind != QuorKind::Volume && o.kind != QuorKind::Array) continue;
    o.state = "unknown";
    o.health = rec::Health::Unknown;
    o.reason = "the RAID driver's tables cannot be read";
    o.progress = -1;
  }
}

out::Json jsonOf(const Object& o, bool raidMode, const Names& names, const ObjectsByHandle& devicesOf) {
  out::Json j = rec::deviceJson(o.record.data(), {nullptr, raidMode}, false);
  j["state"] = o.state;
  if (o.health == rec::Health::Unknown && j.contains("progress_percent")) j["progress_percent"] = nullptr;
  j["health"] = rec::healthName(o.health);
  j["health_reason"] = o.reason.empty() ? out::Json(nullptr) : out::Json(o.reason);
  j["parent"] = reference(rec::parentOf(o.record.data()), names);
  if (rec::isDiskKind(o.kind) && !j["port"].is_null()) j["port"] = reference(readU32(o.record.data(), D::portHandle), names);
  if (o.kind == QuorKind::Volume || o.kind == QuorKind::Array) {
    out::Json members = out::Json::array();
    for (const Member& m : o.members) members.push_back(memberJson(m));
    j["members"] = members;
  }
  if (o.kind == QuorKind::Port) {
    out::Json devices = out::Json::array();
    for (const Object* d : objectsAt(devicesOf, o.handle)) devices.push_back(reference(d->handle, names));
    j["device"] = devices.empty() ? out::Json(nullptr) : devices[0];
    j["devices"] = devices;
  }
  return j;
}

}  // namespace

Snapshot build(std::vector<std::vector<uint8_t>> records, const std::vector<uint8_t>& system) {
  Snapshot s;
  s.raidMode = raidModeOf(system);
  Names names = namesOf(records);
  for (auto& r : records) s.objects.push_back(objectOf(std::move(r)));
  gradeMissingDisks(s);
  addMembers(s, disksByArray(s));
  ObjectsByHandle devicesOf = devicesByPort(s);
  if (raidTablesUnread(s, devicesOf)) {
    s.raidUnknown = true;
    markRaidObjectsUnknown(s);
  }
  for (Object& o : s.objects) o.json = jsonOf(o, s.raidMode, names, devicesOf);
  return s;
}

namespace {

// The records of every object the library enumerates, and what could not be read.
struct Records {
  uint32_t result = Quor::Success;
  std::vector<std::vector<uint8_t>> records;
  std::vector<uint32_t> unreadable;
  uint32_t readResult = Quor::Success;
};

Records readRecords(con::Console& c) {
  Records all;
  // A reading after the first of the process (watch and serve read again and again) starts with a
  // rescan: the objects as the driver has them now, with the devices that came or went since the
  // last reading, since a change the driver made on its own must not wait out the library's cache.
  // The first reading follows the library's own start-up scan, which read the driver just before.
  static bool readBefore = false;
  if (readBefore) c.rescan();
  readBefore = true;
  std::vector<uint32_t> handles;
  all.result = c.enumerate(handles);
  if (all.result != Quor::Success) return all;
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    uint32_t got = c.readDevice(h, r);
    // An object that went away since the enumeration is simply not there any more.
    if (got == Quor::Success) {
      all.records.push_back(std::move(r));
    } else if (got != Quor::InvalidHandle) {
      all.unreadable.push_back(h);
      if (all.readResult == Quor::Success) all.readResult = got;
    }
  }
  return all;
}

Snapshot snapshotOf(Records all, const std::vector<uint8_t>& system) {
  if (all.result != Quor::Success) {
    Snapshot s;
    s.result = all.result;
    return s;
  }
  Snapshot s = build(std::move(all.records), system);
  s.unreadable = all.unreadable;
  s.readResult = all.readResult;
  // A controller whose ports all vanished did not become empty: its driver stopped answering.
  bool ports = false;
  for (const Object& o : s.objects) ports = ports || o.kind == QuorKind::Port;
  if (!ports && system.size() >= QuorRecord::System::portCount + 4 && readU32(system.data(), QuorRecord::System::portCount) != 0) {
    s.readResult = Quor::NotInitialised;
    s.stopped = true;
  }
  return s;
}

// Whether `last` was built from these very records (a stopped driver is always read again).
bool builtFrom(const Records& all, const Snapshot& last) {
  if (all.result != last.result || last.stopped || all.unreadable != last.unreadable || all.readResult != last.readResult) return false;
  if (all.records.size() != last.objects.size()) return false;
  for (size_t i = 0; i < all.records.size(); ++i)
    if (all.records[i] != last.objects[i].record) return false;
  return true;
}

}  // namespace

Snapshot read(con::Console& c) {
  Snapshot s = snapshotOf(readRecords(c), c.system());
  place::annotate(c, s);
  rate::measure(s);
  return s;
}

bool readIfChanged(con::Console& c, const Snapshot& last, Snapshot& next) {
  Records all = readRecords(c);
  if (builtFrom(all, last)) return false;
  next = snapshotOf(std::move(all), c.system());
  place::annotate(c, next);
  rate::measure(next);
  return true;
}

// Conditions of the whole snapshot come first, then unreadable records, then objects in the
// library's order. What makes health() worse than Ok gives at least one entry here.
std::vector<Problem> problems(const Snapshot& s) {
  std::vector<Problem> list;
  if (s.stopped) list.push_back({0, "controller", "", "unknown", rec::Health::Critical, "the storage driver stopped answering"});
  if (s.raidUnknown)
    list.push_back({0, "raid", "", "unknown", rec::Health::Critical,
                    "the RAID state is unknown: the controller is in RAID mode but the RAID driver's tables cannot be read"});
  for (uint32_t h : s.unreadable)
    list.push_back({h, "unknown", "", "unknown", rec::Health::Critical,
                    "the record of handle " + std::to_string(h) + " cannot be read: " + rec::errorName(s.readResult)});
  for (const Object& o : s.objects)
    if (o.health != rec::Health::Ok) list.push_back({o.handle, rec::kindName(o.kind), o.name, o.state, o.health, o.reason});
  return list;
}

namespace {
// "spare taken into use (931.5 GiB, Port 0)", "usage pass-through -> member (1.8 TiB, Port 1)": what
// an administrator needs to find the disk.
std::string usageChange(const Object& disk, const std::string& before, const std::string& now) {
  uint64_t bytes = 0;
  std::string where = rec::sizeOf(disk.record.data(), bytes) ? out::size(bytes, false) : "";
  const out::Json& port = disk.json.contains("port") ? disk.json["port"] : out::Json();
  if (port.is_object() && port["name"].is_string())
    where += (where.empty() ? "" : ", ") + place::portText(port["name"].get<std::string>(), disk.json.value("slot", out::Json(nullptr)));
  std::string change = before == "spare" && now == "member" ? "spare taken into use" : "usage " + before + " -> " + now;
  return change + (where.empty() ? "" : " (" + where + ")");
}
// "; last seen on Port 3 (Bay 2 (top)), HDD 1000G 7200": where a disk that left its port can be found.
std::string whereNow(const Object& o) {
  std::string seen = rec::isDiskKind(o.kind) ? place::lastSeenText(o.json.value("last_seen", out::Json(nullptr))) : "";
  std::string model = seen.empty() ? "" : place::modelOf(o.json);
  return seen.empty() ? "" : "; " + seen + (model.empty() ? "" : ", " + model);
}
}  // namespace

std::vector<Event> compare(const Snapshot& before, const Snapshot& after) {
  std::vector<Event> events;
  auto add = [&events](const char* event, const Object& o, out::Json was, std::string text) {
    events.push_back({event, o.json, std::move(was), std::move(text)});
  };
  for (const Object& now : after.objects) {
    const Object* then = before.find(now.handle);
    if (then == nullptr) {
      add("added", now, out::Json::object(), "added");
      continue;
    }
    if (then->name != now.name) add("renamed", now, {{"name", then->name}}, "renamed from " + then->name);
    if (then->state != now.state) add("state", now, {{"state", then->state}}, "state " + then->state + " -> " + now.state + whereNow(now));
    if (then->health != now.health || then->reason != now.reason) {
      std::string why = now.reason.empty() ? "" : " (" + now.reason + ")";
      add("health", now,
          {{"health", rec::healthName(then->health)}, {"health_reason", then->reason.empty() ? out::Json(nullptr) : out::Json(then->reason)}},
          std::string("health ") + rec::healthName(then->health) + " -> " + rec::healthName(now.health) + why);
    }
    std::string usedBefore = then->json.value("usage", ""), usedNow = now.json.value("usage", "");
    if (rec::isDiskKind(now.kind) && usedBefore != usedNow) add("usage", now, {{"usage", usedBefore}}, usageChange(now, usedBefore, usedNow));
    if (now.kind != QuorKind::Volume) continue;  // an array's rebuild is its volumes' rebuild
    bool was = running(then->state), is = running(now.state);
    out::Json oldProgress = {{"progress_percent", then->json.value("progress_percent", out::Json(nullptr))}};
    std::string what = (is ? now.state : then->state) == "rebuilding" ? "rebuild" : "migration";
    if (!was && is) {
      add("progress", now, oldProgress, "progress: " + what + " started (" + percentText(now.progress) + ")");
    } else if (was && !is) {
      add("progress", now, oldProgress, "progress: " + what + " finished");
    } else if (was && is && then->progress >= 0 && now.progress >= 0 && now.progress / 1000 != then->progress / 1000) {
      add("progress", now, oldProgress,
          "progress: " + what + " " + percentText(then->progress) + " -> " + percentText(now.progress) + " (" +
              rate::text(rate::estimateIn(now.json), false) + ")");
    }
  }
  for (const Object& then : before.objects)
    if (after.find(then.handle) == nullptr) add("removed", then, out::Json::object(), "removed");
  return events;
}

namespace {
// Copied at once: the C library's conversions share one buffer (callers are on one thread).
std::tm localNow(std::time_t t) { return *std::localtime(&t); }
}  // namespace

std::string isoTime() {
  std::time_t t = std::time(nullptr);
  std::tm local = localNow(t);
  // The offset from the two readings of the same instant: %z is a zone name on some C libraries.
  std::tm utc = *std::gmtime(&t);
  // mktime() reads the UTC fields as local time; without the same daylight flag the offset could
  // be an hour off in summer.
  utc.tm_isdst = local.tm_isdst;
  // One hour east of UTC, the UTC fields read as local time name an instant 3600 s earlier, so the
  // difference is +3600.
  long offset = static_cast<long>(std::difftime(t, std::mktime(&utc)));
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  char zone[16];
  // The sign is split off first so that hours and minutes are both positive: -12600 s becomes 210
  // minutes and prints as "-03:30".
  long minutes = (offset < 0 ? -offset : offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(text) + zone;
}

std::string clockTime() {
  std::tm local = localNow(std::time(nullptr));
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

out::Json eventJson(const Event& e, const std::string& time) {
  return {{"time", time}, {"event", e.event}, {"object", e.object}, {"was", e.was}};
}

std::string eventText(const Event& e, const std::string& clock) { return clock + "  " + place::objectText(e.object) + "  " + e.text; }

}  // namespace mon
