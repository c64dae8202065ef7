/*
 * Answers the console's HTTP requests from the hub's published snapshot and turns changes into
 * jobs for the hub to run. A request goes through screen first; when that returns false, the
 * handler named for it in routes runs. Reads take one snapshot and pass parts of it to reply.
 * Changes check the body's shape, find the object in the snapshot, test the confirmation or the
 * action's availability where one is needed, and end in submit, which answers 202 with the queued
 * job. Helpers that return false or null have already written the answer, so their callers just
 * return.
 */
#include "handlers.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include "../console.h"
#include "../records.h"
#include "model.h"

namespace web {

namespace {

using Json = out::Json;

// Copies the handle and name out of the snapshot, so a queued job's target does not depend on the
// view staying alive.
Json reference(const Json& o) { return {{"handle", o["handle"]}, {"name", o["name"]}}; }

// Takes decimal digits only, at most nine of them: the largest value, 999999999, fits in 32 bits
// and stoul cannot throw. "12" gives 12; "", "-1", "0x10" and "4294967295" (ten digits) are
// refused, and handle is then left as it was.
bool parseHandle(const std::string& text, uint32_t& handle) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  handle = static_cast<uint32_t>(std::stoul(text));
  return true;
}

// A negative or fractional number is not unsigned to the JSON library, so -1 and 1.5 are refused
// here, as is an empty string. Whether the disk exists is not asked.
bool isDiskRef(const Json& j) { return j.is_number_unsigned() || (j.is_string() && !j.get<std::string>().empty()); }

// JSON object keys are strings, so the view's actions are looked up by the handle in decimal:
// handle 12 is under "12".
std::string actionsKey(const Json& o) { return std::to_string(o["handle"].get<uint32_t>()); }

}  // namespace

// Returns the first problem found, as a sentence for the client. Later code reads these fields
// with typed getters, which throw on a wrong type, so a body must pass here before it is used in a
// job.
std::string changeShapeError(const Json& b, bool create) {
  static const char* const kCreateKeys[] = {"level", "disks", "size", "size_mb", "strip_kb", "name", "from", "check"};
  static const char* const kModifyKeys[] = {"level", "add", "strip_kb", "name", "check"};
  for (auto it = b.begin(); it != b.end(); ++it) {
    bool known = false;
    for (const char* k : create ? std::vector<const char*>(std::begin(kCreateKeys), std::end(kCreateKeys))
                                : std::vector<const char*>(std::begin(kModifyKeys), std::end(kModifyKeys)))
      known = known || it.key() == k;
    // Unknown keys are refused before anything else, so a misspelt option is reported and not
    // silently ignored. The key list depends on the mode: "size" is known on create but is an
    // unknown key on modify.
    if (!known) return "unknown key \"" + it.key() + "\"";
  }
  if (create && !b.contains("level")) return "\"level\" is required";
  // The string test has to come before get, which throws on another type. A negative level bit
  // means the name is not a known level.
  if (b.contains("level") && (!b["level"].is_string() || rec::levelBitOf(b["level"].get<std::string>()) < 0)) return "no such RAID level";
  // One set of list rules serves both bodies: create must have "disks", while modify may leave out
  // "add".
  const char* list = create ? "disks" : "add";
  if (create && !b.contains(list)) return "\"disks\" is required";
  if (b.contains(list)) {
    if (!b[list].is_array() || (create && b[list].empty()) || b[list].size() > 8) return std::string("\"") + list + "\" is a list of 1 to 8 disks";
    for (const Json& d : b[list])
      if (!isDiskRef(d)) return "a disk is a handle or a name";
  }
  // A null "from" passes like an absent one.
  if (b.contains("from") && !b["from"].is_null() && !isDiskRef(b["from"])) return "\"from\" is a disk's handle or name";
  // The value is read as 64 bits before it is compared, so a number too large for 32 bits is
  // refused and not cut short: 4294967295 passes, 4294967296 does not.
  for (const char* k : {"size_mb", "strip_kb"})
    if (b.contains(k) && (!b[k].is_number_unsigned() || b[k].get<uint64_t>() > 0xFFFFFFFFull)) return std::string("\"") + k + "\" is a whole number";
  // Only the type is judged here; createVolume has the text itself read by createSizeMb
  // afterwards.
  if (b.contains("size")) {
    if (b.contains("size_mb")) return "give \"size\" or \"size_mb\", not both";
    if (!b["size"].is_string()) return "\"size\" is a text (100G, 1.5T; MiB without a unit) or max";
  }
  if (b.contains("name")) {
    if (!b["name"].is_string()) return "\"name\" is a text";
    rec::NameVerdict verdict = rec::volumeNameVerdict(b["name"].get<std::string>());
    if (verdict.code != Quor::Success) return verdict.reason;
  }
  if (b.contains("check") && !b["check"].is_boolean()) return "\"check\" is true or false";
  return std::string();
}

Handlers::Handlers(Hub& hub, const cmd::ServeArgs& args, Json envelope, const Asset* assets, size_t assetCount)
    : m_hub(hub), m_args(args), m_envelope(std::move(envelope)), m_assets(assets), m_assetCount(assetCount) {}

// The table is built once, on first use, and shared by all callers. The groups in a pattern are
// what the handlers read as match(1) and match(2), so a new group placed before an existing one
// would shift them.
const std::vector<Handlers::Route>& Handlers::routes() {
  static const std::vector<Route> kRoutes = {
      {"GET", "/", &Handlers::getIndex},
      {"GET", "/app.js", &Handlers::getScript},
      {"GET", "/style.css", &Handlers::getStyle},
      {"GET", "/favicon.ico", &Handlers::getIcon},
      {"GET", "/api/status", &Handlers::getStatus},
      {"GET", "/api/objects", &Handlers::getObjects},
      {"GET", R"(/api/objects/([^/]+))", &Handlers::getObject},
      {"GET", "/api/levels", &Handlers::getLevels},
      {"GET", "/api/check", &Handlers::getCheck},
      {"GET", "/api/jobs", &Handlers::getJobs},
      {"GET", R"(/api/jobs/(\d{1,9}))", &Handlers::getJob},
      {"GET", "/api/events", &Handlers::getEvents},
      {"GET", "/metrics", &Handlers::getMetrics},
      {"POST", "/api/volumes", &Handlers::createVolume},
      {"PATCH", R"(/api/volumes/([^/]+))", &Handlers::modifyVolume},
      {"GET", R"(/api/volumes/([^/]+)/replacement)", &Handlers::getReplacement},
      {"POST", R"(/api/volumes/([^/]+)/replacement)", &Handlers::replaceRoute},
      {"DELETE", R"(/api/volumes/([^/]+))", &Handlers::deleteRoute},
      {"POST", R"(/api/objects/([^/]+)/actions/([a-z-]{1,32}))", &Handlers::queueAction},
      {"POST", "/api/sim", &Handlers::simCommand},
  };
  return kRoutes;
}

// The content policy lets the page load scripts, styles and images, and open connections, from its
// own origin only. Inline script or style in the page would be blocked, which is why they must
// stay in files of their own.
std::vector<std::pair<std::string, std::string>> Handlers::securityHeaders() {
  return {
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Referrer-Policy", "no-referrer"},
      {"Cache-Control", "no-store"},
      {"X-Frame-Options", "DENY"},
  };
}

bool Handlers::screen(const HttpRequest& req, HttpResponse& res) {
  // The fields are given by position, so they must stay in the order in which Request declares
  // them. An absent header or parameter arrives as an empty string.
  Request r{req.method,
            req.path,
            req.header("Host"),
            req.header("Origin"),
            req.header("Content-Type"),
            req.header("X-Quor-Request"),
            req.header("Authorization"),
            req.header("Cookie"),
            req.param("token")};
  Decision d = guard(m_site, r);
  if (d.verdict == Verdict::Pass) return false;
  // The token came in the address: it is moved into a cookie that scripts cannot read, and the
  // browser is sent on to the page's plain path, so the token does not stay in the address bar.
  // Status 303 makes the browser follow with a GET.
  if (d.verdict == Verdict::Exchange) {
    res.status = 303;
    res.setHeader("Set-Cookie", std::string(kCookieName) + "=" + m_site.token + "; HttpOnly; SameSite=Strict; Path=" + m_site.pagePath);
    res.setHeader("Location", m_site.pagePath + "/");
    return true;
  }
  // Indexed by the verdict's numeric value, so the order and the number of entries must follow the
  // enum. A verdict added to the enum needs an entry here, or the index runs past the end.
  static const char* const kKinds[] = {"", "", "bad-host", "unauthorized", "forbidden", "usage", "usage"};
  const char* kind = kKinds[static_cast<int>(d.verdict)];
  // Clients of the API get the refusal as JSON; other paths, /metrics among them, get one line of
  // plain text.
  if (req.path.rfind("/api/", 0) == 0) {
    refuse(res, d.status, kind, d.message);
  } else {
    res.status = d.status;
    res.setContent(std::string("quorctl serve: ") + d.message + "\n", "text/plain; charset=utf-8");
  }
  return true;
}

// Builds each JSON answer on a copy of the envelope, adding the exit status the command line would
// give for the code and the result. With library false the result's code and name are null, which
// tells a refusal made by the server from a result of the library.
void Handlers::reply(HttpResponse& res, int status, Json body, uint32_t code, bool library) const {
  Json j = m_envelope;
  j["quorctl"]["exit_status"] = code == 0 ? 0 : con::exitForResult(code);
  if (library) {
    j["result"] = {{"code", code}, {"name", rec::errorName(code)}};
  } else {
    j["result"] = {{"code", nullptr}, {"name", nullptr}};
  }
  // The body's keys are merged at the top level beside the envelope's, and a key of the same name
  // replaces what is there. A body must therefore not use "quorctl" or "result".
  for (auto it = body.begin(); it != body.end(); ++it) j[it.key()] = it.value();
  res.status = status;
  res.setContent(out::dump(j, false) + "\n", "application/json");
}

void Handlers::refuse(HttpResponse& res, int status, const std::string& kind, const std::string& message) const {
  reply(res, status, {{"error", {{"kind", kind}, {"message", out::utf8(message)}}}}, 0, false);
}

void Handlers::refuseLibrary(HttpResponse& res, int status, uint32_t code, const std::string& message) const {
  reply(res, status, {{"error", {{"kind", "library"}, {"message", message}}}}, code, true);
}

bool Handlers::bodyObject(const HttpRequest& req, HttpResponse& res, Json& body) const {
  // An empty body counts as {}, so an action without parameters can be posted with no body at all.
  // The last argument turns exceptions off: broken JSON comes back as a discarded value and is
  // answered with 400.
  body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refuse(res, 400, "usage", "the body must be one JSON object");
    return false;
  }
  return true;
}

void Handlers::submit(Job job, HttpResponse& res) {
  // The read-only rule is applied here for jobs marked as a change; a handler that clears the
  // mark, as a create with "check" does, passes on a read-only server.
  if (m_args.readOnly && job.change) return refuse(res, 403, "read-only", "the server runs read-only");
  // An empty string means the job was taken; otherwise the text is the reason for the 409. The
  // job's id is read only after this call, for the Location the client can poll, such as
  // /api/jobs/7.
  std::string busy = m_hub.queue(job);
  if (!busy.empty()) return refuse(res, 409, "busy", busy);
  res.setHeader("Location", "/api/jobs/" + std::to_string(job.id));
  reply(res, 202, {{"job", job.json()}});
}

// The name must be in the asset table even when a web root is set, so only the listed files are
// ever read from disk. With a web root the file is read anew at each request, so an edit shows on
// reload; its content type still comes from the table.
void Handlers::asset(const std::string& name, HttpResponse& res) const {
  for (size_t i = 0; i < m_assetCount; ++i) {
    const Asset& a = m_assets[i];
    if (name != a.path) continue;
    if (!m_args.webRoot.empty()) {
      std::ifstream file(m_args.webRoot + "/" + a.path, std::ios::binary);
      std::stringstream text;
      text << file.rdbuf();
      if (!file) return refuse(res, 404, "not-found", std::string("no ") + a.path + " in the web root");
      return res.setContent(text.str(), a.contentType);
    }
    return res.setContent(std::string(reinterpret_cast<const char*>(a.bytes), a.size), a.contentType);
  }
  refuse(res, 404, "not-found", "no such page");
}

// Text that is no handle and a handle the view lacks get the same 422. The pointer returned leads
// into the view, so the caller must hold the snapshot's shared pointer for as long as it uses the
// object.
const Json* Handlers::target(const ObjectsView& v, const std::string& text, const char* kind, HttpResponse& res) const {
  uint32_t h = 0;
  const Json* o = parseHandle(text, h) ? v.object(h) : nullptr;
  if (o == nullptr || (kind != nullptr && (*o)["kind"] != kind)) {
    refuseLibrary(res, 422, Quor::InvalidHandle, o == nullptr ? "no object with handle " + text : "object " + text + " is not a " + kind);
    return nullptr;
  }
  return o;
}

void Handlers::getStatus(const HttpRequest&, HttpResponse& res) {
  // One snapshot serves the whole answer, so the generation belongs to the data sent with it. A
  // second call could return a newer view.
  Published p = m_hub.snapshot();
  reply(res, 200, {{"system", p.view->system}, {"check", p.view->check}, {"generation", p.generation},
                   {"server", {{"read_only", m_args.readOnly}, {"sim_control", m_args.simControl}}}});
}

void Handlers::getObjects(const HttpRequest&, HttpResponse& res) {
  Published p = m_hub.snapshot();
  reply(res, 200, {{"objects", p.view->objects}, {"actions", p.view->actions}, {"generation", p.generation}});
}

void Handlers::getObject(const HttpRequest& req, HttpResponse& res) {
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  uint32_t h = 0;
  // The path itself names the object here, so a missing one is a 404, where target answers 422.
  if (!parseHandle(req.match(1), h) || !v->details.count(h))
    return refuseLibrary(res, 404, Quor::InvalidHandle, "no object with handle " + req.match(1));
  reply(res, 200, {{"object", *v->details.at(h)}, {"actions", v->actions[std::to_string(h)]}});
}

void Handlers::getLevels(const HttpRequest&, HttpResponse& res) { reply(res, 200, {{"levels", m_hub.snapshot().view->levels}}); }
void Handlers::getCheck(const HttpRequest&, HttpResponse& res) { reply(res, 200, {{"check", m_hub.snapshot().view->check}}); }

void Handlers::getJobs(const HttpRequest&, HttpResponse& res) { reply(res, 200, {{"jobs", m_hub.jobList()}}); }

void Handlers::getJob(const HttpRequest& req, HttpResponse& res) {
  Job job;
  // The route admits one to nine digits only, so stoull can neither fail nor overflow.
  if (!m_hub.findJob(std::stoull(req.match(1)), job)) return refuse(res, 404, "not-found", "no such job");
  reply(res, 200, {{"job", job.json()}});
}

void Handlers::getEvents(const HttpRequest&, HttpResponse& res) {
  // Takes one of the kMaxStreams places, and the stream's closed callback gives it back. When no
  // place is free, the answer leaves before any callback is set, so a place that was not taken is
  // not returned.
  if (!m_hub.openStream(kMaxStreams)) return refuse(res, 503, "too-many-streams", "too many event streams are open");
  auto cursor = std::make_shared<StreamCursor>();
  Hub& hub = m_hub;
  res.contentType = "text/event-stream";
  res.stream = std::make_shared<EventStream>();
  // The callbacks outlive this call, so they hold the hub and not this object or the request; the
  // hub must outlive every stream. The cursor is shared with the callback and keeps this reader's
  // position from one step to the next.
  res.stream->next = [&hub, cursor](const std::function<bool()>& readerAlive) { return hub.nextForStream(*cursor, readerAlive); };
  res.stream->closed = [&hub] { hub.closeStream(); };
}

void Handlers::getMetrics(const HttpRequest&, HttpResponse& res) {
  // Sent without the JSON envelope: the content type is that of the Prometheus text format.
  res.setContent(m_hub.snapshot().view->metrics, "text/plain; version=0.0.4; charset=utf-8");
}

void Handlers::createVolume(const HttpRequest& req, HttpResponse& res) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  std::string shape = changeShapeError(b, true);
  if (!shape.empty()) return refuse(res, 400, "usage", shape);
  // The size as the console reads --size; the page shows this sentence beside its field.
  uint32_t sizeMb = 0;
  // Called for its error alone: the job carries the body as sent, and sizeMb is not used further.
  std::string sizeError = createSizeMb(b, sizeMb);
  if (!sizeError.empty())
    return reply(res, 400, {{"error", {{"kind", "usage"}, {"message", out::utf8(sizeError)}, {"field", "size"}}}}, 0, false);
  Job job;
  job.kind = JobKind::Create;
  job.request = b;
  // The shape check has already made sure that "check" is a boolean when present; value would
  // throw on another type.
  job.change = !b.value("check", false);  // a dry run changes nothing and may run beside a migration
  submit(job, res);
}

void Handlers::modifyVolume(const HttpRequest& req, HttpResponse& res) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  const Json* o = target(*v, req.match(1), "volume", res);
  if (o == nullptr) return;
  std::string shape = changeShapeError(b, false);
  if (!shape.empty()) return refuse(res, 400, "usage", shape);
  Job job;
  job.kind = JobKind::Modify;
  job.request = b;
  job.target = reference(*o);
  submit(job, res);
}

void Handlers::deleteVolume(const HttpRequest& req, HttpResponse& res, const std::string& handle) {
  Json b;
  if (!bodyObject(req, res, b)) return;
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  const Json* o = target(*v, handle, "volume", res);
  if (o == nullptr) return;
  // The name has to be typed out in the body, so a request with only the right handle deletes
  // nothing.
  if (!b.contains("confirm") || !b["confirm"].is_string()) return refuse(res, 400, "usage", "say {\"confirm\": \"<the volume's name>\"}");
  if (!confirmationMatches(b["confirm"].get<std::string>(), (*o)["name"].get<std::string>()))
    return refuse(res, 409, "not-confirmed", "the confirmation is not the volume's name");
  // A null action means the view lists no delete for this volume, and the request goes on to the
  // job. A listed but disabled one is refused with its own reason.
  Json action = findAction(v->actions[actionsKey(*o)], "delete");
  if (!action.is_null() && !action["enabled"].get<bool>()) return refuse(res, 409, "busy", action["reason"].get<std::string>());
  Job job;
  job.kind = JobKind::Delete;
  job.request = {{"confirm", b["confirm"]}};
  job.target = reference(*o);
  submit(job, res);
}

// There are three outcomes: no entry for the volume, an entry that holds only why replacement is
// refused, whose library code and message are passed on, or a usable offer. The returned pointer
// leads into the view, as with target.
const Json* Handlers::offerFor(const ObjectsView& v, const Json& volume, HttpResponse& res) const {
  uint32_t h = volume["handle"].get<uint32_t>();
  auto it = v.replacements.find(h);
  if (it == v.replacements.end()) {
    refuseLibrary(res, 422, Quor::VolumeNotModifiable, "no replacement is known for " + volume["name"].get<std::string>());
    return nullptr;
  }
  if (it->second.contains("refused")) {
    const Json& r = it->second["refused"];
    refuseLibrary(res, 422, r["code"].get<uint32_t>(), r["message"].get<std::string>());
    return nullptr;
  }
  return &it->second;
}

void Handlers::getReplacement(const HttpRequest& req, HttpResponse& res) {
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  const Json* o = target(*v, req.match(1), "volume", res);
  if (o == nullptr) return;
  const Json* offer = offerFor(*v, *o, res);
  if (offer != nullptr) reply(res, 200, {{"replacement", *offer}});
}

// What the snapshot shows is checked here so that a client learns at once what cannot work; the
// job judges again on the objects as they are when it runs.
void Handlers::replaceDisk(const HttpRequest& req, HttpResponse& res, const std::string& handle) {
  // The checks run from the body's shape, through the volume and its offer, to the chosen disk,
  // and the first that fails answers.
  Json b;
  if (!bodyObject(req, res, b)) return;
  for (auto it = b.begin(); it != b.end(); ++it)
    if (it.key() != "disk" && it.key() != "confirm") return refuse(res, 400, "usage", "unknown key \"" + it.key() + "\"");
  if (!b.contains("disk") || !isDiskRef(b["disk"])) return refuse(res, 400, "usage", "say {\"disk\": <handle or name>, \"confirm\": \"<the volume's name>\"}");
  if (b.contains("confirm") && !b["confirm"].is_string()) return refuse(res, 400, "usage", "\"confirm\" is the volume's name");
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  const Json* o = target(*v, handle, "volume", res);
  if (o == nullptr) return;
  const Json* offer = offerFor(*v, *o, res);
  if (offer == nullptr) return;
  const Json* chosen = nullptr;
  // The disk may be given as a handle or a name: 5 matches a candidate's handle, "5" only a name.
  // With no match chosen stays null, both candidate checks are skipped and the job decides.
  for (const Json& c : (*offer)["candidates"])
    if (b["disk"] == c["handle"] || b["disk"] == c["name"]) chosen = &c;
  if (chosen != nullptr && chosen->contains("refused")) {
    // The library code is picked from the wording of the refusal: a reason containing "less than"
    // becomes DiskTooSmall, any other BadDiskSelection. Changing that phrase where the reason is
    // written changes the code sent here.
    bool small = (*chosen)["refused"].get<std::string>().find("less than") != std::string::npos;
    return refuseLibrary(res, 422, small ? Quor::DiskTooSmall : Quor::BadDiskSelection,
                         (*chosen)["name"].get<std::string>() + " cannot take the place of " + (*offer)["missing"].get<std::string>() + ": " +
                             (*chosen)["refused"].get<std::string>());
  }
  // Confirmation is asked for only when the disk holds data that would be lost. A missing
  // "confirm" is compared as an empty string.
  if (chosen != nullptr && (*chosen)["data_lost"].get<bool>() &&
      !confirmationMatches(b.value("confirm", std::string()), (*o)["name"].get<std::string>()))
    return refuse(res, 409, "not-confirmed",
                  "the data on " + (*chosen)["name"].get<std::string>() + " is lost: confirm with the volume's name (" + (*o)["name"].get<std::string>() + ")");
  Job job;
  job.kind = JobKind::Replace;
  // The confirmation goes along even when it was not needed here, empty if absent, so the job has
  // it when it judges again.
  job.request = {{"disk", b["disk"]}, {"confirm", b.value("confirm", std::string())}};
  job.target = reference(*o);
  submit(job, res);
}

void Handlers::queueAction(const HttpRequest& req, HttpResponse& res) {
  std::string name = req.match(2);
  // These two have body rules of their own and apply to volumes only, so they leave before the
  // general path, which takes an object of any kind.
  if (name == "delete") return deleteVolume(req, res, req.match(1));
  if (name == "replace") return replaceDisk(req, res, req.match(1));
  Json b;
  if (!bodyObject(req, res, b)) return;
  std::shared_ptr<const ObjectsView> v = m_hub.snapshot().view;
  const Json* o = target(*v, req.match(1), nullptr, res);
  if (o == nullptr) return;
  Json action = findAction(v->actions[actionsKey(*o)], name);
  if (action.is_null()) return refuse(res, 404, "not-found", "a " + (*o)["kind"].get<std::string>() + " has no action " + name);
  // On a read-only server a disabled action is not refused here, so that submit can answer with
  // read-only and not with a passing reason.
  if (!m_args.readOnly && !action["enabled"].get<bool>()) return refuse(res, 409, "busy", action["reason"].get<std::string>());
  Job job;
  job.target = reference(*o);
  // The target is already set; actionJob adds the kind and the request, or answers 400 itself.
  if (!actionJob(name, b, job, res)) return;
  submit(job, res);
}

// A rename is a modify of the name alone; the other actions run as themselves.
bool Handlers::actionJob(const std::string& name, const Json& b, Job& job, HttpResponse& res) const {
  if (name == "rename") {
    // The name is wrapped in a modify body of its own, so a rename obeys the same name rules as a
    // modify, and other keys in the request are not passed on.
    std::string error = b.contains("name") ? changeShapeError({{"name", b["name"]}}, false) : "say {\"name\": \"<new name>\"}";
    if (!error.empty()) {
      refuse(res, 400, "usage", error);
      return false;
    }
    job.kind = JobKind::Modify;
    job.request = {{"name", b["name"]}};
    return true;
  }
  if (name == "use-disk" && (!b.contains("disk") || !isDiskRef(b["disk"]))) {
    refuse(res, 400, "usage", "say {\"disk\": <handle>}");
    return false;
  }
  job.kind = JobKind::Action;
  // These actions share one job kind, so the request has to carry the action's name to tell them
  // apart.
  job.request = {{"action", name}};
  if (name == "use-disk") job.request["disk"] = b["disk"];
  return true;
}

namespace {

// Over HTTP the simulator takes only what changes its hardware: never a command that names a file
// (state), resets the machine or reaches the simulator's own settings.
bool simulatedHardwareCommand(const std::string& command) {
  static const char* const kAllowed[] = {"unplug", "plug", "smart", "fault", "clearfaults"};
  // The verb runs to the first space or tab, or to the end if there is none, and must match a
  // listed word exactly: "unplug 3" gives "unplug". A leading space gives an empty verb, which is
  // refused.
  std::string verb = command.substr(0, command.find_first_of(" \t"));
  for (const char* a : kAllowed)
    if (verb == a) return true;
  return false;
}

}  // namespace

void Handlers::simCommand(const HttpRequest& req, HttpResponse& res) {
  if (!m_args.simControl) return refuse(res, 403, "forbidden", "simulator control is off (start with --allow-sim-control)");
  // A simulated unplug or fault changes what the console shows as much as any change does.
  if (m_args.readOnly) return refuse(res, 403, "read-only", "the server runs read-only");
  Json b;
  if (!bodyObject(req, res, b)) return;
  // The type is tested before the text is read, since get throws on anything but a string. A
  // command may be up to 4096 bytes long.
  if (!b.contains("command") || !b["command"].is_string() || b["command"].get<std::string>().empty() ||
      b["command"].get<std::string>().size() > 4096)
    return refuse(res, 400, "usage", "say {\"command\": \"<a simulator control command>\"}");
  if (!simulatedHardwareCommand(b["command"].get<std::string>()))
    return refuse(res, 400, "usage", "over HTTP the simulator takes unplug, plug, smart, fault and clearfaults only");
  Job job;
  job.kind = JobKind::Sim;
  // Not marked as a change, so submit's read-only rule does not apply to it; the read-only test at
  // the top of this method is the one that holds.
  job.change = false;
  job.request = {{"command", b["command"]}};
  submit(job, res);
}

}  // namespace web
