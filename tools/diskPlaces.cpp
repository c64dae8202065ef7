#include "diskPlaces.h"

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include <sqlite3.h>

#include "config/monitorConfig.h"
#include "console.h"
#include "history/history.h"
#include "history/places.h"

namespace place {

namespace {

// A one-shot command waits this long at most for the monitor's write to end; a place it could not
// write is written by the next reading.
constexpr int kBusyMs = 500;

struct Book {
  bool configured = false;
  std::map<std::string, std::string> slots;
  std::string historyPath;
  bool storeTried = false;
  bool store = false;  // the history exists and holds (or took) the places' table
  hist::History* monitorHistory = nullptr;  // the connection of the monitor run in this process
  std::map<std::string, hist::Place> known;     // by the disk's name
  std::map<std::string, hist::Place> unsaved;   // not written yet
  std::set<std::string> onPort;                 // the disks on ports at the last reading
  int64_t lastReadingMs = 0;
};

Book& book() {
  static Book b;
  return b;
}

void configure(con::Console& c, Book& b) {
  b.configured = true;
  std::string path = cfg::consoleConfigPath();
  // Not there, or not ours to read (a user who is not root and a file for root alone).
  if (!std::ifstream(path)) return;
  cfg::Config config;
  std::string error;
  if (!cfg::load(path, true, config, error)) {
    c.addMessage("warning", error + " (bay names and the places of disks are left out)");
    return;
  }
  b.slots = config.slots;
  b.historyPath = config.historyPath;
}

// Only a history the monitor made: a console that never ran one leaves no database behind. A
// monitor running in this process lends its connection; otherwise a connection lasts as long as
// one load or one write.
bool withStore(const Book& b, const std::function<bool(hist::Places&)>& use) {
  if (b.monitorHistory != nullptr) {
    hist::Places places(b.monitorHistory->connection());
    return places.ready() && use(places);
  }
  // Opened by SQLite alone: a plain open and close of the file would drop the locks of the other
  // connections of this process.
  hist::History history;
  std::string error;
  if (b.historyPath.empty() || !history.openExisting(b.historyPath, error)) return false;
  sqlite3_busy_timeout(history.connection(), kBusyMs);
  hist::Places places(history.connection());
  return places.ready() && use(places);
}

void openStore(Book& b) {
  b.storeTried = true;
  b.store = withStore(b, [&b](hist::Places& places) {
    b.known = places.all();
    return true;
  });
}

out::Json slotOf(const Book& b, int32_t port, int32_t multiplierPort) {
  if (port < 0) return nullptr;
  if (multiplierPort >= 0) {
    auto behind = b.slots.find(std::to_string(port) + "." + std::to_string(multiplierPort));
    if (behind != b.slots.end()) return behind->second;
  }
  auto it = b.slots.find(std::to_string(port));
  return it == b.slots.end() ? out::Json(nullptr) : out::Json(it->second);
}

int32_t numberAt(const out::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number_integer() ? it->get<int32_t>() : -1;
}

std::string textAt(const out::Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool hasFlag(const out::Json& j, const char* flag) {
  auto it = j.find("flags");
  if (it == j.end() || !it->is_array()) return false;
  for (const auto& f : *it)
    if (f.is_string() && f.get<std::string>() == flag) return true;
  return false;
}

// Where a disk on a port is now; false for a disk on none (missing) and ATAPI devices.
bool placeOf(const mon::Snapshot& s, const mon::Object& o, hist::Place& p) {
  if (o.kind != QuorKind::RaidDisk && o.kind != QuorKind::Disk) return false;
  const out::Json& port = o.json.contains("port") ? o.json["port"] : out::Json();
  if (!port.is_object() || numberAt(o.json, "port_number") < 0) return false;
  p.name = o.name;
  p.port = numberAt(o.json, "port_number");
  p.portName = textAt(port, "name");
  // The target id is the port multiplier's port only in RAID mode, and only behind one.
  const mon::Object* portObject = s.find(port["handle"].get<uint32_t>());
  if (s.raidMode && portObject != nullptr && hasFlag(portObject->json, "port-multiplier")) p.multiplierPort = numberAt(o.json, "target_id");
  p.model = textAt(o.json, "model");
  p.bytes = o.json["size_bytes"].is_number_unsigned() ? o.json["size_bytes"].get<uint64_t>() : 0;
  return true;
}

out::Json placeJson(const Book& b, const hist::Place& p) {
  return {{"port", p.portName},
          {"port_number", p.port},
          {"multiplier_port", p.multiplierPort < 0 ? out::Json(nullptr) : out::Json(p.multiplierPort)},
          {"slot", slotOf(b, p.port, p.multiplierPort)},
          {"model", p.model.empty() ? out::Json(nullptr) : out::Json(p.model)},
          {"size_bytes", p.bytes},
          {"time", hist::isoOf(p.unixMs)}};
}

// Writes what changed since the last reading: disks seen on another port (or for the first time),
// and disks that left their port, which were there until the last reading.
void remember(Book& b, const mon::Snapshot& s) {
  int64_t now = hist::nowMs();
  std::set<std::string> onPort;
  for (const mon::Object& o : s.objects) {
    hist::Place p;
    if (!placeOf(s, o, p)) continue;
    p.unixMs = now;
    onPort.insert(p.name);
    auto k = b.known.find(p.name);
    if (k == b.known.end() || !k->second.samePlace(p)) b.unsaved[p.name] = p;
  }
  for (const std::string& name : b.onPort) {
    auto k = b.known.find(name);
    if (onPort.count(name) != 0 || k == b.known.end() || b.unsaved.count(name) != 0) continue;
    hist::Place left = k->second;
    left.unixMs = b.lastReadingMs;
    b.unsaved[name] = left;
  }
  b.onPort = onPort;
  b.lastReadingMs = now;
  if (b.unsaved.empty()) return;
  std::vector<hist::Place> list;
  for (const auto& u : b.unsaved) {
    list.push_back(u.second);
    b.known[u.first] = u.second;
  }
  // Without a history the places last as long as this process.
  if (!b.store || withStore(b, [&list](hist::Places& places) { return places.remember(list); })) b.unsaved.clear();
}

}  // namespace

void useConfig(const cfg::Config& config, hist::History& history) {
  Book& b = book();
  b.monitorHistory = &history;
  b.configured = true;
  b.slots = config.slots;
  b.historyPath = config.historyPath;
  b.storeTried = false;
  b.store = false;
}

void stopUsing(const hist::History& history) {
  Book& b = book();
  if (b.monitorHistory == &history) b.monitorHistory = nullptr;
}

void annotate(con::Console& c, mon::Snapshot& s) {
  Book& b = book();
  if (!b.configured) configure(c, b);
  if (!b.storeTried) openStore(b);
  // A reading that saw no objects (or not all of them) says nothing about where disks are.
  if (s.result == Quor::Success && !s.stopped && !s.raidUnknown && s.unreadable.empty()) remember(b, s);
  for (mon::Object& o : s.objects) {
    if (o.kind == QuorKind::Port) o.json["slot"] = slotOf(b, numberAt(o.json, "number"), -1);
    if (!rec::isDiskKind(o.kind)) continue;
    hist::Place p;
    bool onItsPort = placeOf(s, o, p);
    if (onItsPort || o.kind == QuorKind::Atapi) {
      o.json["slot"] = onItsPort ? slotOf(b, p.port, p.multiplierPort) : slotOf(b, numberAt(o.json, "port_number"), -1);
      o.json["last_seen"] = nullptr;
      continue;
    }
    auto k = b.known.find(o.name);
    o.json["slot"] = nullptr;
    o.json["last_seen"] = k == b.known.end() ? out::Json(nullptr) : placeJson(b, k->second);
  }
  for (mon::Object& o : s.objects) {
    if (!o.json.contains("members") || !o.json["members"].is_array()) continue;
    for (size_t i = 0; i < o.members.size() && i < o.json["members"].size(); ++i) {
      mon::Member& m = o.members[i];
      const mon::Object* disk = s.find(m.handle);
      m.slot = disk != nullptr ? disk->json.value("slot", out::Json(nullptr)) : out::Json(nullptr);
      m.lastSeen = disk != nullptr ? disk->json.value("last_seen", out::Json(nullptr)) : out::Json(nullptr);
      o.json["members"][i]["slot"] = m.slot;
      o.json["members"][i]["last_seen"] = m.lastSeen;
    }
  }
}

}  // namespace place
