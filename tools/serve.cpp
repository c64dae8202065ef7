// quorctl serve: the controller in a browser. One thread (the caller's, which owns the library)
// reads the objects about once a second, publishes them as a snapshot with the events since the
// last one, and runs the queued changes one at a time; the HTTP library's threads only read the
// published snapshot and queue jobs, so no library call ever runs on them.
#define CPPHTTPLIB_THREAD_POOL_COUNT 8
// Both macros stand before the include because httplib.h takes its own defaults for whatever is
// not defined by then.
#define CPPHTTPLIB_LISTEN_BACKLOG 16
#include <httplib.h>

#include "serve.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "commands.h"
#include "console.h"
#include "monitor.h"
#include "net.h"
#include "serveGuard.h"
#include "serveModel.h"

namespace web {
// The page, built into the program (webAssets.cpp, made from web/ at build time).
struct Asset {
  // Compared with the fixed names the page handlers pass to asset(), and used as the file name
  // below a web root when one is given.
  const char* path;
  const char* contentType;
  const unsigned char* bytes;
  // The length goes with the bytes because asset() builds its answer from pointer and size, not
  // from a terminating zero.
  size_t size;
};
extern const Asset kAssets[];
extern const size_t kAssetCount;
}  // namespace web

namespace cmd {

namespace {

namespace D = QuorRecord::Device;
namespace L = QuorRecord::RaidLevel;
namespace R = QuorRecord::VolumeChange;
using Json = out::Json;
using Clock = std::chrono::steady_clock;
using QuorRecord::readU32;
using QuorRecord::writeU32;

// Also the exit status when no random bytes can be had for the token, or when the token file
// cannot be written.
constexpr int kExitListen = 6;
// With all four streams open, four threads are left for ordinary requests; a fifth stream is
// answered 503.
constexpr int kMaxStreams = 4;            // of the 8 HTTP threads, each stream holding one
constexpr size_t kMaxBody = 16 * 1024;    // the largest change request is a few hundred bytes
constexpr size_t kRecentEvents = 50;      // the page's event log
constexpr size_t kKeptMessages = 512;     // events a slow stream may still catch up on
// runJob drops the oldest jobs beyond this number, but stops at the first one still open, so the
// list can grow longer while an old job is followed.
constexpr size_t kKeptJobs = 50;
// Counted from the end of one read to the start of the next, so a slow library stretches the
// rhythm instead of piling up reads.
constexpr auto kReadInterval = std::chrono::milliseconds(1000);
constexpr auto kKeepAlive = std::chrono::seconds(15);

// Process-wide, not the console's: a signal handler may touch nothing but a lock-free atomic.
std::atomic<bool> g_interrupted{false};
// It sets the flag and nothing more; runUntilStopped looks at it on each turn and does the actual
// stopping on the library's thread.
extern "C" void onServeInterrupt(int) { g_interrupted = true; }

// Job times; the monitor's clock reads the C library's shared time buffers, so one thread at a time.
std::string isoTime() {
  // Often taken while the hub's lock is held (submit, takeJob, snapshotDocument). Nothing under
  // this lock may take the hub's, or the two orders could deadlock.
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  return mon::isoTime();
}

// The name is the one at the time of the request; a rename can overtake it, so jobs look up the
// object by its handle.
Json reference(const Json& o) { return {{"handle", o["handle"]}, {"name", o["name"]}}; }

// ---- The snapshot --------------------------------------------------------------------------

struct Published {
  // Starts at 1 and grows by one with each reading, whether or not anything changed.
  uint64_t generation = 0;
  Json system, levels;
  Json objects = Json::array();  // as list --json shows them
  // Filled from the same objects as the actions, so a handle found here has an entry there too;
  // getObject relies on that.
  std::map<uint32_t, Json> details;  // as show --json shows them
  Json check;
  // The keys are the handles in decimal, such as "12", since a JSON object takes only text as a
  // key.
  Json actions = Json::object();  // by handle (as text)
  std::string metrics;

  // The pointer leads into this snapshot, so a caller must hold its shared pointer for as long as
  // it uses the result. Null when no object has the handle.
  const Json* object(uint32_t handle) const {
    for (const Json& o : objects)
      if (o["handle"] == handle) return &o;
    return nullptr;
  }
};

// Asks the library about each level bit in turn. A level it does not support stays in the list
// with "supported" false and without limits. This runs once, before serving starts, and each
// snapshot reuses the answer.
Json readLevels() {
  Json list = Json::array();
  for (uint32_t b = 0; b < L::LevelBitCount; ++b) {
    std::vector<uint8_t> r(L::Size, 0);
    // The record states its own size before the library is asked to fill it.
    writeU32(r.data(), L::recordSize, L::Size);
    // The level's bit number travels by value in the pointer argument; it is not an address.
    uint32_t result = con::console().quor().getTable(Quor::RaidLevelTable, r.data(), con::handleValue(b));
    Json j = {{"level", rec::raidLevelId(b)}, {"level_name", rec::raidLevelName(b)}, {"level_bit", b},
              {"supported", result == Quor::Success}};
    if (result == Quor::Success) {
      uint32_t flags = readU32(r.data(), L::levelFlags), mask = readU32(r.data(), L::stripMask);
      Json strips = Json::array();
      // Bit k stands for a strip of 2^k KB: bit 6 gives 64 * 1024 = 65536 bytes. The product is
      // taken in 64 bits, because from bit 22 on it no longer fits in 32.
      for (uint32_t k = 0; k < 32; ++k)
        if (mask & (1u << k)) strips.push_back(uint64_t(1u << k) * 1024);
      Json f = Json::array();
      if (flags & QuorRecord::LevelFlag::EvenCount) f.push_back("even-members");
      if (flags & QuorRecord::LevelFlag::OddCount) f.push_back("odd-members");
      if (flags & QuorRecord::LevelFlag::SeveralStrips) f.push_back("strip-choice");
      j["min_disks"] = readU32(r.data(), L::minDisks);
      j["max_disks"] = readU32(r.data(), L::maxDisks);
      j["default_strip_bytes"] = uint64_t(readU32(r.data(), L::defaultStripKb)) * 1024;
      j["strip_bytes"] = strips;
      j["domains"] = readU32(r.data(), L::domains);
      j["flags"] = f;
    }
    list.push_back(j);
  }
  return list;
}

// The published form of one reading of the objects (the monitor's snapshot).
std::shared_ptr<Published> publish(const mon::Snapshot& s, const Json& system, const Json& levels, bool readOnly, uint64_t generation) {
  // Filled completely before anyone else can see it and handed out as const afterwards, so the
  // HTTP threads need the lock just to copy the pointer, not to read the contents.
  auto p = std::make_shared<Published>();
  p->generation = generation;
  p->system = system;
  p->levels = levels;
  for (const mon::Object& o : s.objects) {
    p->objects.push_back(o.json);
    p->details[o.handle] = cmd::objectJson(o, true);
  }
  p->check = cmd::checkJson(s);
  // The result of the reading as a whole comes first. If that is Success but the driver stopped
  // answering or some objects could not be read, the code of the failed read is used; otherwise 0,
  // and the check stands as computed.
  uint32_t failure = s.result != Quor::Success ? s.result : s.stopped || !s.unreadable.empty() ? s.readResult : 0u;
  if (failure != 0) {
    p->check["ok"] = false;
    p->check["error"] = {{"code", failure}, {"name", rec::errorName(failure)},
                         {"message", s.stopped ? "the storage driver does not answer" : "some objects could not be read"}};
  }
  // A second loop, because actionsFor is given the whole list of objects, which is complete only
  // after the first.
  for (const Json& o : p->objects) p->actions[std::to_string(o["handle"].get<uint32_t>())] = web::actionsFor(o, p->objects, readOnly);
  // The text is made here, on the library's thread, since it draws on the console's state;
  // getMetrics then just sends the finished string.
  p->metrics = cmd::metricsText(s, con::console().system());
  return p;
}

// ---- Jobs ----------------------------------------------------------------------------------

struct Job {
  // 0 until submit accepts the job; the numbers given out start at 1.
  uint64_t id = 0;
  std::string kind;  // create, modify, delete, action, sim
  Json request;
  Json target = nullptr;  // {"handle", "name"}
  bool change = true;     // a change of the storage (one at a time); sim commands are not
  // Goes from queued to running, then to done or failed. A job that follows a migration stays
  // running until followUp sees the end.
  std::string state = "queued";
  // The result holds a library code, so it stays null for failures the library did not report,
  // such as a confirmation that no longer fits or a refused simulator command.
  Json result = nullptr, corrections = nullptr, object = nullptr;
  std::string message;
  // Set when a dry run passed, so that "done" is not mistaken for a change that was made.
  bool checked = false;
  Json percent = nullptr, secondsLeft = nullptr;
  std::string created, started, ended;
  // A migration the job started, followed until it ends.
  uint32_t follow = 0;
  // Negative until followUp has seen a first progress value. That value and its time are the base
  // line from which the remaining time is worked out.
  double firstPercent = -1;
  Clock::time_point firstSeen;

  // submit refuses a new change while another change is open, and a followed migration counts as
  // open.
  bool open() const { return state == "queued" || state == "running"; }
  // The form clients see. The request and the fields used for following stay inside; times not
  // reached yet are null rather than empty text.
  Json json() const {
    return {{"id", id},           {"kind", kind},          {"target", target},         {"state", state},
            {"result", result},   {"message", message},    {"percent", percent},       {"seconds_left", secondsLeft},
            {"checked", checked}, {"corrections", corrections}, {"object", object},   {"created", created},
            {"started", started.empty() ? Json(nullptr) : Json(started)}, {"ended", ended.empty() ? Json(nullptr) : Json(ended)}};
  }
};

// What the two sides share, under one lock.
struct Hub {
  // Guards the members below once the HTTP threads run. The first snapshot and the two settings
  // are written without it, before the listener starts.
  std::mutex m;
  // Wakes the event streams. The library's thread does not wait on it; it looks at the queue on
  // each turn of its loop.
  std::condition_variable changed;
  // Replaced as a whole, never edited in place. A handler that copied the pointer keeps its
  // snapshot alive even after a newer one is published.
  std::shared_ptr<const Published> current;
  // The number of the newest message, also sent as its event id. The first message gets 1, so a
  // stream's starting value of 0 lies before all of them.
  uint64_t sequence = 0;
  std::deque<std::pair<uint64_t, std::string>> messages;  // framed object and job events
  std::deque<Json> recent;                                // the last object events
  // Ordered by id, so the first entry is the oldest; the trimming in runJob relies on it.
  std::map<uint64_t, Job> jobs;
  // Ids only. The jobs themselves stay in the map, where clients can see them while they wait.
  std::deque<uint64_t> queue;
  uint64_t nextJob = 1;
  // Counted up when a stream is accepted and down when httplib releases it.
  int streams = 0;
  bool stopping = false;
  bool readOnly = false, simControl = false;

  // Callers hold m.
  void add(const char* event, const Json& data) {
    ++sequence;
    // Framed once and kept as text, so each stream sends the same bytes without building the JSON
    // again.
    messages.emplace_back(sequence, web::sseMessage(event, sequence, out::dump(data, true)));
    while (messages.size() > kKeptMessages) messages.pop_front();
  }
  void jobChanged(const Job& job) { add("job", job.json()); }
  Json jobList() const {
    Json list = Json::array();
    for (const auto& j : jobs) list.push_back(j.second.json());
    return list;
  }
  // The objects, jobs and recent events are taken under one hold of the lock, so they match the
  // current sequence number. A stream that starts from this document can go on with the next
  // message without a gap or a repeat.
  Json snapshotDocument() const {
    Json recentList = Json::array();
    for (const Json& e : recent) recentList.push_back(e);
    return {{"generation", current->generation}, {"time", isoTime()},
            {"server", {{"read_only", readOnly}, {"sim_control", simControl}}},
            {"system", current->system}, {"objects", current->objects}, {"check", current->check},
            {"actions", current->actions}, {"jobs", jobList()}, {"recent_events", recentList}};
  }
};

// The volume a create or rename left with that name (0 when none).
uint32_t volumeNamed(const std::string& name) {
  // The handle is found by going through the library's current objects, because the published
  // snapshot is older than the change just made. Objects that cannot be read are passed over.
  std::vector<uint32_t> handles;
  con::enumerate(handles);
  for (uint32_t h : handles) {
    std::vector<uint8_t> r;
    if (con::readDevice(h, r) == Quor::Success && readU32(r.data(), D::objectKind) == QuorKind::Volume && rec::objectName(r.data()) == name)
      return h;
  }
  return 0;
}

// Reads the record afresh for the same reason as volumeNamed. Any one of the three signs is
// enough, and a volume that cannot be read counts as not migrating, so its job ends instead of
// waiting.
bool migrating(uint32_t handle) {
  std::vector<uint8_t> r;
  if (con::readDevice(handle, r) != Quor::Success) return false;
  uint32_t status = readU32(r.data(), D::volumeStatus);
  return status == 16 || status == 8 || readU32(r.data(), D::cfgMigrState) == QuorRecord::CfgState::Migr1;
}

// A disk named in a request: its handle number or any name the console accepts.
uint32_t resolveDisk(const Json& ref, uint32_t& handle, std::string& error) {
  // A number becomes its decimal text, so both forms take the console's one way of resolving
  // names. The value must have passed isDiskRef when the job was queued: get<std::string>() throws
  // on other types.
  std::string text = ref.is_number_unsigned() ? std::to_string(ref.get<uint32_t>()) : ref.get<std::string>();
  return con::resolve(text, QuorKind::RaidDisk | QuorKind::Disk, handle, error);
}

// For failures with a library code. Those without one set state and message themselves and leave
// the result null.
void fail(Job& job, uint32_t code, const std::string& message) {
  job.state = "failed";
  job.result = {{"code", code}, {"name", rec::errorName(code)}};
  job.message = message;
}

// Also ends a followed migration, hence the full percentage and the cleared remaining time.
void succeed(Job& job, const std::string& message) {
  job.state = "done";
  job.result = {{"code", 0}, {"name", "Success"}};
  job.message = message;
  job.percent = 100;
  job.secondsLeft = nullptr;
}

// The object as the library gives it now, or null when it cannot be read; the job's own outcome
// does not depend on it.
Json objectState(uint32_t handle) {
  std::vector<uint8_t> r;
  if (con::readDevice(handle, r) != Quor::Success) return nullptr;
  return rec::deviceJson(r.data(), con::nameOfHandle, false);
}

// After a create or modify: follow the migration it started, or end now.
void afterChange(Job& job, const std::string& name, const std::string& done) {
  // Looked up by name, which for a modify is the new name if it was renamed. Without a match the
  // job ends as done with a null object.
  uint32_t h = volumeNamed(name);
  job.object = h != 0 ? objectState(h) : Json(nullptr);
  if (h != 0) job.target = {{"handle", h}, {"name", name}};
  if (h != 0 && migrating(h)) {
    // From here the job stays running and execute returns. The later readings carry it on through
    // followUp, so the library's thread is free for dry runs and simulator commands meanwhile.
    job.follow = h;
    job.percent = 0;
    job.message = "migrating";
  } else {
    succeed(job, done);
  }
}

struct ActionCode {
  const char* name;
  uint32_t code;
};
// Names as they stand in the request path. "rename" and "delete" are missing because they run as a
// modify and as a delete job.
const ActionCode kActionCodes[] = {{"claim", 0x1006}, {"pass-through", 0x1001}, {"spare", 0x1003}, {"use-disk", 0x2001}};

// Gives 0 for a name not in the table. queueAction has already turned away names that the object's
// list of actions does not have.
uint32_t actionCode(const std::string& action) {
  uint32_t code = 0;
  for (const ActionCode& a : kActionCodes)
    if (action == a.name) code = a.code;
  return code;
}

// A create or modify as asked, a modify's gaps filled from the volume as it stands.
struct Change {
  // changeRecord puts a pointer to this list into the record, so it must not change or go away
  // before the library call returns.
  std::vector<uint32_t> disks;
  uint32_t first = 0;  // a create's starting disk (0 for none), or the volume modified
  std::string name;
  // The level's bit number, as rec::levelBitOf gives it, not the RAID number people write.
  int level = 0;
  // 0 where the request names none. The size is written into the record for a create alone.
  uint32_t strip = 0, sizeMb = 0;
  bool check = false;
};

// Success, or the code with the message saying what could not be found or read.
uint32_t readChange(const Job& job, bool create, Change& c, std::string& error) {
  // The request's shape was checked before the job was queued, so the conversions below meet the
  // types they expect; a new key needs its check in changeShapeError first.
  const Json& q = job.request;
  // A modify without "add" gives an empty list, so a plain rename adds no disks.
  for (const Json& d : q.value(create ? "disks" : "add", Json::array())) {
    uint32_t h = 0;
    // The first disk that cannot be resolved ends the reading, with the message resolve left;
    // nothing has been changed by then.
    if (uint32_t r = resolveDisk(d, h, error)) return r;
    c.disks.push_back(h);
  }
  if (create && q.contains("from") && !q["from"].is_null())
    if (uint32_t r = resolveDisk(q["from"], c.first, error)) return r;
  // Stays empty for a create. The lines below read from it only for a modify, or when "level" is
  // missing, which a create's shape check rules out.
  std::vector<uint8_t> old;
  if (!create) {
    c.first = job.target["handle"].get<uint32_t>();
    if (uint32_t r = con::readDevice(c.first, old)) {
      error = "cannot read the volume";
      return r;
    }
  }
  // The name left out is the volume's present one, read just now, so a rename done between request
  // and run is not undone.
  c.name = q.value("name", create ? std::string() : rec::objectName(old.data()));
  c.level = q.contains("level") ? rec::levelBitOf(q["level"].get<std::string>())
                                : static_cast<int>(readU32(old.data(), D::raidLevelCode));
  // A modify that keeps the level keeps the strip unless it names one.
  c.strip = q.value("strip_kb", 0u);
  // For a volume with a 64 KB strip, {"name": "Data"} leaves strip at 0 and the level equal, so 64
  // is filled in. If the level changes and no strip is named, the 0 goes to the library.
  if (!create && c.strip == 0 && static_cast<uint32_t>(c.level) == readU32(old.data(), D::raidLevelCode))
    c.strip = readU32(old.data(), D::stripSizeKb);
  c.sizeMb = q.value("size_mb", 0u);
  c.check = q.value("check", false);
  return Quor::Success;
}

// The record points at the change's disk list, so the change outlives the library call.
std::vector<uint8_t> changeRecord(const Change& c, bool create) {
  // The name was checked to be at most 16 characters when the job was queued.
  std::vector<uint8_t> record = rec::volumeChangeRecord(c.first, c.disks, c.name, c.strip, static_cast<uint32_t>(c.level));
  // A modify leaves the size field as the record was made, since "size_mb" is not among its keys.
  if (create) writeU32(record.data(), R::sizeMb, c.sizeMb);
  uint32_t checks = QuorRecord::ValidateBit::Name | QuorRecord::ValidateBit::Configuration | QuorRecord::ValidateBit::SyncStatus;
  // Without a name there is nothing for the name check to judge, so its bit is taken out of the
  // mask.
  if (c.name.empty()) checks &= ~QuorRecord::ValidateBit::Name;
  // A mask of 0 carries the change out; with the check bits set, runChange treats a success as a
  // passed dry run.
  writeU32(record.data(), R::validationMask, c.check ? checks : 0);
  return record;
}

// The simulator's return value is not a library code, so a refusal puts it in the message and
// leaves the result null. Without a simulator the value is -1.
void runSim(Job& job, con::SimControl sim) {
  int rc = sim != nullptr ? sim(job.request["command"].get<std::string>().c_str()) : -1;
  if (rc == 0) return succeed(job, "sent");
  job.state = "failed";
  job.message = "the simulator refused the command (" + std::to_string(rc) + ")";
}

void runChange(Job& job) {
  bool create = job.kind == "create";
  Change c;
  std::string error;
  if (uint32_t r = readChange(job, create, c, error)) return fail(job, r, error);
  // The record refers to the disk list inside c; both live until the end of this method, past the
  // library call.
  std::vector<uint8_t> record = changeRecord(c, create);
  // A create has no object to act on and passes null; a modify passes the volume's handle.
  uint32_t result = con::console().quor().applyAction(create ? nullptr : con::handleValue(c.first),
                                                      create ? QuorAction::VolumeCreate : QuorAction::VolumeModify, record.data());
  // The library writes back the strip and size it settled on.
  job.corrections = {{"strip_bytes", uint64_t(readU32(record.data(), R::stripSizeKb)) * 1024}};
  if (create) job.corrections["size_bytes"] = uint64_t(readU32(record.data(), R::sizeMb)) * out::kMiB;
  std::string what = (c.check ? "checking " : create ? "creating " : "changing ") + (c.name.empty() ? std::string("the volume") : c.name);
  // The corrections are stored before this test, so a refused change still shows the strip and
  // size found in the record.
  if (result != Quor::Success) return fail(job, result, what + " failed");
  // A dry run leaves here, before afterChange, which would look for a volume that was never made
  // or changed.
  if (c.check) {
    job.checked = true;
    return succeed(job, "check passed: nothing was created or changed");
  }
  afterChange(job, c.name, create ? "created" : "changed");
}

void runDelete(Job& job, uint32_t handle, const std::string& name) {
  // The name may have changed since the request was accepted: the confirmation is checked
  // again against the name the library gives now.
  if (!web::confirmationMatches(job.request.value("confirm", std::string()), name)) {
    // Set by hand rather than through fail, because the library was not asked and there is no code
    // to show.
    job.state = "failed";
    job.message = "not confirmed: the volume is now named " + name;
    return;
  }
  uint32_t result = con::console().quor().applyAction(con::handleValue(handle), QuorAction::VolumeDelete, nullptr);
  if (result != Quor::Success) return fail(job, result, "deleting " + name + " failed");
  succeed(job, "deleted " + name);
}

void runAction(Job& job, uint32_t handle, const std::string& name) {
  std::string action = job.request["action"].get<std::string>();
  // Stays null for the actions that need no second object; use-disk passes the disk's handle by
  // value in it.
  void* argument = nullptr;
  if (action == "use-disk") {
    uint32_t disk = 0;
    std::string error;
    if (uint32_t res = resolveDisk(job.request["disk"], disk, error)) return fail(job, res, error);
    argument = con::handleValue(disk);
  }
  uint32_t result = con::console().quor().applyAction(con::handleValue(handle), actionCode(action), argument);
  if (result != Quor::Success) return fail(job, result, action + " on " + name + " failed");
  // Read after the action, so the job shows the object as the action left it.
  job.object = objectState(handle);
  succeed(job, action + " done");
}

// Runs one job on the library's thread.
void execute(Job& job, con::SimControl sim) {
  // Simulator and create jobs have no target, so they must branch off before the target's handle
  // is read below.
  if (job.kind == "sim") return runSim(job, sim);
  if (job.kind == "create" || job.kind == "modify") return runChange(job);
  uint32_t handle = job.target["handle"].get<uint32_t>();
  std::vector<uint8_t> r;
  // Read now and not taken from the request, so that the delete's confirmation is compared with
  // the present name.
  if (uint32_t read = con::readDevice(handle, r)) return fail(job, read, "cannot read the object");
  if (job.kind == "delete") return runDelete(job, handle, rec::objectName(r.data()));
  // What is left is kind "action"; a new kind of job needs its own branch above this line.
  runAction(job, handle, rec::objectName(r.data()));
}

// A followed migration's progress, and its end, from the new snapshot.
bool followUp(Job& job, const Published& p) {
  // Returns true when clients should hear of the job again. Jobs that follow nothing drop out
  // here, so readAndPublish can simply pass all of them.
  if (job.follow == 0 || job.state != "running") return false;
  const Json* o = p.object(job.follow);
  std::string word = o != nullptr ? web::stateWord(*o) : "";
  // An object missing from the snapshot has the empty word and ends the job here too, which also
  // means that o is not null below this block.
  if (word != "migrating" && word != "rebuilding") {
    job.object = o != nullptr ? *o : Json(nullptr);
    job.follow = 0;
    succeed(job, o != nullptr ? "finished" : "the volume is gone");
    return true;
  }
  // A volume that does not report its progress counts as 0 percent, which leaves the remaining
  // time unknown.
  double percent = (*o)["progress_percent"].is_number() ? (*o)["progress_percent"].get<double>() : 0.0;
  Clock::time_point now = Clock::now();
  // The first reading sets the base line. It may well be above 0, so the rate is measured from
  // there and not from the start of the migration.
  if (job.firstPercent < 0) {
    job.firstPercent = percent;
    job.firstSeen = now;
  }
  double seconds = std::chrono::duration<double>(now - job.firstSeen).count();
  Json left = nullptr;
  // First seen at 10 percent, now at 30 after 60 seconds: (100 - 30) * 60 / (30 - 10) + 0.5 =
  // 210.5, cut to 210 seconds. The 0.5 rounds to the nearest second, and without progress the
  // value stays null instead of dividing by zero.
  if (percent > job.firstPercent && seconds > 0)
    left = static_cast<int64_t>((100.0 - percent) * seconds / (percent - job.firstPercent) + 0.5);
  // Compared before the new values are stored; a reading with the same figures sends no message to
  // the streams.
  bool moved = job.percent != Json(percent) || job.secondsLeft != left;
  job.percent = percent;
  job.secondsLeft = left;
  job.object = *o;
  return moved;
}

// ---- HTTP ----------------------------------------------------------------------------------

// The envelope of every answer, made once on the library's thread before the HTTP threads start:
// the console's own envelope gathers what was said on standard error, which is that thread's. It
// stays here rather than in the console: it is the web server's own, read by its HTTP threads
// without a lock because nothing writes it once they run.
Json g_envelope;

void reply(httplib::Response& res, int status, Json body, uint32_t code = 0, bool library = true) {
  // Works on a copy, because several HTTP threads read the shared envelope at the same time.
  Json j = g_envelope;
  j["quorctl"]["exit_status"] = code == 0 ? 0 : con::exitForResult(code);
  if (library) {
    j["result"] = {{"code", code}, {"name", rec::errorName(code)}};
  } else {
    // The answer did not come from the library, so code and name are null instead of claiming
    // success.
    j["result"] = {{"code", nullptr}, {"name", nullptr}};
  }
  // The body goes in last, so a key it shares with the envelope takes the body's value.
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  res.status = status;
  res.set_content(out::dump(j, false) + "\n", "application/json");
}

// For refusals the server itself decides on. The kind is a short word a client can test; the
// message is for people.
void refuse(httplib::Response& res, int status, const std::string& kind, const std::string& message) {
  reply(res, status, {{"error", {{"kind", kind}, {"message", out::utf8(message)}}}}, 0, false);
}

// For refusals expressed as a library result: the code goes into "result" and sets the exit
// status, and the kind is "library" throughout.
void refuseLibrary(httplib::Response& res, int status, uint32_t code, const std::string& message) {
  reply(res, status, {{"error", {{"kind", "library"}, {"message", message}}}}, code, true);
}

bool parseHandle(const std::string& text, uint32_t& handle) {
  // Nine digits reach at most 999999999, which fits in 32 bits, so stoul cannot overflow or throw.
  // The digit test also keeps out the signs and spaces stoul would accept.
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  handle = static_cast<uint32_t>(std::stoul(text));
  return true;
}

// A request body that must be one JSON object; false (answered 400) otherwise.
bool bodyObject(const httplib::Request& req, httplib::Response& res, Json& body) {
  // An empty body counts as {}. Parsing runs without exceptions, so bad text gives a discarded
  // value; valid JSON that is not an object, such as [1], is refused with it.
  body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refuse(res, 400, "usage", "the body must be one JSON object");
    return false;
  }
  return true;
}

// Negative numbers and fractions are not unsigned and fail here, as does an empty name.
bool isDiskRef(const Json& j) { return j.is_number_unsigned() || (j.is_string() && !j.get<std::string>().empty()); }

// The shape of a create or modify body; "" when it is well formed.
std::string changeShapeError(const Json& b, bool create) {
  static const char* const kCreateKeys[] = {"level", "disks", "size_mb", "strip_kb", "name", "from", "check"};
  static const char* const kModifyKeys[] = {"level", "add", "strip_kb", "name", "check"};
  // An unknown key is an error rather than ignored, so a misspelt "strip_kb" cannot quietly change
  // what is built. "size_mb" in a modify is refused the same way.
  for (auto it = b.begin(); it != b.end(); ++it) {
    bool known = false;
    for (const char* k : create ? std::vector<const char*>(std::begin(kCreateKeys), std::end(kCreateKeys))
                                : std::vector<const char*>(std::begin(kModifyKeys), std::end(kModifyKeys)))
      known = known || it.key() == k;
    if (!known) return "unknown key \"" + it.key() + "\"";
  }
  if (create && !b.contains("level")) return "\"level\" is required";
  // levelBitOf gives a negative number for a name it does not know; readChange uses its result
  // without testing again.
  if (b.contains("level") && (!b["level"].is_string() || rec::levelBitOf(b["level"].get<std::string>()) < 0)) return "no such RAID level";
  const char* list = create ? "disks" : "add";
  if (create && !b.contains(list)) return "\"disks\" is required";
  if (b.contains(list)) {
    // An empty list is refused for a create but accepted as a modify's "add", where it means no
    // new disks.
    if (!b[list].is_array() || (create && b[list].empty()) || b[list].size() > 8) return std::string("\"") + list + "\" is a list of 1 to 8 disks";
    for (const Json& d : b[list])
      if (!isDiskRef(d)) return "a disk is a handle or a name";
  }
  // null is accepted and means the same as leaving "from" out.
  if (b.contains("from") && !b["from"].is_null() && !isDiskRef(b["from"])) return "\"from\" is a disk's handle or name";
  // The upper bound keeps the value within the 32 bits into which readChange reads it.
  for (const char* k : {"size_mb", "strip_kb"})
    if (b.contains(k) && (!b[k].is_number_unsigned() || b[k].get<uint64_t>() > 0xFFFFFFFFull)) return std::string("\"") + k + "\" is a whole number";
  if (b.contains("name") && (!b["name"].is_string() || b["name"].get<std::string>().size() > 16)) return "\"name\" is a text of at most 16 characters";
  if (b.contains("check") && !b["check"].is_boolean()) return "\"check\" is true or false";
  return std::string();
}

// The HTTP side. Its handlers run on httplib's threads: they judge a request against one published
// snapshot and answer from it, or pass a job to submit for the library's thread to run. No handler
// may call the library.
class Server {
 public:
  // Both arguments are kept as references and must outlive the server and its threads.
  Server(Hub& hub, const cmd::ServeArgs& args) : m_hub(hub), m_args(args) {}
  httplib::Server& http() { return m_http; }
  // Called once the port is known and before the listener thread starts, so screen reads the site
  // without a lock.
  void setSite(const web::Site& site) { m_site = site; }
  void routes();

 private:
  using Handle = void (Server::*)(const httplib::Request&, httplib::Response&);
  struct Route {
    const char* method;
    const char* pattern;
    Handle handle;
  };
  static const Route kRoutes[];

  // The lock covers just the copy of the pointer. A handler that needs several parts calls this
  // once and keeps the result, so that all of them come from the same reading.
  std::shared_ptr<const Published> snapshot() {
    std::lock_guard<std::mutex> lock(m_hub.m);
    return m_hub.current;
  }
  void configure();
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res);
  void add(const Route& route);
  void submit(Job job, httplib::Response& res);
  void asset(const std::string& name, httplib::Response& res);
  void events(httplib::Response& res);
  // The snapshot's object when it is there and of one of the kinds; answers otherwise.
  const Json* target(const Published& p, const std::string& path, const char* kind, httplib::Response& res);

  void getIndex(const httplib::Request&, httplib::Response& res) { asset("index.html", res); }
  void getScript(const httplib::Request&, httplib::Response& res) { asset("app.js", res); }
  void getStyle(const httplib::Request&, httplib::Response& res) { asset("style.css", res); }
  // Answers the browser's own request for an icon with "no content", so it does not show up as an
  // error.
  void getIcon(const httplib::Request&, httplib::Response& res) { res.status = 204; }
  void getStatus(const httplib::Request&, httplib::Response& res);
  void getObjects(const httplib::Request&, httplib::Response& res);
  void getObject(const httplib::Request& req, httplib::Response& res);
  // The temporary pointer lives until the whole statement ends, which keeps the snapshot alive
  // while the reply is built.
  void getLevels(const httplib::Request&, httplib::Response& res) { reply(res, 200, {{"levels", snapshot()->levels}}); }
  void getCheck(const httplib::Request&, httplib::Response& res) { reply(res, 200, {{"check", snapshot()->check}}); }
  void getJobs(const httplib::Request&, httplib::Response& res);
  void getJob(const httplib::Request& req, httplib::Response& res);
  void getEvents(const httplib::Request&, httplib::Response& res) { events(res); }
  void getMetrics(const httplib::Request&, httplib::Response& res);
  void createVolume(const httplib::Request& req, httplib::Response& res);
  void modifyVolume(const httplib::Request& req, httplib::Response& res);
  // The DELETE route and the action "delete" have different patterns, so deleteVolume is given the
  // handle's text instead of finding it itself.
  void deleteRoute(const httplib::Request& req, httplib::Response& res) { deleteVolume(req, res, req.matches[1]); }
  void deleteVolume(const httplib::Request& req, httplib::Response& res, const std::string& handle);
  void queueAction(const httplib::Request& req, httplib::Response& res);
  // The job an object's action asks for; false (answered 400) when the body does not fit it.
  bool actionJob(const std::string& name, const Json& b, Job& job, httplib::Response& res);
  void simCommand(const httplib::Request& req, httplib::Response& res);

  Hub& m_hub;
  const cmd::ServeArgs& m_args;
  web::Site m_site;
  httplib::Server m_http;
};

// Within a method the first pattern that matches answers, so the order is kept.
const Server::Route Server::kRoutes[] = {
    {"GET", "/", &Server::getIndex},
    {"GET", "/app.js", &Server::getScript},
    {"GET", "/style.css", &Server::getStyle},
    {"GET", "/favicon.ico", &Server::getIcon},
    {"GET", "/api/status", &Server::getStatus},
    {"GET", "/api/objects", &Server::getObjects},
    {"GET", R"(/api/objects/([^/]+))", &Server::getObject},
    {"GET", "/api/levels", &Server::getLevels},
    {"GET", "/api/check", &Server::getCheck},
    {"GET", "/api/jobs", &Server::getJobs},
    {"GET", R"(/api/jobs/(\d{1,9}))", &Server::getJob},
    {"GET", "/api/events", &Server::getEvents},
    {"GET", "/metrics", &Server::getMetrics},
    {"POST", "/api/volumes", &Server::createVolume},
    {"PATCH", R"(/api/volumes/([^/]+))", &Server::modifyVolume},
    {"DELETE", R"(/api/volumes/([^/]+))", &Server::deleteRoute},
    {"POST", R"(/api/objects/([^/]+)/actions/([a-z-]{1,32}))", &Server::queueAction},
    {"POST", "/api/sim", &Server::simCommand},
};

void Server::submit(Job job, httplib::Response& res) {
  // Dry runs of a create and simulator commands have change false and go through even on a
  // read-only server.
  if (m_args.readOnly && job.change) return refuse(res, 403, "read-only", "the server runs read-only");
  // One hold of the lock covers the busy test and the insertion; otherwise two requests arriving
  // together could both find no open change.
  std::lock_guard<std::mutex> lock(m_hub.m);
  if (job.change)
    for (const auto& j : m_hub.jobs)
      if (j.second.change && j.second.open())
        return refuse(res, 409, "busy", "job " + std::to_string(j.first) + " (" + j.second.kind + ") has not ended yet");
  // Taken after the tests, so a refused request uses up no number.
  job.id = m_hub.nextJob++;
  job.created = isoTime();
  m_hub.jobs[job.id] = job;
  // The map entry is made first: takeJob looks up the queued id there and expects to find the job.
  m_hub.queue.push_back(job.id);
  m_hub.jobChanged(job);
  m_hub.changed.notify_all();
  res.set_header("Location", "/api/jobs/" + std::to_string(job.id));
  // 202 means accepted, not done; the client follows the job at the Location address or in the
  // event stream.
  reply(res, 202, {{"job", job.json()}});
}

void Server::asset(const std::string& name, httplib::Response& res) {
  for (size_t i = 0; i < web::kAssetCount; ++i) {
    const web::Asset& a = web::kAssets[i];
    // Names are matched against the built-in table first, so a web root can replace the contents
    // of these pages but cannot add others.
    if (name != a.path) continue;
    if (!m_args.webRoot.empty()) {
      // Read again for each request, so edited pages show on the next reload. The content type
      // still comes from the table.
      std::ifstream file(m_args.webRoot + "/" + a.path, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      if (!file) return refuse(res, 404, "not-found", std::string("no ") + a.path + " in the web root");
      return res.set_content(text.str(), a.contentType);
    }
    return res.set_content(std::string(reinterpret_cast<const char*>(a.bytes), a.size), a.contentType);
  }
  refuse(res, 404, "not-found", "no such page");
}

const Json* Server::target(const Published& p, const std::string& text, const char* kind, httplib::Response& res) {
  uint32_t h = 0;
  const Json* o = parseHandle(text, h) ? p.object(h) : nullptr;
  // A null kind accepts any object. The handle is tested first, since a missing object has no kind
  // to read.
  if (o == nullptr || (kind != nullptr && (*o)["kind"] != kind)) {
    refuseLibrary(res, 422, Quor::InvalidHandle, o == nullptr ? "no object with handle " + text : "object " + text + " is not a " + kind);
    return nullptr;
  }
  // The object belongs to the snapshot p, so the caller must keep p for as long as it uses the
  // pointer.
  return o;
}

void Server::events(httplib::Response& res) {
  {
    std::lock_guard<std::mutex> lock(m_hub.m);
    if (m_hub.streams >= kMaxStreams) return refuse(res, 503, "too-many-streams", "too many event streams are open");
    // The place is taken here and given back in the release handler at the end of this method;
    // each accepted stream must reach both.
    ++m_hub.streams;
  }
  // httplib calls the provider again and again for one stream. The position and the started flag
  // lie behind shared pointers, so they last from call to call and are the same for copies of the
  // lambda.
  auto last = std::make_shared<uint64_t>(0);
  auto started = std::make_shared<bool>(false);
  Hub& hub = m_hub;
  res.set_chunked_content_provider(
      "text/event-stream",
      [&hub, last, started](size_t, httplib::DataSink& sink) {
        // Put together under the lock but written after it is released, so a slow reader does not
        // hold up the other threads.
        std::string text;
        {
          std::unique_lock<std::mutex> lock(hub.m);
          bool snapshot = false;
          if (!*started) {
            *started = true;
            // The first call does not wait: it sends the retry time and a full snapshot, and later
            // calls send what follows.
            text = web::sseRetry(3000);
            snapshot = true;
          } else {
            // Waits in short slices so that a stream whose reader went away frees its thread
            // within a second or two, not only at the next keep-alive.
            Clock::time_point until = Clock::now() + kKeepAlive;
            bool more = false;
            for (;;) {
              // The condition is tested before any waiting, so messages added while the lock was
              // released below are picked up at once and not missed.
              more = hub.changed.wait_for(lock, std::chrono::seconds(1), [&] { return hub.stopping || hub.sequence > *last; });
              if (more || Clock::now() >= until) break;
              // Asking the connection whether its reader is still there needs nothing from the
              // hub, so the lock is let go for it.
              lock.unlock();
              bool alive = sink.is_writable();
              lock.lock();
              if (!alive) return false;
            }
            if (hub.stopping) {
              lock.unlock();
              // Ends the chunked answer in the regular way; returning false would break the
              // connection off instead.
              sink.done();
              return true;
            }
            if (!more) {
              text = web::sseKeepAlive();
            } else if (!hub.messages.empty() && hub.messages.front().first > *last + 1) {
              // With last at 100 and the oldest kept message at 102, number 101 is lost and a
              // snapshot is needed; with the oldest at 101 nothing is missing.
              snapshot = true;  // the stream fell behind what is kept: it starts again
            } else {
              // Sends all newer messages in one write, in order, so a stream that is a little
              // behind catches up in one step.
              for (const auto& m : hub.messages)
                if (m.first > *last) text += m.second;
            }
          }
          // Appended, not assigned, because the first call already holds the retry line. The event
          // carries the current sequence number, so sending goes on after it.
          if (snapshot) text += web::sseMessage("snapshot", hub.sequence, out::dump(hub.snapshotDocument(), true));
          *last = hub.sequence;
        }
        // A failed write returns false, which ends the stream and frees its place.
        return sink.write(text.data(), text.size());
      },
      [&hub](bool) {
        // httplib calls this when the stream is over, however it ended, so the count stays right
        // for readers that simply went away.
        std::lock_guard<std::mutex> lock(hub.m);
        --hub.streams;
      });
}

void Server::routes() {
  // Settings and the guard are in place before any route is added, and all of it happens before
  // the port is bound.
  configure();
  m_http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) { return screen(req, res); });
  for (const Route& r : kRoutes) add(r);
}

void Server::configure() {
  m_http.set_payload_max_length(kMaxBody);
  // An open connection holds a pool thread even while idle, so it is given up after five seconds
  // without a new request.
  m_http.set_keep_alive_timeout(5);
  // Setting this callback replaces httplib's own default options for the listening socket.
  m_http.set_socket_options([](socket_t s) { netos::exclusiveAddress(static_cast<uintptr_t>(s)); });
  // Added to the answers by httplib. The policy allows scripts and styles from this server's own
  // files alone, so anything written inline into the page would not run; that is why app.js and
  // style.css are separate.
  m_http.set_default_headers({
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
  });
}

// Every request passes the guard before any route sees it.
httplib::Server::HandlerResponse Server::screen(const httplib::Request& req, httplib::Response& res) {
  web::Request r{req.method, req.path, req.get_header_value("Host"), req.get_header_value("Origin"),
                 req.get_header_value("Content-Type"), req.get_header_value("X-Quor-Request"),
                 req.get_header_value("Authorization"), req.get_header_value("Cookie"), req.get_param_value("token")};
  web::Decision d = web::guard(m_site, r);
  // Unhandled tells httplib to go on to the routes; Handled ends the request with the answer set
  // here.
  if (d.verdict == web::Verdict::Pass) return httplib::Server::HandlerResponse::Unhandled;
  if (d.verdict == web::Verdict::Exchange) {
    // The token moves from the address into a cookie, and the browser is sent to the same path
    // without the query, so it does not stay in the address bar. HttpOnly keeps the page's script
    // from reading the cookie.
    res.status = 303;
    res.set_header("Set-Cookie", std::string(web::kCookieName) + "=" + m_site.token + "; HttpOnly; SameSite=Strict; Path=/");
    res.set_header("Location", req.path);
    return httplib::Server::HandlerResponse::Handled;
  }
  // Indexed by the verdict's number, so the order must follow web::Verdict and a new verdict needs
  // an entry here.
  static const char* const kKinds[] = {"", "", "bad-host", "unauthorized", "forbidden", "usage", "usage"};
  const char* kind = kKinds[static_cast<int>(d.verdict)];
  // API clients get the usual JSON envelope; other paths get plain text, since a person in a
  // browser is likely to read it.
  if (req.path.rfind("/api/", 0) == 0) {
    refuse(res, d.status, kind, d.message);
  } else {
    res.status = d.status;
    res.set_content(std::string("quorctl serve: ") + d.message + "\n", "text/plain; charset=utf-8");
  }
  return httplib::Server::HandlerResponse::Handled;
}

void Server::add(const Route& route) {
  // The handler keeps a copy of the method pointer and does not depend on the route entry.
  Handle handle = route.handle;
  httplib::Server::Handler handler = [this, handle](const httplib::Request& req, httplib::Response& res) { (this->*handle)(req, res); };
  std::string method = route.method;
  if (method == "GET") {
    m_http.Get(route.pattern, handler);
  } else if (method == "POST") {
    m_http.Post(route.pattern, handler);
  } else if (method == "PATCH") {
    m_http.Patch(route.pattern, handler);
  } else {
    // Whatever is not one of the three methods above is registered as DELETE, so a route with
    // another method needs a branch of its own.
    m_http.Delete(route.pattern, handler);
  }
}

void Server::getStatus(const httplib::Request&, httplib::Response& res) {
  auto p = snapshot();
  reply(res, 200, {{"system", p->system}, {"check", p->check}, {"generation", p->generation},
                   {"server", {{"read_only", m_args.readOnly}, {"sim_control", m_args.simControl}}}});
}

void Server::getObjects(const httplib::Request&, httplib::Response& res) {
  auto p = snapshot();
  reply(res, 200, {{"objects", p->objects}, {"actions", p->actions}, {"generation", p->generation}});
}

void Server::getObject(const httplib::Request& req, httplib::Response& res) {
  auto p = snapshot();
  uint32_t h = 0;
  // The length and digit test comes first; a handle that is malformed and one that is not in the
  // snapshot get the same answer.
  if (!parseHandle(req.matches[1], h) || !p->details.count(h))
    return refuseLibrary(res, 404, Quor::InvalidHandle, "no object with handle " + std::string(req.matches[1]));
  reply(res, 200, {{"object", p->details.at(h)}, {"actions", p->actions[std::to_string(h)]}});
}

void Server::getJobs(const httplib::Request&, httplib::Response& res) {
  // Unlike the snapshot, the jobs change in place, so the lock is held until the answer has been
  // built.
  std::lock_guard<std::mutex> lock(m_hub.m);
  reply(res, 200, {{"jobs", m_hub.jobList()}});
}

void Server::getJob(const httplib::Request& req, httplib::Response& res) {
  std::lock_guard<std::mutex> lock(m_hub.m);
  // The route's pattern lets through at most nine digits, so the conversion cannot fail. A job
  // that runJob has since dropped is answered like one that never existed.
  auto it = m_hub.jobs.find(std::stoull(req.matches[1]));
  if (it == m_hub.jobs.end()) return refuse(res, 404, "not-found", "no such job");
  reply(res, 200, {{"job", it->second.json()}});
}

void Server::getMetrics(const httplib::Request&, httplib::Response& res) {
  res.set_content(snapshot()->metrics, "text/plain; version=0.0.4; charset=utf-8");
}

void Server::createVolume(const httplib::Request& req, httplib::Response& res) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  std::string shape = changeShapeError(b, true);
  if (!shape.empty()) return refuse(res, 400, "usage", shape);
  Job job;
  job.kind = "create";
  job.request = b;
  job.change = !b.value("check", false);  // a dry run changes nothing and may run beside a migration
  // The job has no target yet; afterChange fills it in once the volume exists.
  submit(job, res);
}

void Server::modifyVolume(const httplib::Request& req, httplib::Response& res) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  auto p = snapshot();
  // On a miss target() has already written the answer, so the handler just returns.
  const Json* o = target(*p, req.matches[1], "volume", res);
  if (o == nullptr) return;
  std::string shape = changeShapeError(b, false);
  if (!shape.empty()) return refuse(res, 400, "usage", shape);
  Job job;
  job.kind = "modify";
  job.request = b;
  job.target = reference(*o);
  submit(job, res);
}

void Server::deleteVolume(const httplib::Request& req, httplib::Response& res, const std::string& handle) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  auto p = snapshot();
  const Json* o = target(*p, handle, "volume", res);
  if (o == nullptr) return;
  if (!b.contains("confirm") || !b["confirm"].is_string()) return refuse(res, 400, "usage", "say {\"confirm\": \"<the volume's name>\"}");
  // A first test against the name in the snapshot, for a quick answer; runDelete makes the one
  // that counts, against the library's present name.
  if (!web::confirmationMatches(b["confirm"].get<std::string>(), (*o)["name"].get<std::string>()))
    return refuse(res, 409, "not-confirmed", "the confirmation is not the volume's name");
  Json action = web::findAction(p->actions[std::to_string((*o)["handle"].get<uint32_t>())], "delete");
  // A delete that the snapshot marks as not possible is refused with the reason given there,
  // before a job is made.
  if (!action.is_null() && !action["enabled"].get<bool>()) return refuse(res, 409, "busy", action["reason"].get<std::string>());
  Job job;
  job.kind = "delete";
  // Nothing but the confirmation is kept from the body, because runDelete compares it again.
  job.request = {{"confirm", b["confirm"]}};
  job.target = reference(*o);
  submit(job, res);
}

void Server::queueAction(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.matches[2];
  // Goes first, so that a delete asked for as an action still has to carry the volume's name.
  if (name == "delete") return deleteVolume(req, res, req.matches[1]);
  Json b;
  if (!bodyObject(req, res, b)) return;
  auto p = snapshot();
  const Json* o = target(*p, req.matches[1], nullptr, res);
  if (o == nullptr) return;
  Json action = web::findAction(p->actions[std::to_string((*o)["handle"].get<uint32_t>())], name);
  if (action.is_null()) return refuse(res, 404, "not-found", "a " + (*o)["kind"].get<std::string>() + " has no action " + name);
  // On a read-only server this test is skipped, so that submit gives the true reason, 403
  // read-only, instead of calling the object busy.
  if (!m_args.readOnly && !action["enabled"].get<bool>()) return refuse(res, 409, "busy", action["reason"].get<std::string>());
  Job job;
  job.target = reference(*o);
  if (!actionJob(name, b, job, res)) return;
  submit(job, res);
}

// A rename is a modify of the name alone; the other actions run as themselves.
bool Server::actionJob(const std::string& name, const Json& b, Job& job, httplib::Response& res) {
  if (name == "rename") {
    // Only the name is handed to the shape check, so a rename has the same limits as a modify that
    // names one.
    if (!b.contains("name") || !changeShapeError({{"name", b["name"]}}, false).empty()) {
      refuse(res, 400, "usage", "say {\"name\": \"<new name>\"} (at most 16 characters)");
      return false;
    }
    // From here it is an ordinary modify: readChange fills in the level and strip the volume has
    // now.
    job.kind = "modify";
    job.request = {{"name", b["name"]}};
    return true;
  }
  if (name == "use-disk" && (!b.contains("disk") || !isDiskRef(b["disk"]))) {
    refuse(res, 400, "usage", "say {\"disk\": <handle>}");
    return false;
  }
  job.kind = "action";
  job.request = {{"action", name}};
  // Its shape was tested above, which resolveDisk depends on when the job runs.
  if (name == "use-disk") job.request["disk"] = b["disk"];
  return true;
}

void Server::simCommand(const httplib::Request& req, httplib::Response& res) {
  if (!m_args.simControl) return refuse(res, 403, "forbidden", "simulator control is off (start with --allow-sim-control)");
  Json b;
  if (!bodyObject(req, res, b)) return;
  if (!b.contains("command") || !b["command"].is_string() || b["command"].get<std::string>().empty() ||
      b["command"].get<std::string>().size() > 4096)
    return refuse(res, 400, "usage", "say {\"command\": \"<a simulator control command>\"}");
  Job job;
  job.kind = "sim";
  // Not counted as a change, so it can run while a migration is followed, for instance to make the
  // simulated hardware do something during it.
  job.change = false;
  job.request = {{"command", b["command"]}};
  submit(job, res);
}

// What each read of the objects compares against and publishes with.
struct Reading {
  // A reference to the record serve was given; the caller's vector must last as long as the loop
  // runs.
  const std::vector<uint8_t>& systemRecord;
  Json system, levels;
  bool readOnly;
  // The base for the next comparison; each reading replaces it, so an event is reported once.
  mon::Snapshot previous;
  uint64_t generation;
};

// The first snapshot is published before the server listens, so no request finds none.
Reading firstReading(Hub& hub, const ServeArgs& args, const std::vector<uint8_t>& systemRecord) {
  // The system's description and the levels are read once here and repeated in later snapshots
  // without asking again.
  Json system = rec::systemJson(systemRecord.data());
  Json levels = readLevels();
  Reading reading{systemRecord, std::move(system), std::move(levels), args.readOnly, mon::read(systemRecord), 1};
  // Written without the lock, as no other thread exists yet.
  hub.current = publish(reading.previous, reading.system, reading.levels, reading.readOnly, reading.generation);
  return reading;
}

// The port bound (the one chosen when asked for 0), or -1.
int bindPort(Server& server, const ServeArgs& args) {
  // Binding is separate from listening, so the chosen port is known for the site and the printed
  // address before the first request is taken.
  if (args.port == 0) return server.http().bind_to_any_port(args.bind);
  return server.http().bind_to_port(args.bind, args.port) ? args.port : -1;
}

std::string hostPart(const ServeArgs& args) { return args.bind == "::1" ? "[::1]" : args.bind; }

// The address to open, with its token.
void announce(const ServeArgs& args, int port, const std::string& token) {
  std::string url = "http://" + hostPart(args) + ":" + std::to_string(port) + "/?token=" + token;
  if (con::console().options.json) {
    Json j = con::envelope(0, 0, true);
    j["serve"] = {{"url", url}, {"address", args.bind}, {"port", port}, {"read_only", args.readOnly}, {"sim_control", args.simControl},
                  {"token_file", args.tokenFile.empty() ? Json(nullptr) : Json(args.tokenFile)}};
    std::printf("%s\n", out::dump(j, true).c_str());
  } else {
    std::printf("quorctl serve: %s\n", url.c_str());
  }
  // Output to a pipe is buffered, and the server keeps running after this, so without the flush a
  // waiting reader would not see the address.
  std::fflush(stdout);
}

// The next queued job, marked running; false when none waits.
bool takeJob(Hub& hub, Job& job) {
  std::lock_guard<std::mutex> lock(hub.m);
  if (hub.queue.empty()) return false;
  // The entry is sure to be there: submit stores the job before its id, and the trimming in runJob
  // spares open jobs.
  Job& queued = hub.jobs[hub.queue.front()];
  hub.queue.pop_front();
  queued.state = "running";
  queued.started = isoTime();
  hub.jobChanged(queued);
  hub.changed.notify_all();
  // The caller works on a copy, so a long library call runs without the lock while clients see the
  // stored job as running.
  job = queued;
  return true;
}

// Reads the objects again and publishes them with what changed since the last read; the jobs
// following a migration learn its progress from the same snapshot.
void readAndPublish(Hub& hub, Reading& reading) {
  // Reading, comparing and publishing happen before the lock is taken; only the exchange and the
  // messages need it, so slow library calls do not block the HTTP threads.
  mon::Snapshot now = mon::read(reading.systemRecord);
  std::vector<mon::Event> events = mon::compare(reading.previous, now);
  reading.previous = now;
  auto next = publish(now, reading.system, reading.levels, reading.readOnly, ++reading.generation);
  // One time for all events of this reading, since they were found together.
  std::string time = isoTime();
  std::lock_guard<std::mutex> lock(hub.m);
  // The new snapshot and its events go in under the same lock, so a stream never gets an event
  // whose snapshot is not there yet.
  hub.current = next;
  for (const mon::Event& e : events) {
    Json j = mon::eventJson(e, time);
    hub.add("object", j);
    hub.recent.push_back(j);
    while (hub.recent.size() > kRecentEvents) hub.recent.pop_front();
  }
  for (auto& j : hub.jobs)
    if (followUp(j.second, *next)) {
      // followUp also returns true for mere progress, so the end time is set only when the job is
      // really over.
      if (!j.second.open()) j.second.ended = isoTime();
      hub.jobChanged(j.second);
    }
  hub.changed.notify_all();
}

// The objects are read again before the job's end is shown: a client that acts on what the job
// made (or renamed) as soon as it sees the job done finds it in the snapshot.
void runJob(Hub& hub, Job& job, con::SimControl sim, Reading& reading) {
  execute(job, sim);
  // A job that now follows a migration is still open and gets its end time later, in
  // readAndPublish.
  if (!job.open()) job.ended = isoTime();
  readAndPublish(hub, reading);
  std::lock_guard<std::mutex> lock(hub.m);
  // The copy goes back after the new reading. Until then the stored job has nothing to follow, so
  // followUp first sees a migration at the next reading.
  hub.jobs[job.id] = job;
  hub.jobChanged(job);
  while (hub.jobs.size() > kKeptJobs && !hub.jobs.begin()->second.open()) hub.jobs.erase(hub.jobs.begin());
  hub.changed.notify_all();
}

// Until interrupted or the time given is up. One queued job at a time: a change whose migration
// is still followed keeps further changes out (they are refused as busy), not dry runs or
// simulator commands.
void runUntilStopped(Hub& hub, Reading& reading, const ServeArgs& args, con::SimControl sim) {
  Clock::time_point start = Clock::now(), nextRead = start + kReadInterval;
  // A negative number of seconds means no time limit; the loop tests for that before it looks at
  // the deadline.
  auto deadline = start + std::chrono::milliseconds(static_cast<int64_t>(args.seconds * 1000));
  while (!g_interrupted && (args.seconds < 0 || Clock::now() < deadline)) {
    Job job;
    bool run = takeJob(hub, job);
    if (run) {
      runJob(hub, job, sim, reading);
      // runJob has just read the objects, so the next regular reading is a full interval away.
      nextRead = Clock::now() + kReadInterval;
    } else if (Clock::now() >= nextRead) {
      readAndPublish(hub, reading);
      nextRead = Clock::now() + kReadInterval;
    }
    // No pause after a job, so the next queued one is taken straight away; otherwise the loop
    // rests briefly, which bounds how long a new job or an interrupt waits.
    procos::pumpMessages(run ? 0 : 50);
  }
}

// Open event streams end before the server stops, so none holds a thread it waits for.
void stopServing(Hub& hub, Server& server, std::thread& listener) {
  {
    // The lock must be released before the join below, because the streams need it to notice the
    // stop and end.
    std::lock_guard<std::mutex> lock(hub.m);
    hub.stopping = true;
    hub.changed.notify_all();
  }
  server.http().stop();
  // When this returns no HTTP thread is left, and serve may let go of the hub and the server they
  // were using.
  listener.join();
}

}  // namespace

int serve(const ServeArgs& args, const std::vector<uint8_t>& systemRecord) {
  auto usage = [](const std::string& m) { return con::failConsole(con::kExitUsage, "usage", m + "; try 'quorctl help serve'"); };
  // The test is on the exact text, so other spellings such as "localhost" are refused as well.
  if (args.bind != "127.0.0.1" && args.bind != "::1") return usage("--bind takes 127.0.0.1 or ::1: addresses other than loopback are refused");
  if (args.port < 0 || args.port > 65535) return usage("--port takes 0 to 65535");

  // Sixteen random bytes, written as 32 hexadecimal digits, make a new token for each run.
  uint8_t secret[16];
  if (!netos::randomBytes(secret, sizeof secret)) return con::failConsole(kExitListen, "serve", "the system's random source gave no bytes");
  std::string token = web::hexText(secret, sizeof secret);
  // Looked up at the start, so a missing simulator is reported now and not by the first command.
  con::SimControl sim = args.simControl ? con::simulatorControl() : nullptr;
  if (args.simControl && sim == nullptr) return con::failConsole(con::kExitSimulator, "simulator", "--allow-sim-control needs the driver simulator beside the library");

  // Declared before the server, which holds a reference to it, and so destroyed after it.
  Hub hub;
  hub.readOnly = args.readOnly;
  hub.simControl = args.simControl;
  Reading reading = firstReading(hub, args, systemRecord);
  // Made before the listener thread starts; from then on it must not be written.
  g_envelope = con::envelope(0, 0, true);
  Server server(hub, args);
  server.routes();
  int port = bindPort(server, args);
  if (port <= 0)
    return con::failConsole(kExitListen, "serve", "cannot listen on " + hostPart(args) + ":" + std::to_string(args.port) + " (is another server on that port?)");
  // The guard's site needs the port really bound, which differs from the one asked for when that
  // was 0.
  server.setSite(web::siteFor(args.bind, static_cast<uint16_t>(port), token));
  // Written before the address is announced, so a script that waits for the announcement finds the
  // token file complete.
  if (!args.tokenFile.empty() && !netos::writePrivateFile(args.tokenFile, token + "\n"))
    return con::failConsole(kExitListen, "serve", "cannot write the token file " + args.tokenFile);
  announce(args, port, token);

  std::signal(SIGINT, onServeInterrupt);
  std::signal(SIGTERM, onServeInterrupt);
  // httplib gets a thread of its own because listening blocks, while this thread owns the library
  // and has to run the loop below.
  std::thread listener([&server] { server.http().listen_after_bind(); });
  runUntilStopped(hub, reading, args, sim);
  stopServing(hub, server, listener);
  // Reached both after an interrupt and when the time is up; either is a normal end.
  return con::kExitOk;
}

}  // namespace cmd
