/*
 * Works on the JSON object list alone and keeps no state between calls. compareObjects matches two
 * lists by handle and turns their differences into events; actionsFor judges one object against
 * the whole list, and findAction looks up an entry in its result. metricsText writes the same list
 * as gauges. State decisions go through stateWord, so the percentage that may follow the word does
 * not affect them.
 */
#include "serveModel.h"

#include <cmath>
#include <cstdio>
#include <map>

namespace web {

namespace {

bool running(const std::string& word) { return word == "rebuilding" || word == "migrating"; }

// A missing or null percentage counts as 0, so objects that are not rebuilding can be compared and
// printed as well.
double progressOf(const out::Json& o) {
  auto it = o.find("progress_percent");
  return it != o.end() && it->is_number() ? it->get<double>() : 0.0;
}

out::Json event(const std::string& time, const char* kind, const out::Json& object, out::Json was) {
  return {{"time", time}, {"event", kind}, {"object", object}, {"was", was}};
}

// The map points into `list`, which must outlive it unchanged. If a handle occurs twice, the later
// object wins.
std::map<uint32_t, const out::Json*> byHandle(const out::Json& list) {
  std::map<uint32_t, const out::Json*> m;
  for (const out::Json& o : list) m[o["handle"].get<uint32_t>()] = &o;
  return m;
}

std::string usageOf(const out::Json& o) { return o.value("usage", std::string()); }

}  // namespace

// Without a space, find gives npos and substr keeps the whole text; an object without a state
// gives "".
std::string stateWord(const out::Json& object) {
  std::string s = object.value("state", std::string());
  return s.substr(0, s.find(' '));
}

// Removals come first, in the order of `before`, then the rest in the order of `after`. One object
// can give several events, but a new one gives just "added". Handle, name and health are read
// without a default, so listed objects must carry them.
out::Json compareObjects(const out::Json& before, const out::Json& after, const std::string& time) {
  out::Json events = out::Json::array();
  auto was = byHandle(before), now = byHandle(after);
  for (const out::Json& o : before)
    if (!now.count(o["handle"].get<uint32_t>())) events.push_back(event(time, "removed", o, out::Json::object()));
  for (const out::Json& o : after) {
    auto it = was.find(o["handle"].get<uint32_t>());
    if (it == was.end()) {
      events.push_back(event(time, "added", o, out::Json::object()));
      continue;
    }
    const out::Json& old = *it->second;
    if (old["name"] != o["name"]) events.push_back(event(time, "renamed", o, {{"name", old["name"]}}));
    std::string w0 = stateWord(old), w1 = stateWord(o);
    // Comparing words keeps "rebuilding 40.0 %" to "rebuilding 41.0 %" from being a state event;
    // the old full text still goes into `was`.
    if (w0 != w1) events.push_back(event(time, "state", o, {{"state", old["state"]}}));
    if (old["health"] != o["health"])
      events.push_back(event(time, "health", o, {{"health", old["health"]}, {"health_reason", old["health_reason"]}}));
    // Progress: when a rebuild or migration starts, at every tenth and when it ends.
    double p0 = progressOf(old), p1 = progressOf(o);
    bool started = running(w1) && !running(w0), finished = running(w0) && !running(w1);
    // From 39.9 to 40.1 the tenths go from 3 to 4 and an event is due; from 41 to 48 both are 4
    // and none is. A jump from 12 to 47 gives one event, not three.
    bool step = running(w0) && running(w1) && std::floor(p0 / 10) != std::floor(p1 / 10);
    // The new object must still carry progress_percent, even for the finish; the old value may be
    // absent and is then reported as null.
    if (o.contains("progress_percent") && (started || finished || step))
      events.push_back(event(time, "progress", o, {{"progress_percent", old.value("progress_percent", out::Json(nullptr))}}));
  }
  return events;
}

out::Json actionsFor(const out::Json& o, const out::Json& objects, bool readOnly) {
  out::Json list = out::Json::array();
  std::string kind = o.value("kind", std::string()), word = stateWord(o);
  // An empty reason is what enables an action. Read-only replaces whatever reason the caller
  // worked out, so it disables each entry without removing it.
  auto add = [&](const char* name, const char* label, std::string reason, const char* takes = nullptr) {
    if (readOnly) reason = "the server runs read-only";
    list.push_back({{"name", name}, {"label", label}, {"enabled", reason.empty()},
                    {"reason", reason.empty() ? out::Json(nullptr) : out::Json(reason)},
                    {"takes", takes ? out::Json(takes) : out::Json(nullptr)}});
  };
  if (kind == "volume") {
    // Looks through the whole list for one online disk that is pass-through or claimed. Objects
    // without a usage, read as "", never match.
    bool freeDisk = false;
    for (const out::Json& d : objects) {
      std::string u = usageOf(d);
      freeDisk = freeDisk || ((u == "pass-through" || u == "claimed") && stateWord(d) == "online");
    }
    // Blocks rename and delete; adding a disk stays possible during a rebuild or migration and
    // depends on freeDisk alone.
    std::string busy = word == "migrating" ? "wait until the migration ends" : word == "rebuilding" ? "wait until the rebuild ends" : "";
    add("rename", "Rename", busy, "name");
    add("use-disk", "Add a spare or replacement disk", freeDisk ? "" : "no disk outside an array is present", "disk");
    add("delete", "Delete", busy, "confirm");
  } else if (kind == "disk" || kind == "raid-disk") {
    std::string u = usageOf(o);
    std::string gone = word == "missing" ? "the disk is missing" : word == "failed" ? "the disk failed" : "";
    // A missing or failed disk gives that as the reason, ahead of anything its usage would say.
    auto reasonOr = [&](const std::string& r) { return gone.empty() ? r : gone; };
    add("claim", "Claim for RAID", reasonOr(u == "pass-through" ? "" : "only a pass-through disk can be claimed"));
    add("spare", "Make spare",
        reasonOr(u == "pass-through" || u == "claimed" ? "" : u == "spare" ? "the disk is a spare already" : "the disk belongs to an array"));
    add("pass-through", "Give back to the system",
        reasonOr(u == "claimed" || u == "spare" ? "" : u == "pass-through" ? "the disk is pass-through already" : "a member cannot leave its array"));
  }
  return list;
}

out::Json findAction(const out::Json& actions, const std::string& name) {
  for (const out::Json& a : actions)
    if (a["name"] == name) return a;
  return nullptr;
}

namespace {

// Escapes backslash, quote and newline, which would otherwise break a quoted Prometheus label
// value: a"b becomes a\"b.
std::string label(const std::string& v) {
  std::string s;
  for (char c : v) {
    if (c == '\\' || c == '"') s += '\\';
    if (c == '\n') {
      s += "\\n";
      continue;
    }
    s += c;
  }
  return s;
}

// Fifteen significant digits hide binary rounding noise, so 40 / 100.0 prints as 0.4; the longest
// result fits the buffer.
std::string number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

}  // namespace

std::string metricsText(const out::Json& system, const out::Json& objects) {
  char controller[16];
  std::snprintf(controller, sizeof controller, "%04X:%04X", system["pci"].value("vendor_id", 0u), system["pci"].value("device_id", 0u));
  struct Family {
    const char* name;
    const char* help;
  } families[] = {
      {"quor_object_health", "Health of each object: 0 ok, 1 warning, 2 critical."},
      {"quor_object_state", "1 for the state each object is in."},
      {"quor_progress_ratio", "Rebuild or migration progress of each volume, 0 to 1."},
      {"quor_smart_alarm", "1 when the disk's SMART threshold is exceeded."},
      {"quor_capacity_bytes", "Size of each disk and volume in bytes."},
  };
  std::string text;
  // Families are the outer loop because the exposition format wants a family's samples together
  // under its HELP and TYPE lines.
  for (const Family& f : families) {
    std::string n = f.name;
    text += "# HELP " + n + " " + f.help + "\n# TYPE " + n + " gauge\n";
    for (const out::Json& o : objects) {
      std::string labels = "controller=\"" + std::string(controller) + "\",kind=\"" + label(o.value("kind", std::string())) +
                           "\",name=\"" + label(o.value("name", std::string())) + "\"";
      std::string h = o.value("health", std::string());
      // Anything but "ok" or "warning", a missing health included, counts as critical.
      if (n == "quor_object_health") text += n + "{" + labels + "} " + (h == "ok" ? "0" : h == "warning" ? "1" : "2") + "\n";
      if (n == "quor_object_state") text += n + "{" + labels + ",state=\"" + label(stateWord(o)) + "\"} 1\n";
      // A volume with no progress still gets a sample, 0; other kinds get none.
      if (n == "quor_progress_ratio" && o["kind"] == "volume") text += n + "{" + labels + "} " + number(progressOf(o) / 100.0) + "\n";
      if (n == "quor_smart_alarm" && o.contains("smart_alarm"))
        text += n + "{" + labels + "} " + (o["smart_alarm"].get<bool>() ? "1" : "0") + "\n";
      // A size that is null gives no sample rather than a false 0.
      if (n == "quor_capacity_bytes" && o["size_bytes"].is_number()) text += n + "{" + labels + "} " + std::to_string(o["size_bytes"].get<uint64_t>()) + "\n";
    }
  }
  return text;
}

}  // namespace web
