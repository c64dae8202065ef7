// The web console's rules without a socket: the request guard's verdicts, the event-stream
// framing, the confirmation of a deletion and the actions an object offers (the comparison of
// two snapshots is the monitor's, tested with it).
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "tools/serve/connectionGate.h"
#include "tools/serve/guard.h"
#include "tools/serve/model.h"
#include "tools/serve/monitorView.h"

namespace {

using out::Json;
using web::Verdict;

// Thirty-two hex digits. The cases below spoil this value by a single step (last digit changed,
// last digit dropped, one digit added), so a comparison that stops early or ignores length would
// show up.
const std::string kToken = "00112233445566778899aabbccddeeff";
// Begins with a slash and ends without one. The cases append "/" or "/api/..." themselves, and one
// appends "0/" to get a path that merely starts with the same text.
const std::string kPagePath = "/8899aabbccddeeff0011223344556677";

// Each row fills web::Request by position: method, path, Host, Origin, content type, the marker of
// a change, Authorization, Cookie, and the token from the address. A refused row is mostly valid
// apart from the point it names, so its verdict pins that one rule. The preflight row has a
// foreign Origin and no token and still gets BadMethod, so the method is judged before either of
// them.
TEST(ServeGuard, VerdictsByHostTokenOriginAndMethod) {
  web::Site site = web::siteFor("127.0.0.1", 8080, kToken, kPagePath);
  // The cookie header puts another pair first, so the guard has to find its own cookie by name
  // rather than take the start of the header.
  const std::string bearer = "Bearer " + kToken, cookie = "a=b; quor_token=" + kToken;
  const std::string page = "http://127.0.0.1:8080", json = "application/json";
  struct Case {
    const char* what;
    web::Request r;
    Verdict verdict;
  } cases[] = {
      {"the page with the cookie", {"GET", kPagePath + "/", "127.0.0.1:8080", "", "", "", "", cookie, ""}, Verdict::Pass},
      {"the page's API with the cookie", {"GET", kPagePath + "/api/status", "127.0.0.1:8080", "", "", "", "", cookie, ""}, Verdict::Pass},
      {"the cookie off the page's path", {"GET", "/api/status", "127.0.0.1:8080", "", "", "", "", cookie, ""}, Verdict::NoToken},
      {"the cookie on a longer name", {"GET", kPagePath + "0/", "127.0.0.1:8080", "", "", "", "", cookie, ""}, Verdict::NoToken},
      {"a script with the bearer", {"GET", "/api/status", "localhost:8080", "", "", "", bearer, "", ""}, Verdict::Pass},
      {"the host's letter case", {"GET", "/", "LOCALHOST:8080", "", "", "", bearer, "", ""}, Verdict::Pass},
      {"the printed address", {"GET", "/", "127.0.0.1:8080", "", "", "", "", "", kToken}, Verdict::Exchange},
      {"a wrong token in the address", {"GET", "/", "127.0.0.1:8080", "", "", "", "", "", "00112233445566778899aabbccddeefe"}, Verdict::NoToken},
      {"no token", {"GET", "/api/status", "127.0.0.1:8080", "", "", "", "", "", ""}, Verdict::NoToken},
      {"a token one character short", {"GET", "/", "127.0.0.1:8080", "", "", "", bearer.substr(0, bearer.size() - 1), "", ""}, Verdict::NoToken},
      {"another scheme", {"GET", "/", "127.0.0.1:8080", "", "", "", "Basic " + kToken, "", ""}, Verdict::NoToken},
      {"a rebinding name", {"GET", "/", "attacker.example:8080", "", "", "", bearer, "", ""}, Verdict::BadHost},
      {"another port", {"GET", "/", "127.0.0.1:8081", "", "", "", bearer, "", ""}, Verdict::BadHost},
      {"no Host", {"GET", "/", "", "", "", "", bearer, "", ""}, Verdict::BadHost},
      {"the other loopback", {"GET", "/", "[::1]:8080", "", "", "", bearer, "", ""}, Verdict::BadHost},
      {"a change from the page", {"POST", kPagePath + "/api/sim", "127.0.0.1:8080", page, json, "1", "", cookie, ""}, Verdict::Pass},
      {"a change with parameters", {"DELETE", "/api/volumes/2", "localhost:8080", "http://localhost:8080", "application/json; charset=utf-8", "1", bearer, "", ""}, Verdict::Pass},
      {"a change from another origin", {"POST", kPagePath + "/api/sim", "127.0.0.1:8080", "http://127.0.0.1:9000", json, "1", "", cookie, ""}, Verdict::BadOrigin},
      {"a change from the other name", {"POST", kPagePath + "/api/sim", "127.0.0.1:8080", "http://localhost:8080", json, "1", "", cookie, ""}, Verdict::BadOrigin},
      {"a change without Origin", {"PATCH", "/api/volumes/2", "127.0.0.1:8080", "", json, "1", bearer, "", ""}, Verdict::BadOrigin},
      {"a change without the marker", {"POST", kPagePath + "/api/sim", "127.0.0.1:8080", page, json, "", "", cookie, ""}, Verdict::BadOrigin},
      {"a form post", {"POST", kPagePath + "/api/sim", "127.0.0.1:8080", page, "text/plain", "1", "", cookie, ""}, Verdict::NotJson},
      {"a change never takes the address token", {"POST", "/api/sim", "127.0.0.1:8080", page, json, "1", "", "", kToken}, Verdict::NoToken},
      {"a change without a token", {"DELETE", "/api/volumes/2", "127.0.0.1:8080", page, json, "1", "", "", ""}, Verdict::NoToken},
      {"another method", {"PUT", "/api/volumes", "127.0.0.1:8080", page, json, "1", bearer, "", ""}, Verdict::BadMethod},
      {"a preflight", {"OPTIONS", "/api/volumes/2", "127.0.0.1:8080", "http://attacker.example", "", "", "", "", ""}, Verdict::BadMethod},
  };
  // The row's description is printed on a mismatch, since the verdict alone would not tell which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(c.verdict, web::guard(site, c.r).verdict) << c.what;
  web::Site v6 = web::siteFor("::1", 8080, kToken, kPagePath);
  EXPECT_EQ(Verdict::Pass, web::guard(v6, {"GET", "/", "[::1]:8080", "", "", "", bearer, "", ""}).verdict);
  EXPECT_EQ(Verdict::BadHost, web::guard(v6, {"GET", "/", "127.0.0.1:8080", "", "", "", bearer, "", ""}).verdict);
}

TEST(ServeGuard, CookiesAndSecrets) {
  // The value ends at the semicolon, and the pairs before and after it are skipped.
  EXPECT_EQ("abc", web::cookieValue("x=1; quor_token=abc; y=2", "quor_token"));
  // The whole cookie name has to match. A plain text search would find quor_token inside
  // my_quor_token and accept another cookie's value.
  EXPECT_EQ("", web::cookieValue("my_quor_token=abc", "quor_token"));
  EXPECT_EQ("", web::cookieValue("", "quor_token"));
  EXPECT_TRUE(web::sameSecret(kToken, kToken));
  EXPECT_FALSE(web::sameSecret("", ""));  // an empty token never matches
  // The real token is a prefix of the longer text here, so comparing just the expected number of
  // characters would wrongly match.
  EXPECT_FALSE(web::sameSecret(kToken + "0", kToken));
  // The zero byte shows that each byte keeps two digits: 0x00 gives "00", not "0", and the letters
  // come out in lower case.
  const uint8_t bytes[] = {0x00, 0x9f, 0xff};
  EXPECT_EQ("009fff", web::hexText(bytes, 3));
}

// The blank line that ends each expected text is what makes a client deliver the message. In the
// second case "a\n\nb\r\nc" becomes four data fields, a, an empty one, b and c, so \r\n counts as
// one break and not two.
TEST(ServeEvents, EveryLineOfTheDataIsItsOwnField) {
  EXPECT_EQ("id: 7\nevent: object\ndata: {\"a\":1}\n\n", web::sseMessage("object", 7, "{\"a\":1}"));
  // A line break inside the data would otherwise end the field, and an empty line the message.
  EXPECT_EQ("id: 1\nevent: x\ndata: a\ndata: \ndata: b\ndata: c\n\n", web::sseMessage("x", 1, "a\n\nb\r\nc"));
  // Empty data still gets its data field, because an event-stream client drops a message that has
  // none.
  EXPECT_EQ("id: 2\nevent: x\ndata: \n\n", web::sseMessage("x", 2, ""));
  // The time is in milliseconds, the unit the event-stream format gives to retry.
  EXPECT_EQ("retry: 3000\n\n", web::sseRetry(3000));
  // A line that starts with a colon is a comment in an event stream: it keeps traffic flowing
  // without raising an event in the page.
  EXPECT_EQ(':', web::sseKeepAlive()[0]);
}

// Letter case, a trailing space and a missing last letter each refuse the deletion. Two empty
// texts are equal and still refused, so an object without a name cannot be confirmed by typing
// nothing.
TEST(ServeEvents, ConfirmationIsTheCurrentNameExactly) {
  struct Case {
    const char* typed;
    const char* name;
    bool ok;
  } cases[] = {{"Mirror", "Mirror", true}, {"mirror", "Mirror", false}, {"Mirror ", "Mirror", false},
               {"", "", false},            {"Mirro", "Mirror", false},  {"Data", "Mirror", false}};
  for (const Case& c : cases) EXPECT_EQ(c.ok, web::confirmationMatches(c.typed, c.name)) << c.typed << " / " << c.name;
}

// The state text and the progress are separate fields that nothing here keeps in step: a migrating
// volume needs both, as in "migrating 40.0 %" with 40.
Json volume(uint32_t handle, const char* name, const char* state, const char* health, double progress = 0) {
  return {{"handle", handle}, {"kind", "volume"}, {"name", name}, {"state", state}, {"health", health},
          {"health_reason", nullptr}, {"size_bytes", 1024}, {"progress_percent", progress}};
}
// Health stays "ok" even for a missing disk, so the actions tested below have to follow from the
// state and the usage.
Json disk(uint32_t handle, const char* name, const char* state, const char* usage) {
  return {{"handle", handle}, {"kind", "raid-disk"}, {"name", name}, {"state", state}, {"health", "ok"},
          {"health_reason", nullptr}, {"size_bytes", 2048}, {"usage", usage}, {"smart_alarm", false}};
}

TEST(ServeActions, DisabledActionsSayWhy) {
  // The checks below go by index: 0 is the migrating volume, 1 an online member, 2 a missing
  // member, 3 the pass-through disk that is free to use.
  Json objects = Json::array({volume(2, "Mirror", "migrating 40.0 %", "ok", 40), disk(6, "HD1", "online", "member"),
                              disk(7, "HD2", "missing", "member"), disk(4, "SS5", "online", "pass-through")});
  // Folds an action into one text, "enabled" or the reason it is refused, so each check is one
  // comparison. The actions are worked out against the whole list, because some depend on other
  // objects.
  auto reason = [&](const Json& o, const char* name, bool readOnly = false) {
    Json a = web::findAction(web::actionsFor(o, objects, readOnly), name);
    EXPECT_FALSE(a.is_null()) << name;
    return a["enabled"].get<bool>() ? std::string("enabled") : a["reason"].get<std::string>();
  };
  EXPECT_EQ("wait until the migration ends", reason(objects[0], "delete"));
  // Being degraded does not block a deletion; the running migration does.
  EXPECT_EQ("enabled", reason(volume(2, "Mirror", "degraded", "warning"), "delete"));
  EXPECT_EQ("enabled", reason(objects[0], "use-disk"));  // SS5 is free
  EXPECT_EQ("a member cannot leave its array", reason(objects[1], "pass-through"));
  // This disk is a member as well as missing, and the missing state is the reason shown.
  EXPECT_EQ("the disk is missing", reason(objects[2], "claim"));
  EXPECT_EQ("enabled", reason(objects[3], "claim"));
  EXPECT_EQ("the disk is pass-through already", reason(objects[3], "pass-through"));
  // Claiming this same disk was enabled two checks earlier, so the read-only flag alone turns it
  // off.
  EXPECT_EQ("the server runs read-only", reason(objects[3], "claim", true));
  // The one disk left is online but a member, so it does not count as available and use-disk has
  // nothing to offer.
  Json withoutFree = Json::array({objects[1]});
  EXPECT_EQ("no disk outside an array is present",
            web::findAction(web::actionsFor(volume(2, "M", "online", "ok"), withoutFree, false), "use-disk")["reason"]);
}

// Time and severity are fixed so that expected lines can be written out in full. The port keeps
// its default unless a test sets it.
hist::Entry entry(const char* type, const char* kind, const char* name, const char* text, const Json& detail) {
  hist::Entry e;
  e.time = "2027-01-02T21:40:00+00:00";
  e.type = type;
  e.severity = "warning";
  e.kind = kind;
  e.name = name;
  e.text = text;
  e.detail = detail;
  return e;
}

TEST(ServeHistory, TheListShowsObjectEventsAlertsAndActionsOfTheHistory) {
  Json mirror = volume(2, "Mirror", "degraded", "warning");
  Json event = {{"time", "2027-01-02T21:40:00+00:00"}, {"event", "state"}, {"object", mirror}, {"was", {{"state", "online"}}}};
  // An object event keeps the stream's shape, with what watch says of it.
  Json expected = event;
  // The entry's text begins with the kind and name, "volume Mirror"; the line's text has just the
  // change, as the object is sent beside it.
  expected["text"] = "state online -> degraded";
  expected["earlier"] = true;
  EXPECT_EQ(expected, web::historyLine(entry("event", "volume", "Mirror", "volume Mirror  state online -> degraded", event), true));
  // Without the flag the key is absent altogether, not present as false, so the whole-object
  // comparison needs it erased.
  expected.erase("earlier");
  EXPECT_EQ(expected, web::historyLine(entry("event", "volume", "Mirror", "volume Mirror  state online -> degraded", event), false));

  // An alert's detail holds no object, so the line builds a small one from the entry's kind, name
  // and port. The id in the detail does not reach the line.
  hist::Entry alert = entry("alert", "raid-disk", "HD1T7A90215", "HD1T7A90215 missing", {{"id", "1-1"}});
  alert.port = 3;
  EXPECT_EQ(Json({{"time", "2027-01-02T21:40:00+00:00"}, {"event", "alert"}, {"severity", "warning"},
                  {"object", {{"kind", "raid-disk"}, {"name", "HD1T7A90215"}, {"port", 3}}}, {"text", "HD1T7A90215 missing"}}),
            web::historyLine(alert, false));
  // A console action concerns no listed object: the line carries a null object and keeps the full
  // text, including who did it.
  Json action = web::historyLine(entry("action", "console", "", "deleting Stripe: Success (by ana (pid 4120))", {{"what", "deleting Stripe"}}), true);
  EXPECT_TRUE(action["object"].is_null());
  EXPECT_EQ("deleting Stripe: Success (by ana (pid 4120))", action["text"]);
  EXPECT_EQ("resolved", web::historyLine(entry("resolved", "volume", "Mirror", "Resolved: Mirror degraded", {}), false)["event"]);

  // Not in the list: the monitor's notes, deliveries, reminders and an event whose detail is lost.
  struct Case {
    const char* what;
    hist::Entry e;
  } left[] = {
      {"a note", entry("event", "monitor", "", "serve started by ana (pid 1)", {{"by", "ana (pid 1)"}})},
      {"a delivery", entry("delivery", "channel", "hook", "alert 1-1 delivered to hook: HTTP 200", {{"delivered", true}})},
      {"a reminder", entry("reminder", "volume", "Mirror", "Still: Mirror degraded", {})},
      {"an unreadable event", entry("event", "volume", "Mirror", "volume Mirror  state online -> degraded", "not json")},
  };
  // A null result means the entry is left out. The last row equals the accepted event above except
  // for its detail, so the detail alone decides there.
  for (const Case& c : left) EXPECT_TRUE(web::historyLine(c.e, true).is_null()) << c.what;
}

}  // namespace

TEST(ServeConnections, AFullAddressOrServerMakesRoomFromTheOldestWaitingConnection) {
  using Gate = web::ConnectionGate;
  // The gate closes nothing itself here: it reports each connection to cut through the callback,
  // and this list keeps the order.
  std::vector<uintptr_t> cut;
  Gate gate([&cut](uintptr_t s) { cut.push_back(s); });
  const auto t0 = Gate::Clock::now();
  // Times are passed in, so ages are exact and the test never sleeps.
  auto at = [t0](int ms) { return t0 + std::chrono::milliseconds(ms); };
  // Connection s arrives s milliseconds after t0, so a lower number means a longer wait, and the
  // address is full when the loop ends.
  for (uintptr_t s = 1; s <= Gate::kPerAddress; ++s) ASSERT_TRUE(gate.admit(s, "127.0.0.1", at(static_cast<int>(s))));
  // Connection 1 is answered (a stream, say): the oldest waiting one, 2, makes room.
  gate.answering(1);
  EXPECT_TRUE(gate.admit(100, "127.0.0.1", at(100)));
  EXPECT_EQ(std::vector<uintptr_t>({2}), cut);
  // A connection that was cut counts no more, even before its thread left.
  EXPECT_TRUE(gate.admit(101, "127.0.0.1", at(101)));
  // Cutting 2 made room for 100, so the address is full again and 101 costs exactly one more, the
  // next oldest.
  EXPECT_EQ(std::vector<uintptr_t>({2, 3}), cut);
  // Other addresses fill the server; the oldest waiting of any address makes room.
  for (uintptr_t s = 200; gate.count() - cut.size() < Gate::kInAll; ++s) ASSERT_TRUE(gate.admit(s, "127.0.0.2", at(200)));
  // The newcomer's address holds no connection yet, so it is the limit for the whole server that
  // forces a cut.
  EXPECT_TRUE(gate.admit(300, "127.0.0.3", at(300)));
  // Connection 1 is being answered and 2 and 3 are already cut, which leaves 4 as the oldest
  // waiting, ahead of 100, 101 and those from 127.0.0.2.
  EXPECT_EQ(4u, cut.back());

  // Everything kept being answered: a newcomer is refused, nothing is cut.
  std::vector<uintptr_t> answeredAll;
  // A second gate with its own list, so the cuts recorded above cannot blur the check that none
  // happen here.
  Gate busy([&answeredAll](uintptr_t s) { answeredAll.push_back(s); });
  for (uintptr_t s = 1; s <= Gate::kPerAddress; ++s) {
    ASSERT_TRUE(busy.admit(s, "127.0.0.1", t0));
    busy.answering(s);
  }
  EXPECT_FALSE(busy.admit(99, "127.0.0.1", t0));
  EXPECT_TRUE(answeredAll.empty());
}

TEST(ServeConnections, OnlyAWaitingConnectionPastItsTimeIsCut) {
  using Gate = web::ConnectionGate;
  std::vector<uintptr_t> cut;
  Gate gate([&cut](uintptr_t s) { cut.push_back(s); });
  const auto t0 = Gate::Clock::now();
  gate.admit(1, "127.0.0.1", t0);  // never sends a whole request
  gate.admit(2, "127.0.0.1", t0);  // answered for a long time (an event stream)
  gate.answering(2);
  gate.admit(3, "127.0.0.1", t0);  // answered, then waits again from its answer
  gate.answering(3);
  // Waiting restarts the clock: connection 3 now expires at one and a half times kRequestTime
  // after t0, not at kRequestTime.
  gate.awaiting(3, t0 + Gate::kRequestTime / 2);
  // One millisecond short of the limit cuts nothing; the next call, exactly at the limit, does, so
  // the bound is inclusive.
  gate.cutExpired(t0 + Gate::kRequestTime - std::chrono::milliseconds(1));
  EXPECT_TRUE(cut.empty());
  gate.cutExpired(t0 + Gate::kRequestTime);
  EXPECT_EQ(std::vector<uintptr_t>({1}), cut);
  // Connection 3 has now waited one and a half times the limit. Connection 1 has not left yet but
  // is not reported a second time, and 2 is spared however long its answer takes.
  gate.cutExpired(t0 + Gate::kRequestTime * 2);
  EXPECT_EQ(std::vector<uintptr_t>({1, 3}), cut);
  gate.leave(1);
  gate.leave(3);
  // Unlike the expiry, this also cuts a connection being answered. Since 1 and 3 have left, only 2
  // is added.
  gate.cutAll();
  EXPECT_EQ(std::vector<uintptr_t>({1, 3, 2}), cut);
}
