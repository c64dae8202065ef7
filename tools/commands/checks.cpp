// The commands for monitors: check (graded exit status, or the monitoring-plugin line) and
// metrics (the Prometheus text exposition format, for a textfile collector).
#include <cstdio>
#include <cstdlib>
#include <map>

#include "alerts/channelHealth.h"
#include "commands.h"
#include "config/monitorConfig.h"
#include "console.h"
#include "monitor.h"
#include "progressRate.h"
#include "replacement.h"

namespace cmd {

namespace D = QuorRecord::Device;
using QuorRecord::readU32;

namespace {

// The plugin convention's codes for the same grades.
constexpr int kPluginOk = 0, kPluginWarning = 1, kPluginCritical = 2, kPluginUnknown = 3;

int exitOf(rec::Health h) {
  return h == rec::Health::Ok ? con::kExitOk : h == rec::Health::Warning ? con::kExitAttention : con::kExitCritical;
}

// "Stripe failed", "HD1T7A90215 SMART threshold exceeded", "RAID state unknown".
std::string problemText(const mon::Problem& p) {
  if (p.kind == "raid") return "RAID state unknown";
  if (p.kind == "controller") return "storage driver not answering";
  std::string name = p.name.empty() ? "handle " + std::to_string(p.handle) : p.name;
  bool stateSays = p.state != "online" && p.state != "unknown";
  return name + " " + (stateSays ? p.state : p.reason);
}

// `extra`: warnings beyond the objects' own health (alert channels, repairs nothing could make),
// each said by its reason; they make an OK line a WARNING and leave the counts as they are.
int nagios(const mon::Snapshot& s, const std::vector<mon::Problem>& extra) {
  std::vector<mon::Problem> list = mon::problems(s);
  std::map<std::string, unsigned> volumes;
  unsigned volumeCount = 0, missing = 0, smart = 0;
  for (const mon::Object& o : s.objects) {
    if (o.kind == QuorKind::Volume) {
      ++volumeCount;
      ++volumes[o.state];
    }
    if (rec::isDiskKind(o.kind) && o.state == "missing") ++missing;
    if (rec::isDiskKind(o.kind) && readU32(o.record.data(), D::deviceState) == QuorRecord::DeviceState::SmartAlarm) ++smart;
  }
  // Critical problems first, so that a cut summary still names the worst.
  std::string summary;
  for (rec::Health grade : {rec::Health::Critical, rec::Health::Warning})
    for (const mon::Problem& p : list)
      if (p.health == grade) summary += (summary.empty() ? "" : "; ") + problemText(p);
  for (const mon::Problem& p : extra) summary += (summary.empty() ? "" : "; ") + p.reason;
  // An unknown RAID state is critical, as check grades it; records that could not be read leave
  // the grade itself unknown.
  rec::Health h = s.health();
  if (!extra.empty() && h == rec::Health::Ok) h = rec::Health::Warning;
  bool unknown = s.stopped || !s.unreadable.empty();
  const char* word = unknown ? "UNKNOWN" : h == rec::Health::Ok ? "OK" : h == rec::Health::Warning ? "WARNING" : "CRITICAL";
  int code = unknown ? kPluginUnknown : h == rec::Health::Ok ? kPluginOk : h == rec::Health::Warning ? kPluginWarning : kPluginCritical;
  if (summary.empty()) summary = std::to_string(volumeCount) + (volumeCount == 1 ? " volume" : " volumes") + ", nothing degraded, failed or missing";
  // Counts of what was not read would read as zeros: then there is no performance data at all.
  char perfdata[192] = {};
  if (!unknown && !s.raidUnknown)
    std::snprintf(perfdata, sizeof perfdata, " | volumes=%u degraded=%u failed=%u rebuilding=%u migrating=%u missing_disks=%u smart_alarms=%u",
                  volumeCount, volumes["degraded"], volumes["failed"], volumes["rebuilding"], volumes["migrating"], missing, smart);
  std::printf("QUOR %s - %s%s\n", word, out::utf8(summary).c_str(), perfdata);
  std::fflush(stdout);
  return code;
}

// Label values: a backslash, a double quote and a line feed are escaped.
std::string label(const std::string& value) {
  std::string text;
  for (char c : out::utf8(value)) {
    if (c == '\\' || c == '"') text += '\\';
    if (c == '\n') {
      text += "\\n";
      continue;
    }
    text += c;
  }
  return text;
}

const std::vector<std::string>& statesOf(uint32_t kind) {
  static const std::vector<std::string> disk = {"online", "missing", "failed", "rebuilding", "spare", "unknown"};
  static const std::vector<std::string> volume = {"online", "degraded", "failed", "rebuilding", "migrating", "sync-pending", "unknown"};
  static const std::vector<std::string> array = {"online", "degraded", "rebuilding", "failed", "migrating", "unknown"};
  static const std::vector<std::string> port = {"connected", "empty"};
  static const std::vector<std::string> none;
  if (rec::isDiskKind(kind)) return disk;
  if (kind == QuorKind::Volume) return volume;
  if (kind == QuorKind::Array) return array;
  if (kind == QuorKind::Port) return port;
  return none;
}

// The monitor's alert channels that are failing (or cannot be known), as warnings.
std::vector<mon::Problem> channelProblems() {
  alert::ChannelReport r = alert::channelReport();
  std::vector<mon::Problem> list;
  if (!r.error.empty()) list.push_back({0, "monitor", "", "unknown", rec::Health::Warning, "the monitor's alert channels are unknown: " + r.error});
  for (const alert::ChannelState& c : r.channels)
    if (!c.up) list.push_back({0, "channel", c.name, "failing", rec::Health::Warning, "alert channel " + c.name + " failing: " + c.answer});
  return list;
}

// Whether check warns of a redundant volume that nothing could repair: the monitor's
// configuration says, as QUOR_MONITOR_CONFIG names it or at the system's path; on when there is
// none or it cannot be read.
bool replacementWarningOn() {
  std::string path = cfg::consoleConfigPath();
  cfg::Config config;
  std::string error;
  return !cfg::load(path, false, config, error) || config.replacementWarning;
}

// Each redundant volume that no spare or free disk could repair, as a warning: found before a
// member fails, not once the volume is degraded. Not judged while the RAID tables are unread.
std::vector<mon::Problem> replacementProblems(const mon::Snapshot& s, bool exactSizes) {
  std::vector<mon::Problem> list;
  if (s.stopped || s.raidUnknown || !replacementWarningOn()) return list;
  for (const mon::Object& o : s.objects) {
    uint64_t need = 0;
    if (repl::lacksReplacement(s, o, need))
      list.push_back({o.handle, "volume", o.name, o.state, rec::Health::Warning,
                      o.name + " has no spare or free disk to replace a member (needs at least " + out::size(need, exactSizes) + ")"});
  }
  return list;
}

void addProblems(out::Json& check, const std::vector<mon::Problem>& list) {
  for (const mon::Problem& p : list)
    check["problems"].push_back({{"handle", p.handle == 0 ? out::Json(nullptr) : out::Json(p.handle)}, {"kind", p.kind}, {"name", p.name.empty() ? out::Json(nullptr) : out::Json(p.name)},
                                 {"state", p.state}, {"health", rec::healthName(p.health)}, {"health_reason", p.reason}});
  if (!list.empty()) {
    check["ok"] = false;
    if (check["health"] == "ok") check["health"] = "warning";
  }
}

}  // namespace

out::Json checkJson(const mon::Snapshot& s) {
  std::vector<mon::Problem> list = mon::problems(s);
  out::Json problems = out::Json::array();
  for (const mon::Problem& p : list)
    problems.push_back({{"handle", p.handle == 0 ? out::Json(nullptr) : out::Json(p.handle)},
                        {"kind", p.kind},
                        {"name", p.name.empty() ? out::Json(nullptr) : out::Json(p.name)},
                        {"state", p.state},
                        {"health", rec::healthName(p.health)},
                        {"health_reason", p.reason}});
  return {{"ok", list.empty()}, {"health", rec::healthName(s.health())}, {"objects", s.objects.size()},
          {"raid_state", s.raidUnknown ? "unknown" : s.raidMode ? "known" : "no-raid"}, {"problems", problems}};
}

int check(Console& c, const std::string& format) {
  mon::Snapshot s = mon::read(c);
  if (s.result != Quor::Success) return c.failLibrary(s.result, "cannot enumerate the objects");
  // Warnings of what the objects' own health does not say.
  std::vector<mon::Problem> extra = channelProblems();
  std::vector<mon::Problem> repairs = replacementProblems(s, c.options.bytes);
  extra.insert(extra.end(), repairs.begin(), repairs.end());
  if (format == "nagios") return nagios(s, extra);
  if (s.stopped) return c.failLibrary(s.readResult, "the storage driver does not answer");
  std::vector<mon::Problem> list = mon::problems(s);
  list.insert(list.end(), extra.begin(), extra.end());
  int status = exitOf(extra.empty() || s.health() != rec::Health::Ok ? s.health() : rec::Health::Warning);
  if (!s.unreadable.empty()) status = con::exitForResult(s.readResult);
  if (c.options.json) {
    out::Json j = c.envelope(status, s.unreadable.empty() ? Quor::Success : s.readResult, true);
    j["check"] = checkJson(s);
    addProblems(j["check"], extra);
    if (!s.unreadable.empty()) j["unreadable"] = s.unreadable;
    std::printf("%s\n", out::dump(j, false).c_str());
    std::fflush(stdout);
    return status;
  }
  if (list.empty()) {
    std::printf("ok: %zu objects, nothing degraded, failed, missing or in SMART alarm\n", s.objects.size());
  } else {
    out::Table t({"KIND", "NAME", "STATE", "HEALTH", "REASON"});
    for (const mon::Problem& p : list) t.add({p.kind, p.name.empty() ? "-" : p.name, p.state, rec::healthName(p.health), p.reason});
    std::printf("%s", t.render().c_str());
  }
  std::fflush(stdout);
  return status;
}

namespace {

// The controller label: the PCI vendor and device, "unknown" before the system record was read.
std::string controllerLabel(const std::vector<uint8_t>& system) {
  if (system.size() < QuorRecord::System::pciDeviceId + 2) return "unknown";
  char controller[16];
  std::snprintf(controller, sizeof controller, "%04x:%04x", QuorRecord::readU16(system.data(), QuorRecord::System::pciVendorId),
                QuorRecord::readU16(system.data(), QuorRecord::System::pciDeviceId));
  return controller;
}

const char kUpHelp[] = "1 when the storage driver answered and every record was read";

}  // namespace

void metricsUnreachable(const std::vector<uint8_t>& system) {
  std::printf("# HELP quor_up %s\n# TYPE quor_up gauge\nquor_up{controller=\"%s\"} 0\n", kUpHelp, controllerLabel(system).c_str());
  std::fflush(stdout);
}

std::string metricsText(const mon::Snapshot& s, const std::vector<uint8_t>& system) {
  const std::string controller = controllerLabel(system);
  std::string text;
  auto family = [&text](const char* name, const char* help) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n";
  };
  auto sample = [&text, &controller](const char* name, const mon::Object* o, const std::string& extra, const std::string& value) {
    text += std::string(name) + "{controller=\"" + controller + "\"";
    if (o != nullptr) text += ",kind=\"" + std::string(rec::kindName(o->kind)) + "\",name=\"" + label(o->name) + "\"";
    text += extra + "} " + value + "\n";
  };
  auto number = [](double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%.4g", v);
    return std::string(b);
  };
  rec::Health worst = s.health();

  family("quor_up", kUpHelp);
  sample("quor_up", nullptr, "", s.stopped || !s.unreadable.empty() ? "0" : "1");
  family("quor_raid_state_known", "0 when the controller is in RAID mode but the RAID tables cannot be read");
  sample("quor_raid_state_known", nullptr, "", s.raidUnknown ? "0" : "1");
  family("quor_health", "the worst health of all objects: 0 ok, 1 warning, 2 critical");
  sample("quor_health", nullptr, "", std::to_string(static_cast<int>(worst)));
  family("quor_object_state", "1 for the state the object is in, 0 for the other states of its kind");
  for (const mon::Object& o : s.objects)
    for (const std::string& state : statesOf(o.kind)) sample("quor_object_state", &o, ",state=\"" + state + "\"", o.state == state ? "1" : "0");
  // An object whose state could not be read has no health to give: its series is left out.
  family("quor_object_health", "the object's health: 0 ok, 1 warning, 2 critical");
  for (const mon::Object& o : s.objects)
    if (o.health != rec::Health::Unknown) sample("quor_object_health", &o, "", std::to_string(static_cast<int>(o.health)));
  family("quor_volume_rebuild_progress_ratio", "progress of a running rebuild, 0 to 1 (0 when none runs)");
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::Volume && o.state != "unknown")
      sample("quor_volume_rebuild_progress_ratio", &o, "", o.state == "rebuilding" && o.progress >= 0 ? number(o.progress / 10000.0) : "0");
  family("quor_volume_migration_progress_ratio", "progress of a running migration, 0 to 1 (0 when none runs)");
  for (const mon::Object& o : s.objects)
    if (o.kind == QuorKind::Volume && o.state != "unknown")
      sample("quor_volume_migration_progress_ratio", &o, "", o.state == "migrating" && o.progress >= 0 ? number(o.progress / 10000.0) : "0");
  // Only while a rebuild runs and its rate is measured: a series that is absent is not known.
  family("quor_volume_rebuild_seconds_left", "the time a running rebuild still takes at its measured rate, in seconds");
  for (const mon::Object& o : s.objects) {
    rate::Estimate e = rate::estimateIn(o.json);
    if (o.kind == QuorKind::Volume && o.state == "rebuilding" && e.known()) sample("quor_volume_rebuild_seconds_left", &o, "", number(e.secondsLeft));
  }
  family("quor_volume_rebuild_rate_bytes", "the measured rate of a running rebuild, in bytes per second");
  for (const mon::Object& o : s.objects) {
    rate::Estimate e = rate::estimateIn(o.json);
    if (o.kind == QuorKind::Volume && o.state == "rebuilding" && e.known()) sample("quor_volume_rebuild_rate_bytes", &o, "", number(e.bytesPerSecond));
  }
  family("quor_disk_smart_alarm", "1 when the disk reports its SMART threshold exceeded");
  for (const mon::Object& o : s.objects)
    if (rec::isDiskKind(o.kind))
      sample("quor_disk_smart_alarm", &o, "", readU32(o.record.data(), D::deviceState) == QuorRecord::DeviceState::SmartAlarm ? "1" : "0");
  family("quor_capacity_bytes", "the size of a disk or volume in bytes");
  for (const mon::Object& o : s.objects) {
    uint64_t bytes = 0;
    if (rec::sizeOf(o.record.data(), bytes)) sample("quor_capacity_bytes", &o, "", std::to_string(bytes));
  }
  return text;
}

int metrics(Console& c) {
  mon::Snapshot s = mon::read(c);
  if (s.result != Quor::Success) {
    if (!c.options.json) metricsUnreachable(c.system());
    return c.failLibrary(s.result, "cannot enumerate the objects");
  }
  std::string text = metricsText(s, c.system()) + alert::channelMetrics(alert::channelReport());
  if (c.options.json) return c.finish({{"metrics", text}}, Quor::Success);
  std::printf("%s", text.c_str());
  std::fflush(stdout);
  return con::kExitOk;
}

}  // namespace cmd
