/*
 * Turns successive snapshots of the storage into alerts, and alerts into JSON and mail-like text.
 * A tracker is first given one snapshot through start(), then pairs of snapshots through update(),
 * while remind() and channel() add reminders and alerts about the channels themselves. They share
 * m_active, which holds what is currently wrong under keys such as "object:<handle>", "raid",
 * "controller" and "channel:<name>": raise() puts an entry in, resolve() takes it out and reports
 * the end. Work in progress, such as a rebuild, is kept apart in m_runningSince and is never
 * reminded of.
 */
#include "alerts/alerts.h"

#include "history/history.h"
#include "quor.h"
#include "replacement.h"

namespace alert {

namespace D = QuorRecord::Device;
using QuorRecord::readU32;

namespace {

bool running(const std::string& state) { return state == "rebuilding" || state == "migrating"; }

// Health other than Critical or Warning becomes Info. grade() compares the results as integers, so
// it relies on cfg::Severity being declared in rising order.
cfg::Severity severityOf(rec::Health h) {
  return h == rec::Health::Critical ? cfg::Severity::Critical : h == rec::Health::Warning ? cfg::Severity::Warning : cfg::Severity::Info;
}

// The port is the second lowest byte of the device address: 0x0201 gives port 2. Objects that are
// not disks, and missing disks, get -1, which json() writes as null and text() leaves out.
int32_t portOf(const mon::Object& o) {
  if (!rec::isDiskKind(o.kind) || o.state == "missing") return -1;
  return static_cast<int32_t>((readU32(o.record.data(), D::deviceAddress) >> 8) & 0xFF);
}

std::string usageOf(const mon::Object& o) { return o.json.value("usage", std::string()); }

// "Mirror degraded: HD1T7A90215 missing", "HD1T7A90215 missing", "HD1T7A90215: SMART threshold exceeded".
std::string titleOf(const mon::Object& o) {
  // A disk can be online or connected and still be in trouble; its state would then read as good
  // news, so the reason takes its place.
  std::string title = o.state == "online" || o.state == "connected" ? o.name + ": " + o.reason : o.name + " " + o.state;
  std::string lost;
  for (const mon::Member& m : o.members)
    if (m.state == "missing" || m.state == "failed") lost += (lost.empty() ? "" : ", ") + m.name + " " + m.state;
  if (!lost.empty()) title += ": " + lost;
  return title;
}

// What replace would do for the volume `o` is, or the missing disk `o` is a member of: "" when
// it would refuse (replace's own judging, as show says it).
std::string replacementStep(const mon::Object& o, const mon::Snapshot& s) {
  if (o.kind == QuorKind::Volume) return repl::nextStepFor(false, s, o);
  // A disk doesn't know its volume, so the volumes are searched for a member with its handle. The
  // first one that yields a step wins; a volume without one doesn't end the search.
  for (const mon::Object& v : s.objects)
    for (const mon::Member& m : v.members)
      if (v.kind == QuorKind::Volume && m.handle == o.handle)
        if (std::string step = repl::nextStepFor(false, s, v); !step.empty()) return step;
  return std::string();
}

// The order of the cases matters. A failed volume comes first, because its data cannot be read
// without the missing member and replacement must not be suggested; then come missing disks,
// running work and SMART trouble, and the plain "show" hint is what remains.
std::string nextStepOf(const mon::Object& o, const mon::Snapshot& s) {
  std::string missing;
  // With several missing members the last one is the one named, since each match overwrites the
  // one before.
  for (const mon::Member& m : o.members)
    if (m.state == "missing") missing = m.name;
  if (o.state == "failed" && o.kind == QuorKind::Volume)
    return missing.empty() ? "the volume's data cannot be read; see quorctl show " + o.name
                           : "plug " + missing + " in again: without it the data of " + o.name + " cannot be read (quorctl show " + o.name + ")";
  // The missing member of a volume or array goes first, else the object itself if it is the one
  // missing. Empty means nothing is gone, and no replacement step is looked up.
  std::string gone = !missing.empty() ? missing : o.state == "missing" ? o.name : "";
  if (!gone.empty()) {
    std::string step = replacementStep(o, s);
    if (!step.empty()) return "plug " + gone + " in again, or replace it: " + step;
  }
  if (!missing.empty()) return "plug " + missing + " in again, or replace it with a disk at least as large (quorctl show " + o.name + ")";
  if (o.state == "missing") return "plug " + o.name + " in again, or replace it (quorctl show " + o.name + ")";
  if (running(o.state)) return "let the " + std::string(o.state == "rebuilding" ? "rebuild" : "migration") + " finish (quorctl watch " + o.name + ")";
  if (rec::isDiskKind(o.kind) && o.reason.find("SMART") != std::string::npos)
    return "copy the data of " + o.name + " elsewhere and replace the disk soon";
  return "quorctl show " + o.name;
}

// An array's trouble is its volumes' trouble: while a volume of the array says so, the array
// raises nothing of its own.
bool coveredByVolume(const mon::Object& o, const mon::Snapshot& s) {
  // Volumes point to their array through the handle in their own record, so the whole snapshot is
  // searched. An array whose volumes are all Ok is not covered and is graded for itself.
  if (o.kind != QuorKind::Array) return false;
  for (const mon::Object& v : s.objects)
    if (v.kind == QuorKind::Volume && readU32(v.record.data(), D::volumeArrayHandle) == o.handle && v.health != rec::Health::Ok)
      return true;
  return false;
}

}  // namespace

out::Json Alert::json() const {
  return {{"id", id},
          {"time", hist::isoOf(unixMs)},
          {"severity", cfg::severityName(severity)},
          {"event", event},
          {"object", {{"kind", kind}, {"name", name}, {"port", port < 0 ? out::Json(nullptr) : out::Json(port)}}},
          {"change", {{"before", before}, {"after", after}}},
          {"title", title},
          {"reason", reason},
          {"next", next},
          {"found_at_start", atStart}};
}

// Absent keys become empty strings or false. The "time" text is not read: strtoll stops at the
// dash of the id, so "1700000000000-3" gives 1700000000000.
Alert fromJson(const out::Json& j) {
  Alert a;
  a.id = j.value("id", "");
  a.event = j.value("event", "");
  cfg::severityOf(j.value("severity", "info"), a.severity);
  if (j.contains("object") && j["object"].is_object()) {
    a.kind = j["object"].value("kind", "");
    a.name = j["object"].value("name", "");
    a.port = j["object"]["port"].is_number() ? j["object"]["port"].get<int32_t>() : -1;
  }
  if (j.contains("change") && j["change"].is_object()) {
    a.before = j["change"].value("before", "");
    a.after = j["change"].value("after", "");
  }
  a.title = j.value("title", "");
  a.reason = j.value("reason", "");
  a.next = j.value("next", "");
  a.atStart = j.value("found_at_start", false);
  // The id starts with the time it was raised at.
  a.unixMs = std::strtoll(a.id.c_str(), nullptr, 10);
  return a;
}

std::string Alert::text() const {
  std::string body = title + "\n\n";
  body += "Severity: " + std::string(cfg::severityName(severity)) + (event == "resolved" ? " (resolved)" : event == "reminder" ? " (reminder)" : "") + "\n";
  body += "Object:   " + kind + " " + name + (port >= 0 ? " on Port " + std::to_string(port) : "") + "\n";
  // One side is enough for this line: an alert found at start has no earlier state and shows only
  // what follows the arrow.
  if (!before.empty() || !after.empty()) body += "Change:   " + before + " -> " + after + "\n";
  if (!reason.empty()) body += "Reason:   " + reason + "\n";
  if (!next.empty()) body += "Next:     " + next + "\n";
  body += "Time:     " + hist::isoOf(unixMs) + "\n";
  if (atStart) body += "\nFound when the monitor started.\n";
  body += "\nAlert " + id + "\n";
  return body;
}

// Gives the two largest units and cuts off the rest: 3725000 ms is 3725 s, which reads "1 h 2
// min", the last 5 s dropped.
std::string durationText(int64_t ms) {
  int64_t s = ms / 1000;
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  if (s < 86400) return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

// The sequence number keeps ids distinct when several alerts are made with the same nowMs, as
// happens within one update().
Alert Tracker::make(int64_t nowMs) {
  Alert a;
  a.unixMs = nowMs;
  a.id = std::to_string(nowMs) + "-" + std::to_string(++m_sequence);
  return a;
}

void Tracker::raise(const std::string& key, Alert a, std::vector<Alert>& out) {
  // The copy has to be stored before the move below empties the alert. An entry under the same key
  // is replaced, so after a worsening the durations count from the newer alert. The second value
  // starts the reminder clock at the time of raising.
  m_active[key] = {a, a.unixMs};
  out.push_back(std::move(a));
}

// Does nothing when the key has no active alert, so callers may call it on each good reading
// without checking first.
void Tracker::resolve(const std::string& key, const std::string& now, int64_t nowMs, std::vector<Alert>& out) {
  auto it = m_active.find(key);
  if (it == m_active.end()) return;
  // This refers into the map entry, so the entry may be erased only after the last use of it.
  const Alert& was = it->second.alert;
  Alert a = make(nowMs);
  a.severity = was.severity;  // reaches whoever the alert reached
  a.event = "resolved";
  a.kind = was.kind;
  a.name = was.name;
  a.port = was.port;
  a.before = was.after;
  a.after = now;
  a.title = "Resolved: " + was.title;
  a.reason = "back to " + now + " after " + durationText(nowMs - was.unixMs) + " (alert " + was.id + ")";
  a.next = "nothing to do";
  m_active.erase(it);
  out.push_back(std::move(a));
}

void Tracker::grade(const mon::Object& o, const mon::Object* was, const mon::Snapshot& s, bool atStart, int64_t nowMs,
                    std::vector<Alert>& out) {
  // The key uses the handle, not the name, so a renamed object keeps its alert.
  std::string key = "object:" + std::to_string(o.handle);
  auto active = m_active.find(key);
  if (o.health == rec::Health::Ok) {
    resolve(key, o.state, nowMs, out);
    return;
  }
  // Raised once; again only when it got worse.
  if (active != m_active.end() && static_cast<int>(severityOf(o.health)) <= static_cast<int>(active->second.alert.severity)) return;
  Alert a = make(nowMs);
  a.severity = severityOf(o.health);
  a.event = "raised";
  a.kind = rec::kindName(o.kind);
  a.name = o.name;
  a.port = portOf(o);
  // The earlier state comes from the previous snapshot; for an object that was not in it, from the
  // alert being replaced; with neither, it stays empty.
  a.before = was != nullptr ? was->state : active != m_active.end() ? active->second.alert.after : "";
  a.after = o.state;
  a.title = titleOf(o);
  a.reason = o.reason;
  a.next = nextStepOf(o, s);
  a.atStart = atStart;
  raise(key, std::move(a), out);
}

void Tracker::progress(const mon::Object& o, const mon::Object& was, int64_t nowMs, std::vector<Alert>& out) {
  if (o.kind == QuorKind::Volume) {
    bool wasRunning = running(was.state), isRunning = running(o.state);
    // Nothing to tell when no work ran before or after, or when the same work goes on. Going from
    // "rebuilding" straight to "migrating" passes and is reported as a start of the migration.
    if (wasRunning == isRunning && (!isRunning || was.state == o.state)) return;
    std::string what = (isRunning ? o.state : was.state) == "rebuilding" ? "rebuild" : "migration";
    Alert a = make(nowMs);
    a.kind = "volume";
    a.name = o.name;
    a.before = was.state;
    a.after = o.state;
    if (isRunning) {
      a.event = "started";
      a.title = "The " + what + " of " + o.name + " started";
      a.next = "let it finish (quorctl watch " + o.name + ")";
      m_runningSince[o.handle] = nowMs;
    } else {
      auto since = m_runningSince.find(o.handle);
      a.event = "finished";
      // Work that stops counts as finished only if the volume is online afterwards; a rebuild that
      // leaves it degraded reads "ended: degraded".
      a.title = "The " + what + " of " + o.name + (o.state == "online" ? " finished" : " ended: " + o.state);
      // A start time exists only if this tracker saw the work begin, hence the other wording
      // without one.
      a.reason = since != m_runningSince.end() ? "it took " + durationText(nowMs - since->second) : "it was running when the monitor started";
      if (since != m_runningSince.end()) m_runningSince.erase(since);
    }
    out.push_back(std::move(a));
    return;
  }
  if (rec::isDiskKind(o.kind) && usageOf(was) == "spare" && usageOf(o) != "spare" && usageOf(o) != "pass-through") {
    Alert a = make(nowMs);
    a.event = "spare";
    a.kind = rec::kindName(o.kind);
    a.name = o.name;
    a.port = portOf(o);
    a.before = "spare";
    a.after = usageOf(o);
    a.title = "Spare " + o.name + " taken into use";
    a.reason = "the array took its spare to replace a member";
    a.next = "mark another disk as spare";
    out.push_back(std::move(a));
  }
}

void Tracker::raidState(const mon::Snapshot& s, bool atStart, int64_t nowMs, std::vector<Alert>& out) {
  if (!s.raidUnknown) {
    resolve("raid", "known", nowMs, out);
    return;
  }
  // One alert covers the whole time the state is unknown; later readings stay silent until
  // resolve() has removed the entry.
  if (m_active.count("raid") != 0) return;
  Alert a = make(nowMs);
  a.severity = cfg::Severity::Critical;
  a.event = "raised";
  a.kind = "controller";
  a.name = "raid";
  a.before = atStart ? "" : "known";
  a.after = "unknown";
  a.title = "The RAID state is unknown";
  a.reason = "the controller is in RAID mode but the RAID driver's tables cannot be read";
  a.next = "check the RAID driver: quorctl status";
  a.atStart = atStart;
  raise("raid", std::move(a), out);
}

// The driver not answering: found so at start, or having stopped since the last reading.
void Tracker::driverDown(bool atStart, int64_t nowMs, std::vector<Alert>& out) {
  // Doesn't check for an active "controller" alert itself: update() does so before calling, or
  // each failed reading would raise another.
  Alert a = make(nowMs);
  a.severity = cfg::Severity::Critical;
  a.event = "raised";
  a.kind = "controller";
  a.name = "driver";
  if (!atStart) a.before = "answering";
  a.after = "not answering";
  a.title = atStart ? "The storage driver does not answer" : "The storage driver stopped answering";
  a.next = "check the storage driver: quorctl status";
  a.atStart = atStart;
  raise("controller", std::move(a), out);
}

std::vector<Alert> Tracker::start(const mon::Snapshot& s, int64_t nowMs) {
  std::vector<Alert> out;
  // Without an answer the snapshot can't be judged, so no object is graded; update() does that
  // once the driver answers.
  if (s.stopped || s.result != 0) {
    driverDown(true, nowMs, out);
    return out;
  }
  raidState(s, true, nowMs, out);
  for (const mon::Object& o : s.objects) {
    // Drops any start time for work already under way, so that progress() doesn't report a
    // duration it can't know.
    if (running(o.state)) m_runningSince.erase(o.handle);
    if (!coveredByVolume(o, s)) grade(o, nullptr, s, true, nowMs, out);
  }
  return out;
}

std::vector<Alert> Tracker::update(const mon::Snapshot& before, const mon::Snapshot& after, int64_t nowMs) {
  std::vector<Alert> out;
  bool down = after.stopped || after.result != 0;
  if (down) {
    if (m_active.count("controller") == 0) driverDown(false, nowMs, out);
    return out;  // the objects are not gone, only unseen
  }
  resolve("controller", "answering", nowMs, out);
  raidState(after, false, nowMs, out);
  for (const mon::Object& o : after.objects) {
    // Null for an object that has newly appeared: it has no progress to compare but is still
    // graded.
    const mon::Object* was = before.find(o.handle);
    if (was != nullptr) progress(o, *was, nowMs, out);
    if (!coveredByVolume(o, after)) grade(o, was, after, false, nowMs, out);
  }
  // Objects the RAID driver's tables held are unseen, not gone, while those cannot be read.
  if (after.raidUnknown) return out;
  // An object gone from a readable snapshot can't be graded any more, so its alert is closed here
  // as "removed"; otherwise it would be reminded of without end.
  for (const mon::Object& o : before.objects)
    if (after.find(o.handle) == nullptr) resolve("object:" + std::to_string(o.handle), "removed", nowMs, out);
  return out;
}

std::vector<Alert> Tracker::remind(int64_t nowMs) {
  std::vector<Alert> out;
  // An interval of zero or less turns reminders off.
  if (m_remindMs <= 0) return out;
  for (auto& entry : m_active) {
    Active& a = entry.second;
    // Each alert has its own clock, restarted at the reminder. With an interval of 3600000 ms, one
    // raised at 0 and looked at 3700000 ms later is due next at 7300000, not 7200000.
    if (nowMs - a.remindedMs < m_remindMs) continue;
    a.remindedMs = nowMs;
    Alert r = make(nowMs);
    std::string id = r.id;
    // The stored alert overwrites the whole of r, which is why the new id is saved before and put
    // back after. The stored one keeps its own id and time, so the duration below counts from when
    // it was raised.
    r = a.alert;
    r.id = id;
    r.unixMs = nowMs;
    r.event = "reminder";
    r.title = "Still: " + a.alert.title;
    r.reason = (a.alert.reason.empty() ? "" : a.alert.reason + "; ") + "unresolved for " + durationText(nowMs - a.alert.unixMs) +
               " (alert " + a.alert.id + ")";
    r.atStart = false;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Alert> Tracker::channel(const std::string& name, bool failing, const std::string& answer, int64_t nowMs) {
  std::vector<Alert> out;
  std::string key = "channel:" + name;
  if (!failing) {
    resolve(key, "delivering", nowMs, out);
    return out;
  }
  // Only the first failure of a stretch raises an alert, and its answer is the one kept; different
  // answers later on change nothing until the channel delivers again.
  if (m_active.count(key) != 0) return out;
  Alert a = make(nowMs);
  a.severity = cfg::Severity::Warning;
  a.event = "raised";
  a.kind = "channel";
  a.name = name;
  a.before = "delivering";
  a.after = "failing";
  a.title = "alert channel " + name + " failing: " + answer;
  a.reason = answer;
  a.next = "check the channel's settings and receiver, then: quorctl alert test " + name;
  raise(key, std::move(a), out);
  return out;
}

}  // namespace alert
