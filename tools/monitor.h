// The console's picture of the storage at one moment (every object as `list --json` shows it,
// with the member disks of each volume and array and a health grade for each object and for the
// whole), and the comparison of two such pictures into per-object events. `watch`, `check`,
// `metrics` and `serve` all read through here, so they agree on what is wrong and on what changed.
//
// Not thread-safe: read() goes through the console's one library object and its name table; call
// it from one thread at a time. A Snapshot itself is a plain value and may be handed to others.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"
#include "records.h"

namespace con {
class Console;
}

namespace mon {

// A member disk of a volume or an array.
struct Member {
  uint32_t handle = 0;
  std::string name;
  int32_t port = -1;  // the HBA port number; -1 for a missing disk, which sits on no port
  std::string role;   // "member", "spare", "sync-source", "sync-target"
  std::string state;  // "online", "missing", "failed", "rebuilding", "spare"
  out::Json slot;      // the bay's name of its port, or null
  out::Json lastSeen;  // where a member on no port was last seen, or null
};

struct Object {
  uint32_t handle = 0;
  uint32_t kind = 0;  // QuorKind
  std::string name;
  std::string state;  // one word of the fixed set (rec::Condition::word)
  rec::Health health = rec::Health::Ok;
  std::string reason;       // why the health is not ok, "" when it is
  int32_t progress = -1;    // rebuild or migration progress in 1/10000, -1 when none runs
  std::vector<Member> members;  // volumes and arrays
  std::vector<uint8_t> record;  // the library's device record
  out::Json json;               // the object exactly as `list --json` shows it
};

struct Snapshot {
  uint32_t result = 0;              // of the enumeration; nothing else holds when it failed
  std::vector<Object> objects;      // in the library's order
  std::vector<uint32_t> unreadable; // enumerated objects whose record could not be read
  uint32_t readResult = 0;          // the first such failure
  bool stopped = false;             // the driver stopped answering: not even the ports are there
  bool raidMode = false;
  // The controller is in RAID mode, but devices that its ports hold have no records: the RAID
  // driver's tables could not be read, so nothing about arrays and volumes is known.
  bool raidUnknown = false;

  const Object* find(uint32_t handle) const;
  // The worst grade of any object; critical when the RAID state is unknown or the driver stopped.
  rec::Health health() const;
};

// Reads every object through the console's library object.
Snapshot read(con::Console& c);
// The same for a reader that keeps its last snapshot: false when every record read (and every
// failure) is what `last` was built from, so `last` holds as it is and `next` is left alone;
// otherwise true with the new snapshot in `next`. Saves building the pictures of an idle controller.
bool readIfChanged(con::Console& c, const Snapshot& last, Snapshot& next);
// The same from records already read (the enumeration's outcome aside): the members, the device
// behind each port, the grades that depend on other objects and the JSON of each object.
Snapshot build(std::vector<std::vector<uint8_t>> records, const std::vector<uint8_t>& system);

// One problem `check` reports: an object (or the RAID state as a whole, handle 0) that is not ok.
struct Problem {
  uint32_t handle = 0;
  std::string kind, name, state;
  rec::Health health = rec::Health::Warning;
  std::string reason;
};
std::vector<Problem> problems(const Snapshot& s);

// What changed of one object between two snapshots.
struct Event {
  std::string event;  // "added", "removed", "state", "health", "progress", "renamed", "usage" (disks)
  out::Json object;   // the object as it is now (as it was last seen for "removed")
  out::Json was;      // the keys that changed, with their old values ({} for added and removed)
  std::string text;   // for people: "state online -> degraded", "progress 40 % (rebuild)" ...
};
// Objects are the same object when their handle is. Progress is reported when a rebuild or a
// migration starts, at every 10 % it passes and when it ends.
std::vector<Event> compare(const Snapshot& before, const Snapshot& after);

// The local time as ISO 8601 with its offset ("2026-12-26T03:04:05+01:00"), and as people read
// it on a line ("03:04:05").
std::string isoTime();
std::string clockTime();
// {"time", "event", "object", "was"}: one line of `watch --json`.
out::Json eventJson(const Event& e, const std::string& time);
// "03:04:05  volume Mirror  state online -> degraded"
std::string eventText(const Event& e, const std::string& clock);

}  // namespace mon
