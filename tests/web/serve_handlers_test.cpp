// The web server's routes, jobs and hub on plain requests, without a socket or the library: a
// small published snapshot stands for the library thread's reading.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tools/serve/handlers.h"
#include "tools/serve/hub.h"
#include "tools/serve/jobs.h"
#include "tools/serve/model.h"
#include "tools/serve/monitorView.h"
#include "tools/serve/view.h"
#include "quor.h"

namespace {

using out::Json;
using web::HttpRequest;
using web::HttpResponse;
using web::Job;
using web::JobKind;
using web::JobState;

// The server's token for these tests: Server hands it to siteFor, and the guard test sends it back
// both as the query's token and as a Bearer header.
const std::string kToken = "00112233445566778899aabbccddeeff";
// The page lives below this path and not at the root; the guard test expects it both as the
// cookie's Path and as the start of the redirect.
const std::string kPagePath = "/8899aabbccddeeff0011223344556677";
const unsigned char kPage[] = "<html>";
// The array holds 7 bytes with its terminator, so the asset gives its length as 6; with 7, the
// body would end in a zero byte and not equal "<html>".
const web::Asset kAssets[] = {{"index.html", "text/html; charset=utf-8", kPage, 6}};

// One volume as the listing shows it. Health is "ok" whatever the state, so a test that passes
// "degraded" or "failed" changes the state text alone.
Json volume(uint32_t handle, const char* name, const char* state, double progress = 0) {
  return {{"handle", handle}, {"kind", "volume"}, {"name", name}, {"state", state}, {"health", "ok"}, {"progress_percent", progress}};
}
// Unlike a volume, a disk has no progress_percent but a usage, and its state starts as "online"; a
// test that needs another state overwrites the key.
Json disk(uint32_t handle, const char* name, const char* usage) {
  return {{"handle", handle}, {"kind", "raid-disk"}, {"name", name}, {"state", "online"}, {"health", "ok"}, {"usage", usage}};
}

// Builds a view from bare listings without a monitor snapshot. The details are keyed by the
// number, the actions by the handle as text because they become keys of a JSON object. The other
// fields are filled before render is called, and the stream test later looks for the view's texts
// among the pieces it is sent.
web::Published published(const Json& objects, uint64_t generation = 1) {
  auto v = std::make_shared<web::ObjectsView>();
  v->system = {{"controller", "e1d0:5a50"}};
  v->check = {{"ok", true}};
  v->objects = objects;
  for (const Json& o : objects) {
    v->details[o["handle"].get<uint32_t>()] = std::make_shared<const Json>(o);
    v->actions[std::to_string(o["handle"].get<uint32_t>())] = web::actionsFor(o, objects, false);
  }
  v->render();
  return {generation, v};
}

// The tests pick these by handle: 2 is an idle volume that can be renamed, 3 is busy migrating, 4
// is a free disk that can be claimed and 6 belongs to an array. 99 is used as a handle that does
// not exist.
const Json kObjects = Json::array({volume(2, "Mirror", "online"), volume(3, "Moving", "migrating 40.0 %", 40),
                                   disk(4, "SS5", "pass-through"), disk(6, "HD1", "member")});

// A hub and its handlers, ready for requests. Members are initialised in the order they are
// declared, so args and hub have to stay above handlers, which is built from both. The clock
// returns the constant "T", which keeps times out of the comparisons.
struct Server {
  explicit Server(cmd::ServeArgs a = cmd::ServeArgs()) : args(a), hub(a.readOnly, a.simControl, [] { return std::string("T"); }),
                                                         handlers(hub, args, {{"quorctl", {{"version", "x"}}}}, kAssets, 1) {
    // The first snapshot is in place before a request is made, since the handlers answer from it.
    // A test may call start again to put another one in its place.
    hub.start(published(kObjects));
    handlers.setSite(web::siteFor("127.0.0.1", 8080, kToken, kPagePath));
  }
  // A request from the page: the right Host, Origin, marker and token.
  HttpResponse call(web::Handlers::Handle handle, const char* method, std::vector<std::string> matches, const Json& body = Json::object()) {
    HttpRequest req;
    req.method = method;
    req.matches = std::move(matches);
    // A null body is sent as no text at all, while the default argument is sent as "{}".
    req.body = body.is_null() ? std::string() : body.dump();
    HttpResponse res;
    (handlers.*handle)(req, res);
    return res;
  }
  cmd::ServeArgs args;
  web::Hub hub;
  web::Handlers handlers;
};

// For JSON answers alone: parse throws on other text, so the page and the event streams are
// compared as plain strings.
Json bodyOf(const HttpResponse& res) { return Json::parse(res.body); }

TEST(ServeHandlers, TheGuardAnswersBeforeAnyRoute) {
  Server s;
  // Returns screen's result with the response. True means the guard has answered by itself and no
  // route may run; false lets the request through.
  auto screen = [&](const char* path, const char* host, const std::string& query) {
    HttpRequest req;
    req.method = "GET";
    req.path = path;
    req.headers["host"] = host;
    if (!query.empty()) req.query["token"] = query;
    HttpResponse res;
    bool answered = s.handlers.screen(req, res);
    return std::make_pair(answered, res);
  };
  auto api = screen("/api/status", "127.0.0.1:8080", "");
  EXPECT_TRUE(api.first);
  EXPECT_EQ(401, api.second.status);
  EXPECT_EQ("unauthorized", bodyOf(api.second)["error"]["kind"]);
  // The code is null and not 0, because the library was not asked; 0 would read as Success.
  EXPECT_TRUE(bodyOf(api.second)["result"]["code"].is_null());
  // The host name decides before the token does, and the answer for a page is plain text where the
  // one for the API is JSON.
  auto page = screen("/", "rebind.example:8080", "");
  EXPECT_EQ(421, page.second.status);
  EXPECT_EQ("text/plain; charset=utf-8", page.second.contentType);
  // localhost is accepted although the site was made for 127.0.0.1. The token in the query is
  // traded for a cookie, and the redirect leads to the page's path without the token in it.
  auto exchange = screen("/", "localhost:8080", kToken);
  EXPECT_EQ(303, exchange.second.status);
  EXPECT_EQ("quor_token=" + kToken + "; HttpOnly; SameSite=Strict; Path=" + kPagePath, exchange.second.header("Set-Cookie"));
  EXPECT_EQ(kPagePath + "/", exchange.second.header("location"));
  HttpRequest signedIn;
  signedIn.method = "GET";
  signedIn.path = "/api/status";
  signedIn.headers = {{"host", "127.0.0.1:8080"}, {"authorization", "Bearer " + kToken}};
  HttpResponse res;
  // The Bearer header does the same as the cookie for a client that is not a browser: nothing is
  // answered here and the route may run.
  EXPECT_FALSE(s.handlers.screen(signedIn, res));
}

TEST(ServeHandlers, SnapshotAnswersCarryTheEnvelope) {
  Server s;
  HttpResponse objects = s.call(&web::Handlers::getObjects, "GET", {"/api/objects"});
  EXPECT_EQ(200, objects.status);
  Json j = bodyOf(objects);
  EXPECT_EQ("x", j["quorctl"]["version"]);
  EXPECT_EQ(0, j["quorctl"]["exit_status"]);
  EXPECT_EQ(Json({{"code", 0}, {"name", "Success"}}), j["result"]);
  EXPECT_EQ(4u, j["objects"].size());
  // One failure is told on three levels that must not be mixed up: HTTP status 404, the library's
  // result name InvalidHandle, and 112, the exit status in the quorctl part.
  HttpResponse missing = s.call(&web::Handlers::getObject, "GET", {"/api/objects/99", "99"});
  EXPECT_EQ(404, missing.status);
  EXPECT_EQ("InvalidHandle", bodyOf(missing)["result"]["name"]);
  EXPECT_EQ(112, bodyOf(missing)["quorctl"]["exit_status"]);
  HttpResponse page = s.call(&web::Handlers::getIndex, "GET", {"/"});
  EXPECT_EQ("<html>", page.body);
  EXPECT_EQ(204, s.call(&web::Handlers::getIcon, "GET", {"/favicon.ico"}).status);
}

TEST(ServeHandlers, ChangesAreRefusedWithTheirReason) {
  Server s;
  cmd::ServeArgs readOnly;
  readOnly.readOnly = true;
  // Simulator control is on here as well, so the refused unplug shows that read-only wins: the
  // kind is "read-only" and not the "forbidden" of a server without simulator control.
  readOnly.simControl = true;
  Server ro(readOnly);
  cmd::ServeArgs simArgs;
  simArgs.simControl = true;
  Server sim(simArgs);
  // Each case holds a reference to its server, not a copy, so the job lists checked at the end are
  // those of the servers that got the requests. The confirmation is compared with its case,
  // "mirror" against "Mirror", and a name of 17 characters is already too long.
  struct Case {
    const char* what;
    Server& server;
    web::Handlers::Handle handle;
    std::vector<std::string> matches;
    Json body;
    int status;
    const char* kind;
  } cases[] = {
      {"a body that is not an object", s, &web::Handlers::createVolume, {"/api/volumes"}, Json::array(), 400, "usage"},
      {"an unknown key", s, &web::Handlers::createVolume, {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4}}, {"x", 1}}, 400, "usage"},
      {"no disks", s, &web::Handlers::createVolume, {"/api/volumes"}, {{"level", "raid1"}}, 400, "usage"},
      {"a modify of a disk", s, &web::Handlers::modifyVolume, {"/api/volumes/4", "4"}, {{"name", "A"}}, 422, "library"},
      {"a delete with another name", s, &web::Handlers::deleteRoute, {"/api/volumes/2", "2"}, {{"confirm", "mirror"}}, 409, "not-confirmed"},
      {"a delete during a migration", s, &web::Handlers::deleteRoute, {"/api/volumes/3", "3"}, {{"confirm", "Moving"}}, 409, "busy"},
      {"an action a disk lacks", s, &web::Handlers::queueAction, {"", "4", "rename"}, Json::object(), 404, "not-found"},
      {"a member leaving", s, &web::Handlers::queueAction, {"", "6", "pass-through"}, Json::object(), 409, "busy"},
      {"a rename too long", s, &web::Handlers::queueAction, {"", "2", "rename"}, {{"name", std::string(17, 'a')}}, 400, "usage"},
      {"a rename with a space", s, &web::Handlers::queueAction, {"", "2", "rename"}, {{"name", "a b"}}, 400, "usage"},
      {"a rename to a digit first", s, &web::Handlers::queueAction, {"", "2", "rename"}, {{"name", "1digit"}}, 400, "usage"},
      {"a rename to a dot", s, &web::Handlers::queueAction, {"", "2", "rename"}, {{"name", "."}}, 400, "usage"},
      {"a create named with a backslash", s, &web::Handlers::createVolume, {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4}}, {"name", "a\\b"}}, 400, "usage"},
      {"a modify to an empty name", s, &web::Handlers::modifyVolume, {"/api/volumes/2", "2"}, {{"name", ""}}, 400, "usage"},
      {"simulator control off", s, &web::Handlers::simCommand, {"/api/sim"}, {{"command", "unplug 3"}}, 403, "forbidden"},
      {"a change on a read-only server", ro, &web::Handlers::queueAction, {"", "4", "claim"}, Json::object(), 403, "read-only"},
      {"a simulated unplug on a read-only server", ro, &web::Handlers::simCommand, {"/api/sim"}, {{"command", "unplug 3"}}, 403, "read-only"},
      {"a simulator command naming a file", sim, &web::Handlers::simCommand, {"/api/sim"}, {{"command", "state /home/u/.bashrc"}}, 400, "usage"},
      {"a simulator reset", sim, &web::Handlers::simCommand, {"/api/sim"}, {{"command", "reset"}}, 400, "usage"},
      {"a simulator setting", sim, &web::Handlers::simCommand, {"/api/sim"}, {{"command", "set stateStop half"}}, 400, "usage"},
  };
  for (Case& c : cases) {
    // The method is POST even for the modify and delete handlers; the case's member pointer picks
    // the handler, not the method.
    HttpResponse res = c.server.call(c.handle, "POST", c.matches, c.body);
    EXPECT_EQ(c.status, res.status) << c.what;
    EXPECT_EQ(c.kind, bodyOf(res)["error"]["kind"]) << c.what << ": " << res.body;
  }
  // A refusal must come before a job is made: if one of the cases above had queued something, its
  // server's list would not be empty.
  EXPECT_EQ(0u, s.hub.jobList().size());
  EXPECT_EQ(0u, ro.hub.jobList().size());
  EXPECT_EQ(0u, sim.hub.jobList().size());
}

TEST(ServeHandlers, OneChangeAtATimeButDryRunsAndSimulatorCommandsBeside) {
  cmd::ServeArgs args;
  args.simControl = true;
  Server s(args);
  // The claim becomes job 1 and stays open until finish is called below, which is what makes the
  // next change collide with it.
  HttpResponse first = s.call(&web::Handlers::queueAction, "POST", {"", "4", "claim"});
  ASSERT_EQ(202, first.status) << first.body;
  EXPECT_EQ("/api/jobs/1", first.header("Location"));
  Json job = bodyOf(first)["job"];
  // The request named just the handle; the name was added from the snapshot, so the job can still
  // be shown by name later.
  EXPECT_EQ(Json({{"handle", 4}, {"name", "SS5"}}), job["target"]);
  EXPECT_EQ("queued", job["state"]);
  EXPECT_EQ("action", job["kind"]);
  HttpResponse second = s.call(&web::Handlers::queueAction, "POST", {"", "2", "rename"}, {{"name", "Fast"}});
  EXPECT_EQ(409, second.status);
  EXPECT_EQ("job 1 (action) has not ended yet", bodyOf(second)["error"]["message"]);
  // With "check" set this is a dry run and does not count as a change, so it is accepted beside
  // the open claim and becomes job 2. The simulator command below becomes job 3.
  EXPECT_EQ(202, s.call(&web::Handlers::createVolume, "POST", {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4, 6}}, {"check", true}}).status);
  EXPECT_EQ(202, s.call(&web::Handlers::simCommand, "POST", {"/api/sim"}, {{"command", "unplug 3"}}).status);

  // The library thread takes them in order; once the change ended, the next one is accepted.
  Job taken;
  ASSERT_TRUE(s.hub.take(taken));
  EXPECT_EQ(1u, taken.id);
  EXPECT_EQ(JobState::Running, taken.state);
  // taken is a copy. succeed changes that copy alone, and the hub learns of the end when finish
  // hands it back; without that call the rename below would be refused again.
  web::succeed(taken, "claim done");
  s.hub.finish(taken);
  // Jobs 2 and 3 are still queued at this point, but neither is a change, so they do not hold the
  // rename back.
  HttpResponse rename = s.call(&web::Handlers::queueAction, "POST", {"", "2", "rename"}, {{"name", "Fast"}});
  ASSERT_EQ(202, rename.status);
  // The route was an action, but a rename runs as a modify of the volume, so the job's kind
  // differs from the "action" of the claim.
  EXPECT_EQ("modify", bodyOf(rename)["job"]["kind"]);
  Job ended;
  ASSERT_TRUE(s.hub.findJob(1, ended));
  EXPECT_EQ("done", ended.json()["state"]);
  std::vector<uint64_t> order;
  // Takes until the queue is empty. The numbers run on from 2 to 4 without a gap, so the refused
  // rename used none.
  for (Job j; s.hub.take(j);) order.push_back(j.id);
  EXPECT_EQ((std::vector<uint64_t>{2, 3, 4}), order);
}

TEST(ServeJobs, TheBoardForgetsOnlyEndedJobsBeyondWhatItKeeps) {
  web::JobBoard board;
  Job open;
  open.change = false;
  board.add(open, "T");  // job 1 stays queued
  for (size_t i = 0; i < web::JobBoard::kKept + 5; ++i) {
    Job j;
    j.change = false;
    // The copy that add returns carries the number it was given. store needs that number to find
    // the entry, so the result is ended and stored, not j.
    Job queued = board.add(j, "T");
    web::fail(queued, 31, "no");
    board.store(queued);
  }
  // The oldest is still open, so nothing before it may go: the board keeps all until it ends.
  EXPECT_EQ(web::JobBoard::kKept + 6, board.all().size());
  // Copied out of the board before it is changed, because find returns a pointer into it and the
  // store below drops this very entry.
  Job first = *board.find(1);
  web::succeed(first, "done");
  board.store(first);
  // Job 1 and the kKept + 5 later ones make kKept + 6. Once job 1 has ended, nothing holds the
  // rest back, so the six oldest go at once, numbers 1 to 6.
  EXPECT_EQ(web::JobBoard::kKept, board.all().size());
  EXPECT_EQ(nullptr, board.find(1));
  // The jobs are ordered by number, so the last entry is the newest, one of those failed with code
  // 31. The JSON adds the library's name for that code.
  EXPECT_EQ(Json({{"code", 31}, {"name", "RaidLevelNotSupported"}}), board.all().rbegin()->second.json()["result"]);
}

TEST(ServeJobs, AFollowedMigrationReportsProgressThenItsEnd) {
  Job job;
  job.state = JobState::Running;
  job.follow = 3;
  auto t0 = Job::Clock::now();
  // Two readings of the same migration, 20 points apart. At the times used below that is 2 points
  // a second, so the 60 points left fit the 30 seconds that at40 carries.
  Json at20 = volume(3, "Moving", "migrating 20.0 %", 20), at40 = volume(3, "Moving", "migrating 40.0 %", 40);
  at20["seconds_left"] = nullptr;  // one reading gives no rate
  at40["seconds_left"] = 30;
  // followUp returns true when the job has changed and has to be shown again, and false when the
  // reading brought nothing new, as with the second at40 below.
  EXPECT_TRUE(web::followUp(job, &at20, t0));
  EXPECT_EQ(Json(20.0), job.percent);
  EXPECT_TRUE(job.secondsLeft.is_null());
  EXPECT_TRUE(web::followUp(job, &at40, t0 + std::chrono::seconds(10)));
  EXPECT_EQ(30, job.secondsLeft);  // as the reading measured it
  EXPECT_FALSE(web::followUp(job, &at40, t0 + std::chrono::seconds(10)));
  Json online = volume(3, "Moving", "online");
  // The state no longer says "migrating", and that ends the job. The percentage is set to 100 by
  // the end itself: the listing of the online volume has 0.
  EXPECT_TRUE(web::followUp(job, &online, t0 + std::chrono::seconds(40)));
  EXPECT_EQ("done", job.json()["state"]);
  EXPECT_EQ("finished", job.message);
  EXPECT_EQ(100, job.percent);
  EXPECT_FALSE(web::followUp(job, &at40, t0));  // an ended job follows nothing

  Job gone;
  gone.state = JobState::Running;
  gone.follow = 3;
  // A null object stands for a reading that no longer has the followed handle. That is a change
  // too, so the job does not wait for a volume that cannot come back under its eyes.
  EXPECT_TRUE(web::followUp(gone, nullptr, t0));
  EXPECT_EQ("the volume is gone", gone.message);
}

TEST(ServeJobs, StatesAndKindsAsTheJsonSpellsThem) {
  struct Case {
    JobState state;
    const char* name;
  } states[] = {{JobState::Queued, "queued"}, {JobState::Running, "running"}, {JobState::Done, "done"}, {JobState::Failed, "failed"}};
  // These are C strings, so EXPECT_STREQ is needed: EXPECT_EQ would compare the two pointers and
  // not the letters.
  for (const Case& c : states) EXPECT_STREQ(c.name, web::jobStateName(c.state));
  EXPECT_STREQ("create", web::jobKindName(JobKind::Create));
  EXPECT_STREQ("sim", web::jobKindName(JobKind::Sim));
}

// The event stream's steps, as an HTTP thread asks for them.
struct Stream {
  // The cursor remembers how far this stream has read, so a second next() on the same object gets
  // what came since. A new Stream has a fresh cursor and starts with a snapshot, which the tests
  // below use to look at the hub's present state.
  explicit Stream(web::Hub& hub) : hub(hub) {}
  web::StreamStep next() { return hub.nextForStream(cursor, [] { return true; }); }
  web::Hub& hub;
  web::StreamCursor cursor;
};

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // Moves on by one character and not by the length of what was found, so overlapping matches
  // count too: "aa" is in "aaa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ServeHub, AStreamGetsTheSnapshotThenOnlyWhatIsNew) {
  web::Hub hub(false, false, [] { return std::string("T"); });
  hub.start(published(kObjects));
  Stream s(hub);
  web::StreamStep first = s.next();
  // rfind with position 0 can match at the very start alone, so a result of 0 means that the text
  // begins with these characters.
  EXPECT_EQ(0u, first.text().rfind("retry: 3000\n\n", 0));
  EXPECT_EQ(1u, count(first.text(), "event: snapshot"));
  EXPECT_EQ(1u, count(first.text(), "\"name\":\"Mirror\""));

  // One event makes one message, the first this hub has numbered, hence the "id: 1" below. The
  // snapshot itself is not sent again to a stream that keeps up.
  hub.publish(published(kObjects, 2), {{{"event", "state"}, {"object", volume(2, "Mirror", "degraded")}}});
  web::StreamStep second = s.next();
  EXPECT_EQ(web::StreamStep::Kind::Write, second.kind);
  EXPECT_EQ(0u, count(second.text(), "event: snapshot"));
  EXPECT_EQ(1u, count(second.text(), "event: object"));
  EXPECT_EQ(0u, second.text().rfind("id: 1\n", 0));

  // A stream that fell behind what is kept starts again from a snapshot, which has the recent events.
  for (size_t i = 0; i < web::Hub::kKeptMessages + 1; ++i) hub.publish(published(kObjects, 3), {{{"event", "progress"}}});
  web::StreamStep behind = s.next();
  EXPECT_EQ(1u, count(behind.text(), "event: snapshot"));
  EXPECT_EQ(0u, count(behind.text(), "event: object"));
  EXPECT_EQ(web::Hub::kRecentEvents, count(behind.text(), "\"event\":\"progress\""));

  hub.stop();
  // After stop, a stream is told to end, which lets the thread that serves it leave.
  EXPECT_EQ(web::StreamStep::Kind::End, s.next().kind);
}

TEST(ServeHub, TheSnapshotIsItsDocumentToTheByte) {
  web::Hub hub(false, true, [] { return std::string("2027-01-03T10:00:00+00:00"); });
  web::Published p = published(kObjects, 7);
  hub.start(p);
  // The name with quotes in it makes the text comparison below cover escaping as well.
  Json events = Json::array({{{"event", "state"}, {"object", volume(2, "Mirror", "degraded")}, {"was", {{"state", "online"}}}},
                             {{"event", "renamed"}, {"object", volume(3, "Fast \"one\"", "online")}, {"was", {{"name", "Moving"}}}}});
  hub.publish(p, {events[0], events[1]});
  for (int i = 0; i < 2; ++i) {
    Job j;
    // Not changes, so two of them can be queued one behind the other.
    j.change = false;
    j.kind = JobKind::Sim;
    j.request = {{"command", "unplug 3"}};
    hub.queue(j);
  }
  Job running;
  ASSERT_TRUE(hub.take(running));
  running.follow = 3;  // followed: the job shows the object as each reading has it
  // Handed back while its state is still Running, so the job does not end here; it stays open and
  // follows volume 3 through the readings published after this.
  hub.finish(running);
  hub.publish(published(kObjects, 8), {});

  Stream s(hub);
  // Refers into the view that the hub holds. No publish follows, so it is not replaced while v is
  // in use.
  const web::ObjectsView& v = *hub.snapshot().view;
  // The expected document is put together as one JSON value, while the hub sends it in pieces.
  // Comparing the texts and not the parsed values also catches a difference in spacing, escapes or
  // the way numbers are written.
  Json document = {{"generation", 8}, {"time", "2027-01-03T10:00:00+00:00"}, {"server", {{"read_only", false}, {"sim_control", true}}},
                   {"system", v.system}, {"objects", v.objects}, {"check", v.check}, {"actions", v.actions},
                   {"alert_channels", web::channelsSection({}, {})}, {"jobs", hub.jobList()}, {"recent_events", events}};
  web::StreamStep step = s.next();
  std::string text = step.text();
  // The 7 is the number of the last message so far: two events, two jobs queued, one taken, one
  // handed back and one followed job moved on by the last reading.
  EXPECT_EQ(web::sseRetry(3000) + web::sseMessage("snapshot", 7, out::dump(document, true)), text);
  // The view's own text goes out, not a copy on the stream's thread, which would keep a heap of
  // the snapshot's size for itself.
  size_t shared = 0;
  // The assignment comes after the ||, so each piece adds 0 or 1. Two is reached when the objects
  // and the actions each went out once.
  for (const auto& piece : step.pieces) shared += piece == v.texts.objects || piece == v.texts.actions;
  EXPECT_EQ(2u, shared);
  EXPECT_NE(std::string::npos, text.find("\"percent\":40.0"));  // the followed job at the last reading
}

Json snapshotOf(const web::StreamStep& step) {
  std::string text = step.text();
  size_t data = text.find("event: snapshot\ndata: ");
  EXPECT_NE(std::string::npos, data);
  // Skips the 6 characters of "data: " and reads up to the end of that line. One line is enough,
  // since JSON text writes a line break inside a string as an escape.
  data = text.find("data: ", data) + 6;
  return Json::parse(text.substr(data, text.find('\n', data) - data));
}

TEST(ServeHub, TheEventListStartsWithTheHistoryBeforeWhatThisServerSaw) {
  web::Hub hub(false, false, [] { return std::string("T"); });
  hub.start(published(kObjects));
  // The "earlier" key is set when it is true and otherwise left out, not written as false.
  auto line = [](const char* text, bool earlier) {
    Json j = {{"time", "T"}, {"event", "alert"}, {"severity", "warning"}, {"object", nullptr}, {"text", text}};
    if (earlier) j["earlier"] = true;
    return j;
  };
  hub.publish(published(kObjects, 2), {{{"event", "state"}, {"object", volume(2, "Mirror", "degraded")}}});
  // More earlier lines than the list keeps: the newest of them, before the server's own.
  std::vector<Json> earlier;
  // The list holds 50, so this makes 55 lines, "old 0" to "old 54". The server's own event takes
  // one place, 49 are left for the history, and the oldest of those is "old 6".
  for (size_t i = 0; i < web::Hub::kRecentEvents + 5; ++i) earlier.push_back(line(("old " + std::to_string(i)).c_str(), true));
  hub.addEarlier(earlier);
  Stream s(hub);
  Json list = snapshotOf(s.next())["recent_events"];
  ASSERT_EQ(web::Hub::kRecentEvents, list.size());
  EXPECT_EQ("old 6", list[0]["text"]);
  EXPECT_EQ("old 54", list[list.size() - 2]["text"]);
  EXPECT_EQ("state", list.back()["event"]);

  // What the history gains while the server runs goes to the streams as it comes, and the oldest
  // earlier lines make room for it.
  hub.addLines({line("Stripe failed", false)});
  web::StreamStep next = s.next();
  EXPECT_EQ(1u, count(next.text(), "event: history"));
  EXPECT_EQ(1u, count(next.text(), "Stripe failed"));
  // Read through a new stream, because s has had its snapshot and would get later messages alone.
  Json after = snapshotOf(Stream(hub).next())["recent_events"];
  EXPECT_EQ("old 7", after[0]["text"]);
  EXPECT_EQ("Stripe failed", after.back()["text"]);
}

TEST(ServeHub, TheChannelsGoOutOnlyWhenTheyChanged) {
  web::Hub hub(false, false, [] { return std::string("T"); });
  hub.start(published(kObjects));
  Stream s(hub);
  EXPECT_EQ(web::channelsSection({}, {}), snapshotOf(s.next())["alert_channels"]);
  web::ChannelShown hook;
  hook.name = "hook";
  hook.type = "webhook";
  Json up = web::channelsSection({true, "/etc/quor/monitor.toml", ""}, {hook});
  // up is already a finished JSON value, so changing hook from here on does not alter it.
  hook.up = false;
  hook.failuresInARow = 3;
  hook.failed = 3;
  hook.answer = "HTTP 500: upstream unavailable";
  hook.lastAttempt = "2027-01-03T21:40:00+00:00";
  Json failing = web::channelsSection({true, "/etc/quor/monitor.toml", ""}, {hook});
  hub.publishChannels(up);
  hub.publishChannels(up);  // the same again: nothing to send
  hub.publishChannels(failing);
  std::string text = s.next().text();
  // Three calls but two messages, both delivered in one step. The failure count of 3 appears in
  // the second of them alone.
  EXPECT_EQ(2u, count(text, "event: channels"));
  EXPECT_EQ(1u, count(text, "\"failures_in_a_row\":3"));
  EXPECT_EQ(failing, snapshotOf(Stream(hub).next())["alert_channels"]);
}

TEST(ServeHub, StreamsAreLimitedAndTheirPlacesFreed) {
  Server s;
  // The responses are kept so that their streams stay open and hold their places. The vector is
  // declared after the server and is therefore destroyed before it.
  std::vector<HttpResponse> open;
  for (int i = 0; i < web::Handlers::kMaxStreams; ++i) {
    open.push_back(s.call(&web::Handlers::getEvents, "GET", {"/api/events"}));
    ASSERT_TRUE(open.back().stream != nullptr);
    EXPECT_EQ("text/event-stream", open.back().contentType);
  }
  HttpResponse refused = s.call(&web::Handlers::getEvents, "GET", {"/api/events"});
  EXPECT_EQ(503, refused.status);
  EXPECT_EQ(nullptr, refused.stream);
  // closed() gives the place back even though the response is still in the vector; the request
  // below gets it.
  open.front().stream->closed();
  EXPECT_TRUE(s.call(&web::Handlers::getEvents, "GET", {"/api/events"}).stream != nullptr);
}

// The record is 8 equal bytes, so a test can change the record, the listing or both, independently
// of each other. The kind keeps its default.
mon::Object object(uint32_t handle, const Json& listing, uint8_t recordByte) {
  mon::Object o;
  o.handle = handle;
  o.json = listing;
  o.record = std::vector<uint8_t>(8, recordByte);
  return o;
}

TEST(ServeView, OnlyObjectsThatChangedAreBuiltAgain) {
  int built = 0;
  // The first function makes an object's detail and counts its calls, the second the check
  // section, the third the metrics text. The fourth, for replacements, is left empty in this test.
  web::ViewMakers makers{[&built](const mon::Object& o) {
                           ++built;
                           Json j = o.json;
                           j["raw"] = o.record[0];
                           return j;
                         },
                         [](const mon::Snapshot&) { return Json{{"ok", true}}; },
                         [](const mon::Snapshot&) { return std::string("quor_up 1\n"); },
                         {}};
  mon::Snapshot first;
  first.objects = {object(2, volume(2, "Mirror", "online"), 1), object(4, disk(4, "SS5", "pass-through"), 1),
                   object(6, disk(6, "HD1", "member"), 1), object(7, disk(7, "HD2", "member"), 1)};
  // Without an earlier snapshot and view there is nothing to take over, so all four details are
  // built.
  auto v1 = web::viewOf(first, nullptr, nullptr, Json::object(), Json::array(), false, makers);
  EXPECT_EQ(4, built);

  // The disk's record changed (a claim); the volume reads the same, but one of its members now
  // shows another state in its listing while its own record did not change; a disk went, one came.
  Json missing = disk(6, "HD1", "member");
  missing["state"] = "missing";
  mon::Snapshot second;
  // Handle 2 is unchanged, 4 differs in listing and record, 6 in the listing alone, 7 is gone and
  // 8 is new. That leaves 4, 6 and 8 to build. Comparing the records alone would leave 6 with its
  // old state.
  second.objects = {object(2, volume(2, "Mirror", "online"), 1), object(4, disk(4, "SS5", "claimed"), 2),
                    object(6, missing, 1), object(8, disk(8, "NEW", "pass-through"), 1)};
  built = 0;
  auto v2 = web::viewOf(second, &first, v1.get(), Json::object(), Json::array(), false, makers);
  EXPECT_EQ(3, built);
  // Compares the two shared pointers, not their contents. Both views own the same JSON, so it must
  // not be modified once it is in a view.
  EXPECT_EQ(v1->details.at(2), v2->details.at(2));  // the very JSON of the last view
  EXPECT_EQ("claimed", (*v2->details.at(4))["usage"]);
  EXPECT_EQ(2, (*v2->details.at(4))["raw"]);
  EXPECT_EQ("missing", (*v2->details.at(6))["state"]);
  EXPECT_EQ(0u, v2->details.count(7));
  EXPECT_EQ(4u, v2->objects.size());
  EXPECT_EQ("claimed", v2->objects[1]["usage"]);
  EXPECT_EQ(4u, v2->actions.size());
  EXPECT_EQ("quor_up 1\n", v2->metrics);
}


// Mirror lost HD1 and may take HX3 (its data is lost) but not SS5 (too small) nor AR2 (in another
// array); Stripe is RAID 0, which no disk brings back.
web::Published degradedView(bool readOnly = false) {
  Json objects = Json::array({volume(2, "Mirror", "degraded"), volume(5, "Stripe", "failed"), disk(4, "SS5", "pass-through"),
                              disk(7, "HX3", "pass-through"), disk(8, "AR2", "member")});
  web::Published p = published(objects);
  // Works on a copy of the view, because the additions below belong to this snapshot alone.
  auto v = std::make_shared<web::ObjectsView>(*p.view);
  // A usable candidate has no "refused" key at all; its presence, with the reason as its text, is
  // what marks a disk that cannot be taken. HX3 has 3000 of the 1000 bytes needed, SS5 has 512,
  // and AR2 would be large enough with 2000.
  auto candidate = [](uint32_t handle, const char* name, uint64_t bytes, const char* refused) {
    Json c = {{"handle", handle}, {"name", name}, {"model", "HDD"}, {"size_bytes", bytes}, {"port", "Port 1"}, {"usage", "pass-through"}, {"data_lost", true}};
    if (refused != nullptr) c["refused"] = refused;
    return c;
  };
  v->replacements[2] = {{"volume", "Mirror"}, {"missing", "HD1"}, {"need_bytes", 1000},
                        {"candidates", {candidate(7, "HX3", 3000, nullptr), candidate(4, "SS5", 512, "it holds 512 B, less than the 1000 B the member needs"),
                                        candidate(8, "AR2", 2000, "it is in another array (Array_0001)")}},
                        {"recommended", "HX3"}, {"next", "quorctl replace Mirror --with HX3"}};
  // A volume that cannot be repaired has a refusal in place of the candidates, with the library's
  // code, which the handler passes on as a 422.
  v->replacements[5] = {{"refused", {{"code", 51}, {"name", "VolumeNotModifiable"}, {"message", "Stripe is RAID 0 and has no redundancy"}}}};
  // Volume 2 alone gets the replace action; without it, the case that goes through queueAction
  // would be refused for an action the volume lacks.
  v->actions["2"].push_back(web::replaceAction(readOnly));
  return {2, v};
}

TEST(ServeHandlers, AReplacementIsOfferedAndRefusedAsTheConsoleWould) {
  Server s;
  // The constructor has already started the hub with kObjects; this puts the degraded snapshot in
  // its place.
  s.hub.start(degradedView());
  cmd::ServeArgs readOnly;
  readOnly.readOnly = true;
  Server ro(readOnly);
  ro.hub.start(degradedView(true));

  HttpResponse offer = s.call(&web::Handlers::getReplacement, "GET", {"", "2"});
  ASSERT_EQ(200, offer.status) << offer.body;
  EXPECT_EQ("HX3", bodyOf(offer)["replacement"]["recommended"]);
  EXPECT_EQ(3u, bodyOf(offer)["replacement"]["candidates"].size());

  // A disk may be given by handle, as 7, or by name, as "AR2". The result is null where the server
  // refuses by its own rules and the library has no part in it.
  struct Case {
    const char* what;
    Server& server;
    web::Handlers::Handle handle;
    std::vector<std::string> matches;
    Json body;
    int status;
    const char* kind;
    const char* result;  // the library's code, for a library refusal
  } cases[] = {
      {"the offer for a RAID 0 volume", s, &web::Handlers::getReplacement, {"", "5"}, nullptr, 422, "library", "VolumeNotModifiable"},
      {"the offer for a disk", s, &web::Handlers::getReplacement, {"", "4"}, nullptr, 422, "library", "InvalidHandle"},
      {"a replacement without a disk", s, &web::Handlers::replaceRoute, {"", "2"}, {{"confirm", "Mirror"}}, 400, "usage", nullptr},
      {"a replacement with an unknown key", s, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", 7}, {"force", true}}, 400, "usage", nullptr},
      {"a disk too small", s, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", 4}, {"confirm", "Mirror"}}, 422, "library", "DiskTooSmall"},
      {"a disk of another array", s, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", "AR2"}, {"confirm", "Mirror"}}, 422, "library", "BadDiskSelection"},
      {"a lost disk's data without a confirmation", s, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", 7}}, 409, "not-confirmed", nullptr},
      {"a confirmation that is not the name", s, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", 7}, {"confirm", "mirror"}}, 409, "not-confirmed", nullptr},
      {"as an action, without a confirmation", s, &web::Handlers::queueAction, {"", "2", "replace"}, {{"disk", 7}}, 409, "not-confirmed", nullptr},
      {"a RAID 0 volume", s, &web::Handlers::replaceRoute, {"", "5"}, {{"disk", 7}, {"confirm", "Stripe"}}, 422, "library", "VolumeNotModifiable"},
      {"a read-only server", ro, &web::Handlers::replaceRoute, {"", "2"}, {{"disk", 7}, {"confirm", "Mirror"}}, 403, "read-only", nullptr},
  };
  for (Case& c : cases) {
    // The cases without a body are the offers, which are read with GET; the others ask for a
    // change and use POST.
    HttpResponse res = c.server.call(c.handle, c.body.is_null() ? "GET" : "POST", c.matches, c.body);
    EXPECT_EQ(c.status, res.status) << c.what;
    EXPECT_EQ(c.kind, bodyOf(res)["error"]["kind"]) << c.what << ": " << res.body;
    if (c.result != nullptr) {
      EXPECT_EQ(c.result, bodyOf(res)["result"]["name"]) << c.what;
    }
  }
  // No confirmation is sent here, yet the answer is about the size: whether the disk fits is
  // judged before the confirmation, so nobody is asked to confirm something that cannot be done.
  EXPECT_NE(std::string::npos, bodyOf(s.call(&web::Handlers::replaceRoute, "POST", {"", "2"}, {{"disk", 4}}))["error"]["message"].get<std::string>().find(
                                   "SS5 cannot take the place of HD1: it holds 512 B, less than"));
  EXPECT_EQ(0u, s.hub.jobList().size());

  HttpResponse queued = s.call(&web::Handlers::replaceRoute, "POST", {"", "2"}, {{"disk", 7}, {"confirm", "Mirror"}});
  ASSERT_EQ(202, queued.status) << queued.body;
  Json job = bodyOf(queued)["job"];
  EXPECT_EQ("replace", job["kind"]);
  EXPECT_EQ(Json({{"handle", 2}, {"name", "Mirror"}}), job["target"]);
  // A disk the snapshot does not offer is the job's to judge on the objects as they are then.
  Job taken;
  ASSERT_TRUE(s.hub.take(taken));
  // The request is kept as it was sent, confirmation included, so the job has all it needs to
  // judge again when it runs.
  EXPECT_EQ(Json({{"disk", 7}, {"confirm", "Mirror"}}), taken.request);
}

TEST(ServeJobs, AReplacementWaitsForItsRebuildAndSucceedsOnlyOnline) {
  auto t0 = Job::Clock::now();
  // Makes a fresh job for each course of events. followSince is the start of the wait for the
  // rebuild, and the times below are counted from it.
  auto replacing = [&]() {
    Job job;
    job.kind = JobKind::Replace;
    job.state = JobState::Running;
    job.follow = 2;
    job.followSince = t0;
    job.target = {{"handle", 2}, {"name", "Mirror"}};
    return job;
  };
  Json degraded = volume(2, "Mirror", "degraded"), at50 = volume(2, "Mirror", "rebuilding 50.0 %", 50), online = volume(2, "Mirror", "online");
  Job job = replacing();
  EXPECT_FALSE(web::followUp(job, &degraded, t0 + std::chrono::seconds(2)));  // the driver has not started yet
  // From here on the rebuild has been seen. The job then no longer waits for a start, and the next
  // state that is not a rebuild decides how it ends.
  EXPECT_TRUE(web::followUp(job, &at50, t0 + std::chrono::seconds(3)));
  EXPECT_EQ(Json(50.0), job.percent);
  EXPECT_TRUE(web::followUp(job, &online, t0 + std::chrono::seconds(9)));
  EXPECT_EQ(JobState::Done, job.state);
  EXPECT_EQ("Mirror is online", job.message);

  Job stopped = replacing();
  EXPECT_TRUE(web::followUp(stopped, &at50, t0));
  // The same degraded listing that was patiently ignored after 2 seconds is a failure here after
  // 1, because a rebuild was already running.
  EXPECT_TRUE(web::followUp(stopped, &degraded, t0 + std::chrono::seconds(1)));  // the new disk went during the rebuild
  EXPECT_EQ(JobState::Failed, stopped.state);
  EXPECT_EQ("the rebuild stopped: Mirror is degraded", stopped.message);

  Job neverStarted = replacing();
  // No rebuild was ever seen, so the time decides: 2 seconds were still a wait, 11 are too many.
  EXPECT_TRUE(web::followUp(neverStarted, &degraded, t0 + std::chrono::seconds(11)));
  EXPECT_EQ(JobState::Failed, neverStarted.state);
  EXPECT_EQ("the driver took the disk but started no rebuild: Mirror is degraded", neverStarted.message);
}

TEST(ServeHandlers, ACreateSizeIsReadAsTheConsoleReadsIt) {
  struct Case {
    Json body;
    uint32_t mb;
    const char* error;  // the start of the sentence, "" when it reads
  } cases[] = {
      {{{"size", "10G"}}, 10240, ""},       {{{"size", "1.5T"}}, 1572864, ""}, {{{"size", "500M"}}, 500, ""},
      {{{"size", "100"}}, 100, ""},         {{{"size", "MAX"}}, 0, ""},        {{{"size", ""}}, 0, ""},
      {{{"size_mb", 7}}, 7, ""},            {Json::object(), 0, ""},
      {{{"size", "10X"}}, 0, "size takes a size (100G, 1.5T; MiB without a unit) or max, not \"10X\""},
      {{{"size", "5000T"}}, 0, "size 5000T is too large"},
  };
  for (const Case& c : cases) {
    // Starts at 99, which no case expects, so a size of 0 has to be written by the function and
    // cannot be left over. 0 is what "max", an empty size and no size give.
    uint32_t mb = 99;
    std::string error = web::createSizeMb(c.body, mb);
    // The units are steps of 1024 over MiB: 10G is 10 x 1024 = 10240 and 1.5T is 1.5 x 1024 x 1024
    // = 1572864. 5000T would be 5242880000, more than the 4294967295 a uint32_t can hold.
    EXPECT_EQ(0u, error.rfind(c.error, 0)) << c.body << ": " << error;
    if (error.empty()) {
      EXPECT_EQ(c.mb, mb) << c.body;
    }
  }
  Server s;
  HttpResponse bad = s.call(&web::Handlers::createVolume, "POST", {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4}}, {"size", "10X"}});
  EXPECT_EQ(400, bad.status);
  EXPECT_EQ("size", bodyOf(bad)["error"]["field"]);
  // The two ways to give a size exclude each other, even where, as here, each would be readable by
  // itself.
  HttpResponse both = s.call(&web::Handlers::createVolume, "POST", {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4}}, {"size", "1G"}, {"size_mb", 1}});
  EXPECT_EQ(400, both.status);
  EXPECT_EQ(0u, s.hub.jobList().size());
  EXPECT_EQ(202, s.call(&web::Handlers::createVolume, "POST", {"/api/volumes"}, {{"level", "raid1"}, {"disks", {4}}, {"size", "10G"}}).status);
}

TEST(ServeView, OnlyAVolumeThatReplaceWouldTakeOffersTheReplacement) {
  // The last function decides by the name: Mirror gets an offer, though with an empty list of
  // candidates, and other volumes get a refusal.
  web::ViewMakers makers{[](const mon::Object& o) { return o.json; }, [](const mon::Snapshot&) { return Json{{"ok", true}}; },
                         [](const mon::Snapshot&) { return std::string(); },
                         [](const mon::Snapshot&, const mon::Object& o) {
                           return o.json["name"] == "Mirror" ? Json{{"candidates", Json::array()}} : Json{{"refused", {{"code", 51}}}};
                         }};
  mon::Snapshot s;
  s.objects = {object(2, volume(2, "Mirror", "degraded"), 1), object(3, volume(3, "Stripe", "failed"), 1), object(4, disk(4, "SS5", "pass-through"), 1)};
  // object() leaves the kind at its default, so the volumes have to be marked here: the kind, not
  // the listing's text, is what gets them asked about a replacement.
  s.objects[0].kind = s.objects[1].kind = QuorKind::Volume;
  // v is const, so the handle must already be a key of the actions; findAction returns null when
  // the object has no such action.
  auto has = [](const web::ObjectsView& v, const char* handle) { return !web::findAction(v.actions[handle], "replace").is_null(); };
  auto v = web::viewOf(s, nullptr, nullptr, Json::object(), Json::array(), false, makers);
  EXPECT_TRUE(has(*v, "2"));
  EXPECT_FALSE(has(*v, "3"));
  EXPECT_FALSE(has(*v, "4"));
  // The refusal for Stripe is kept beside the offer for Mirror, so the reason can be shown
  // although the action is not offered.
  EXPECT_EQ(2u, v->replacements.size());  // the disk has none
  auto ro = web::viewOf(s, nullptr, nullptr, Json::object(), Json::array(), true, makers);
  // On a read-only server the action stays in the list but is disabled; it does not disappear as
  // it does for Stripe.
  EXPECT_FALSE(web::findAction(ro->actions["2"], "replace")["enabled"].get<bool>());
}

}  // namespace
