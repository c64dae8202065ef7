/*
 * Keeps three things in one SQLite database: the log of entries, the alerts still to be delivered
 * and a running tally for each channel. open() or openExisting() must succeed before any other
 * method, as both run setUp(), which checks the schema version and makes the tables when they are
 * not there. A queued alert stays in its table while due() hands it out, until done() deletes it
 * or retryLater() moves its time; recordAttempt() keeps the tally separately. Times are Unix
 * milliseconds, and isoOf() and parseSince() convert them to and from local time.
 */
#include "history/history.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <sqlite3.h>

#include "config/monitorConfig.h"
#include "alertOs.h"

namespace hist {

namespace {

// Version 1: entries, the delivery queue, channel health. A later version adds its tables in
// setUp() and raises the number; an older program refuses a newer database.
constexpr int kSchemaVersion = 1;

// AUTOINCREMENT keeps the ids of deleted rows from being used again, so a reader can ask for what
// follows the last id it saw, and a higher id means a later insertion.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS entries(id INTEGER PRIMARY KEY AUTOINCREMENT, unix_ms INTEGER NOT NULL, time TEXT NOT NULL,"
    " type TEXT NOT NULL, severity TEXT NOT NULL, kind TEXT NOT NULL, name TEXT NOT NULL, port INTEGER NOT NULL,"
    " text TEXT NOT NULL, detail TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS entries_by_time ON entries(unix_ms);"
    "CREATE TABLE IF NOT EXISTS pending(id INTEGER PRIMARY KEY AUTOINCREMENT, channel TEXT NOT NULL, alert_id TEXT NOT NULL,"
    " alert TEXT NOT NULL, attempts INTEGER NOT NULL, due_ms INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS pending_by_channel ON pending(channel, due_ms);"
    "CREATE TABLE IF NOT EXISTS channels(channel TEXT PRIMARY KEY, up INTEGER NOT NULL, failures INTEGER NOT NULL,"
    " delivered INTEGER NOT NULL, failed INTEGER NOT NULL, answer TEXT NOT NULL, last_ms INTEGER NOT NULL);";

// A prepared statement, finalised when it goes out of scope.
class Statement {
 public:
  // SQL that does not compile leaves m_s null. step() then gives SQLITE_ERROR, and SQLite accepts
  // a null statement in finalize, so callers can rely on the result of step() alone.
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &m_s, nullptr); }
  ~Statement() { sqlite3_finalize(m_s); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return m_s != nullptr; }
  Statement& bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the text, which it must, as callers pass temporaries such
    // as the result of out::dump().
    sqlite3_bind_text(m_s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int i, int64_t v) {
    sqlite3_bind_int64(m_s, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error.
  int step() { return m_s == nullptr ? SQLITE_ERROR : sqlite3_step(m_s); }
  int64_t integer(int column) { return sqlite3_column_int64(m_s, column); }
  std::string text(int column) {
    const unsigned char* t = sqlite3_column_text(m_s, column);
    return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(m_s, column)));
  }

 private:
  sqlite3_stmt* m_s = nullptr;
};

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years start in March here, which puts the leap day last, and are grouped in eras of 400 years
  // or 146097 days. 1970-01-01 counts as month 10 of 1969: era 4, year 369 of it, day 306 of the
  // year, day 135080 of the era, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2 ? 1 : 0;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yearOfEra = y - era * 400;
  int64_t dayOfYear = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// The local time's offset from UTC at a moment, in seconds.
long localOffsetSeconds(int64_t unixMs) {
  std::time_t t = static_cast<std::time_t>(unixMs / 1000);
  std::tm local = alertos::localCalendar(unixMs / 1000);
  std::tm utc = alertos::utcCalendar(unixMs / 1000);
  // mktime() reads the UTC fields as local time and so misses by the offset: at UTC+2 it gives t -
  // 7200, and the difference is 7200. The daylight flag is copied so that both sides use the same
  // rule.
  utc.tm_isdst = local.tm_isdst;
  return static_cast<long>(std::difftime(t, std::mktime(&utc)));
}

// Parses without throwing; text that is not JSON comes back as a JSON string, so one damaged row
// does not stop a listing.
out::Json parsedOr(const std::string& text) {
  out::Json j = out::Json::parse(text, nullptr, false);
  return j.is_discarded() ? out::Json(text) : j;
}

}  // namespace

History::~History() {
  if (m_db != nullptr) sqlite3_close(m_db);
}

bool History::exec(const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    m_error = message != nullptr ? message : sqlite3_errstr(rc);
    sqlite3_free(message);
    return false;
  }
  return true;
}

bool History::setUp() {
  // Another writer may hold the database for a moment: wait for it rather than fail.
  sqlite3_busy_timeout(m_db, 5000);
  if (!exec("PRAGMA synchronous=NORMAL;")) return false;
  int64_t found = 0;
  {
    // The inner scope finalises the statement before the steps below; left open on its row, it
    // would hold a read transaction while the journal mode changes.
    Statement version(m_db, "PRAGMA user_version;");
    if (version.step() == SQLITE_ROW) found = version.integer(0);
  }
  if (found > kSchemaVersion) {
    m_error = "the database was written by a newer quorctl (schema " + std::to_string(found) + ")";
    return false;
  }
  // A database made before is in WAL mode for good and has its tables: opening it writes nothing,
  // so that writers opening it at once do not wait for each other.
  if (found == kSchemaVersion) return true;
  if (!exec("PRAGMA journal_mode=WAL;")) return false;
  // IMMEDIATE takes the write lock at once. A second process that also found version 0 waits here,
  // then finds the tables there and changes nothing. The version is set in the same transaction,
  // so it cannot be seen without the tables; the 1 in that text has to agree with kSchemaVersion.
  if (!exec("BEGIN IMMEDIATE;")) return false;
  bool made = exec(kSchema) && exec("PRAGMA user_version=1;");
  return exec(made ? "COMMIT;" : "ROLLBACK;") && made;
}

bool History::open(const std::string& path, std::string& error) {
  std::string why;
  if (!alertos::makeParentFolder(path, why)) {
    error = path + ": cannot make its folder: " + why;
    return false;
  }
  // SQLite usually gives a handle even when opening fails; m_db keeps it for the message below and
  // the destructor closes it. NOMUTEX leaves out SQLite's own lock on the connection, so two
  // threads must not use it at once.
  int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK || !setUp()) {
    error = path + ": " + (rc != SQLITE_OK ? std::string(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)) : m_error);
    return false;
  }
  return true;
}

bool History::openExisting(const std::string& path, std::string& error) {
  // Without the CREATE flag a missing file is an error instead of a new database.
  int rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK || !setUp()) {
    error = path + ": " + (rc != SQLITE_OK ? std::string(m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc)) : m_error);
    return false;
  }
  return true;
}

// Fills in the caller's entry: a unixMs of 0 becomes the present, an empty time its text, and id
// the new row's number. After a failure id is untouched, but the two times may be set.
bool History::add(Entry& e) {
  if (e.unixMs == 0) e.unixMs = nowMs();
  if (e.time.empty()) e.time = isoOf(e.unixMs);
  Statement s(m_db,
              "INSERT INTO entries(unix_ms, time, type, severity, kind, name, port, text, detail) VALUES(?,?,?,?,?,?,?,?,?);");
  s.bind(1, e.unixMs).bind(2, e.time).bind(3, e.type).bind(4, e.severity).bind(5, e.kind).bind(6, e.name);
  s.bind(7, static_cast<int64_t>(e.port)).bind(8, e.text).bind(9, e.detail.is_null() ? std::string("{}") : out::dump(e.detail, true));
  if (s.step() != SQLITE_DONE) {
    m_error = sqlite3_errmsg(m_db);
    return false;
  }
  e.id = sqlite3_last_insert_rowid(m_db);
  return true;
}

void History::prune(uint32_t days, uint64_t rows, int64_t now) {
  Statement old(m_db, "DELETE FROM entries WHERE unix_ms < ?;");
  old.bind(1, now - static_cast<int64_t>(days) * 86400000LL).step();
  // Counts ids, not rows: with a highest id of 1000 and rows at 200, ids up to 800 go, and gaps
  // among the rest are not made up for. In an empty table MAX is null and nothing matches.
  Statement many(m_db, "DELETE FROM entries WHERE id <= (SELECT MAX(id) FROM entries) - ?;");
  many.bind(1, static_cast<int64_t>(rows)).step();
}

std::vector<Entry> History::entries(const Filter& f) {
  // The types as one text, ",event,alert,", matched with instr: a statement of its own per count
  // of types would be no simpler.
  std::string types;
  for (const std::string& t : f.types) types += "," + t;
  if (!types.empty()) types += ",";
  // An empty object, an empty type list and an untilMs of 0 each switch their condition off, which
  // is why those values are bound twice. sinceMs is included, untilMs and afterId are not. The
  // numbers in the CASE have to agree with those of cfg::Severity, as the two are compared.
  Statement s(m_db,
              "SELECT id, unix_ms, time, type, severity, kind, name, port, text, detail FROM entries"
              " WHERE unix_ms >= ? AND (? = '' OR name = ? COLLATE NOCASE)"
              " AND (CASE severity WHEN 'critical' THEN 2 WHEN 'warning' THEN 1 ELSE 0 END) >= ?"
              " AND (? = '' OR instr(?, ',' || type || ',') > 0) AND id > ? AND (? = 0 OR unix_ms < ?)"
              " ORDER BY id DESC LIMIT ?;");
  cfg::Severity least = cfg::Severity::Info;
  cfg::severityOf(f.severity, least);
  s.bind(1, f.sinceMs).bind(2, f.object).bind(3, f.object).bind(4, static_cast<int64_t>(least));
  s.bind(5, types).bind(6, types).bind(7, f.afterId).bind(8, f.untilMs).bind(9, f.untilMs);
  s.bind(10, f.limit == 0 ? INT64_MAX : static_cast<int64_t>(f.limit));
  std::vector<Entry> list;
  while (s.step() == SQLITE_ROW) {
    Entry e;
    e.id = s.integer(0);
    e.unixMs = s.integer(1);
    e.time = s.text(2);
    e.type = s.text(3);
    e.severity = s.text(4);
    e.kind = s.text(5);
    e.name = s.text(6);
    e.port = static_cast<int32_t>(s.integer(7));
    e.text = s.text(8);
    e.detail = parsedOr(s.text(9));
    list.push_back(std::move(e));
  }
  // Descending order made LIMIT keep the newest rows; turned round, the list runs from oldest to
  // newest.
  std::reverse(list.begin(), list.end());
  return list;
}

bool History::queue(const std::string& channel, const std::string& alertId, const out::Json& alert, int64_t dueMs) {
  Statement s(m_db, "INSERT INTO pending(channel, alert_id, alert, attempts, due_ms) VALUES(?,?,?,0,?);");
  s.bind(1, channel).bind(2, alertId).bind(3, out::dump(alert, true)).bind(4, dueMs);
  if (s.step() == SQLITE_DONE) return true;
  m_error = sqlite3_errmsg(m_db);
  return false;
}

// Only reads: the rows stay queued, so an alert whose sender stops before done() or retryLater()
// is handed out again. The order is that of queueing, not of due times.
std::vector<Pending> History::due(const std::string& channel, int64_t now, size_t limit) {
  Statement s(m_db, "SELECT id, alert_id, alert, attempts, due_ms FROM pending WHERE channel = ? AND due_ms <= ? ORDER BY id LIMIT ?;");
  s.bind(1, channel).bind(2, now).bind(3, static_cast<int64_t>(limit));
  std::vector<Pending> list;
  while (s.step() == SQLITE_ROW) {
    Pending p;
    p.id = s.integer(0);
    p.channel = channel;
    p.alertId = s.text(1);
    p.alert = parsedOr(s.text(2));
    p.attempts = static_cast<uint32_t>(s.integer(3));
    p.dueMs = s.integer(4);
    list.push_back(std::move(p));
  }
  return list;
}

int64_t History::nextDue(const std::string& channel) {
  // An aggregate gives a row even for an empty queue, so the count tells whether there is a time.
  // Alerts due at 5000 and 9000 give 5000, which may already be past; -1 means none.
  Statement c(m_db, "SELECT COUNT(*), COALESCE(MIN(due_ms), -1) FROM pending WHERE channel = ?;");
  c.bind(1, channel);
  return c.step() == SQLITE_ROW && c.integer(0) > 0 ? c.integer(1) : -1;
}

// attempts is the new total, not an amount to add.
void History::retryLater(int64_t pendingId, uint32_t attempts, int64_t dueMs) {
  Statement s(m_db, "UPDATE pending SET attempts = ?, due_ms = ? WHERE id = ?;");
  s.bind(1, static_cast<int64_t>(attempts)).bind(2, dueMs).bind(3, pendingId).step();
}

void History::done(int64_t pendingId) {
  Statement s(m_db, "DELETE FROM pending WHERE id = ?;");
  s.bind(1, pendingId).step();
}

size_t History::pendingCount(const std::string& channel) {
  Statement s(m_db, "SELECT COUNT(*) FROM pending WHERE channel = ?;");
  s.bind(1, channel);
  return s.step() == SQLITE_ROW ? static_cast<size_t>(s.integer(0)) : 0;
}

// A channel with no row yet gets the defaults of ChannelHealth under its name.
ChannelHealth History::health(const std::string& channel) {
  ChannelHealth h;
  h.channel = channel;
  Statement s(m_db, "SELECT up, failures, delivered, failed, answer, last_ms FROM channels WHERE channel = ?;");
  s.bind(1, channel);
  if (s.step() == SQLITE_ROW) {
    h.up = s.integer(0) != 0;
    h.failures = static_cast<uint32_t>(s.integer(1));
    h.delivered = static_cast<uint64_t>(s.integer(2));
    h.failed = static_cast<uint64_t>(s.integer(3));
    h.answer = s.text(4);
    h.lastMs = s.integer(5);
  }
  return h;
}

void History::recordAttempt(const std::string& channel, bool delivered, const std::string& answer, bool up, int64_t now) {
  // ?4 is 1 for a delivery and 0 for a failure, so 1 - ?4 counts the failures. From 5 delivered, 1
  // failed and 2 failures in a row, a failed attempt leads to 5, 2 and 3, a delivery to 6, 1 and
  // 0. up is stored as the caller gives it.
  Statement s(m_db,
              "INSERT INTO channels(channel, up, failures, delivered, failed, answer, last_ms) VALUES(?1, ?2, ?3, ?4, 1 - ?4, ?5, ?6)"
              " ON CONFLICT(channel) DO UPDATE SET up = ?2, failures = CASE WHEN ?4 THEN 0 ELSE failures + 1 END,"
              " delivered = delivered + ?4, failed = failed + 1 - ?4, answer = ?5, last_ms = ?6;");
  s.bind(1, channel).bind(2, static_cast<int64_t>(up)).bind(3, static_cast<int64_t>(delivered ? 0 : 1));
  s.bind(4, static_cast<int64_t>(delivered)).bind(5, answer).bind(6, now).step();
}

std::vector<ChannelHealth> History::channels() {
  std::vector<ChannelHealth> list;
  Statement s(m_db, "SELECT channel FROM channels ORDER BY channel;");
  while (s.step() == SQLITE_ROW) list.push_back(health(s.text(0)));
  return list;
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string isoOf(int64_t unixMs) {
  std::tm local = alertos::localCalendar(unixMs / 1000);
  long offset = localOffsetSeconds(unixMs);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The sign is taken off before dividing: -12600 seconds are 210 minutes and print as "-03:30".
  long minutes = (offset < 0 ? -offset : offset) / 60;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(text) + zone;
}

bool parseSince(const std::string& text, int64_t now, int64_t& sinceMs) {
  double seconds = 0;
  if (text.find('-') == std::string::npos) {
    if (!cfg::parseDuration(text, seconds)) return false;
    sinceMs = now - static_cast<int64_t>(seconds * 1000);
    return true;
  }
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = 0, end = 0;
  // The number of fields read tells the form: 3 is a date, 6 adds hour and minute, 7 the seconds.
  // The last %c catches a character after the seconds, which makes 8 and is refused; "2024-05-01T"
  // stops at 4 and is refused too.
  int got = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d%c", &year, &month, &day, &separator, &hour, &minute, &second, &end);
  bool dateOnly = got == 3, withMinutes = got == 6, withSeconds = got == 7;
  if (!(dateOnly || withMinutes || withSeconds) || (got > 3 && separator != 'T' && separator != ' ')) return false;
  if (year < 1970 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;
  // By the calendar rather than mktime, whose 32-bit time ends in 2038; in today's offset.
  int64_t at = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  sinceMs = (at - localOffsetSeconds(now)) * 1000;
  return true;
}

}  // namespace hist
