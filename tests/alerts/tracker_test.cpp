// The alert tracker on readings made here, with a clock the test moves: what raises, what
// resolves, what repeats and when.
#include <gtest/gtest.h>

#include "quor.h"
#include "tools/alerts/alerts.h"
#include "tools/console.h"

// The reader's other ends are stubbed in tests/console/recordsOnlyReader.cpp.

namespace {

namespace D = QuorRecord::Device;
// Tracker times are in milliseconds, while the reminder interval given to its constructor is in
// seconds: 86400 s there equals 24 * kHour here.
constexpr int64_t kHour = 3600 * 1000;

// Builds an object without a reader. The record stays all zero, and the reason says "the volume"
// whatever the kind, so only volume tests should look at it. The usage goes into the JSON, which
// is where the spare test makes its change.
mon::Object object(uint32_t handle, uint32_t kind, const std::string& name, const std::string& state, rec::Health health,
                   const std::string& usage = "member") {
  mon::Object o;
  o.handle = handle;
  o.kind = kind;
  o.name = name;
  o.state = state;
  o.health = health;
  o.reason = health == rec::Health::Ok ? "" : "the volume is " + state;
  o.record.assign(D::Size, 0);
  o.json = {{"usage", usage}};
  return o;
}

// The volume keeps handle 2 in each snapshot, so two of them describe one object that differs in
// state and health alone.
mon::Snapshot mirror(const std::string& state, rec::Health health) {
  mon::Snapshot s;
  s.objects.push_back(object(2, QuorKind::Volume, "Mirror", state, health));
  return s;
}

// Joins event and title, so that one comparison checks kind, wording, number and order of the
// alerts.
std::vector<std::string> titles(const std::vector<alert::Alert>& list) {
  std::vector<std::string> t;
  for (const alert::Alert& a : list) t.push_back(a.event + " " + a.title);
  return t;
}

TEST(Tracker, RemindsEveryIntervalWhileUnhealthyAndNeverWhenOff) {
  struct Case {
    double remindSeconds;
    int64_t at;
    size_t reminders;
  };
  // The interval's end is inclusive: nothing at 23 h, one reminder at exactly 24 h. An interval of
  // 0 turns reminders off, even after 1000 h. Each case takes a new tracker, since a reminder
  // moves the next due time.
  for (const Case& c : {Case{86400, 23 * kHour, 0}, Case{86400, 24 * kHour, 1}, Case{86400, 24 * kHour + 1, 1}, Case{0, 1000 * kHour, 0}}) {
    alert::Tracker t(c.remindSeconds);
    ASSERT_EQ(t.start(mirror("degraded", rec::Health::Warning), 0).size(), 1u);
    EXPECT_EQ(t.remind(c.at).size(), c.reminders) << c.remindSeconds << " s at " << c.at;
  }
  alert::Tracker t(86400);
  t.start(mirror("degraded", rec::Health::Warning), 0);
  ASSERT_EQ(titles(t.remind(24 * kHour)), std::vector<std::string>{"reminder Still: Mirror degraded"});
  EXPECT_TRUE(t.remind(47 * kHour).empty()) << "the next one a whole interval after the last";
  EXPECT_EQ(t.remind(48 * kHour).size(), 1u);
  // The last reminder was at 48 h, so another would be due at 100 h if the alert were still
  // active.
  t.update(mirror("degraded", rec::Health::Warning), mirror("online", rec::Health::Ok), 49 * kHour);
  EXPECT_TRUE(t.remind(100 * kHour).empty()) << "nothing is reminded once resolved";
}

TEST(Tracker, RaisesOnceAndAgainOnlyWhenWorse) {
  alert::Tracker t(0);
  mon::Snapshot ok = mirror("online", rec::Health::Ok), degraded = mirror("degraded", rec::Health::Warning),
                failed = mirror("failed", rec::Health::Critical);
  EXPECT_TRUE(t.start(ok, 0).empty());
  EXPECT_EQ(titles(t.update(ok, degraded, 1)), std::vector<std::string>{"raised Mirror degraded"});
  EXPECT_TRUE(t.update(degraded, degraded, 2).empty()) << "the same reading again";
  std::vector<alert::Alert> worse = t.update(degraded, failed, 3);
  ASSERT_EQ(worse.size(), 1u);
  EXPECT_EQ(worse[0].severity, cfg::Severity::Critical);
  EXPECT_EQ(worse[0].before, "degraded");
  // The alert stays active at its worst grade. That is why the step to online below resolves it as
  // Critical, although the reading just before was only a Warning.
  EXPECT_TRUE(t.update(failed, degraded, 4).empty()) << "better, but not well: no alert";
  std::vector<alert::Alert> back = t.update(degraded, ok, 5);
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].event, "resolved");
  EXPECT_EQ(back[0].severity, cfg::Severity::Critical) << "a resolution reaches whoever the alert reached";
  EXPECT_EQ(t.activeCount(), 0u);
}

TEST(Tracker, RebuildStartAndEndWithItsDuration) {
  alert::Tracker t(0);
  mon::Snapshot degraded = mirror("degraded", rec::Health::Warning), rebuilding = mirror("rebuilding", rec::Health::Warning),
                ok = mirror("online", rec::Health::Ok);
  // Raises the degraded alert that the last step resolves; its title keeps "degraded" although the
  // volume has since been rebuilding.
  t.start(degraded, 0);
  EXPECT_EQ(titles(t.update(degraded, rebuilding, 1000)), std::vector<std::string>{"started The rebuild of Mirror started"});
  // 192 s after the rebuild began at 1000 ms, hence 3 min 12 s; counted from the tracker's start
  // at 0 it would be 3 min 13 s.
  std::vector<alert::Alert> end = t.update(rebuilding, ok, 1000 + 192 * 1000);
  ASSERT_EQ(titles(end), (std::vector<std::string>{"finished The rebuild of Mirror finished", "resolved Resolved: Mirror degraded"}));
  EXPECT_EQ(end[0].reason, "it took 3 min 12 s");
}

TEST(Tracker, SpareTakenIntoUse) {
  alert::Tracker t(0);
  mon::Snapshot before, after;
  // Handle and health stay the same in both snapshots, so the alert can come only from the usage
  // leaving "spare".
  before.objects.push_back(object(6, QuorKind::RaidDisk, "SPARE1000", "spare", rec::Health::Ok, "spare"));
  after.objects.push_back(object(6, QuorKind::RaidDisk, "SPARE1000", "rebuilding", rec::Health::Ok, "sync-target"));
  t.start(before, 0);
  EXPECT_EQ(titles(t.update(before, after, 1)), std::vector<std::string>{"spare Spare SPARE1000 taken into use"});
}

TEST(Tracker, DriverNotAnsweringHidesNothingAndResolves) {
  alert::Tracker t(0);
  mon::Snapshot degraded = mirror("degraded", rec::Health::Warning), stopped;
  // This snapshot holds no objects at all, so the mirror is absent from it; that must not count as
  // a recovery.
  stopped.stopped = true;
  t.start(degraded, 0);
  EXPECT_EQ(titles(t.update(degraded, stopped, 1)), std::vector<std::string>{"raised The storage driver stopped answering"});
  EXPECT_TRUE(t.update(degraded, stopped, 2).empty());
  // Before and after are the same reading here, so the tracker itself has to remember that the
  // driver had stopped.
  EXPECT_EQ(titles(t.update(degraded, degraded, 3)), std::vector<std::string>{"resolved Resolved: The storage driver stopped answering"})
      << "the mirror's alert stays: it was unseen, not well";
}

TEST(Tracker, FailingChannelRaisesOnceAndResolves) {
  alert::Tracker t(0);
  EXPECT_EQ(titles(t.channel("ops-mail", true, "Couldn't connect to server", 0)),
            std::vector<std::string>{"raised alert channel ops-mail failing: Couldn't connect to server"});
  // A different error text on a channel already failing is no new alert.
  EXPECT_TRUE(t.channel("ops-mail", true, "again", 1).empty());
  EXPECT_EQ(t.channel("ops-mail", false, "250 Ok", 2).size(), 1u);
}

}  // namespace
