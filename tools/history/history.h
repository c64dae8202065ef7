// The history: an SQLite database in WAL mode holding every event the monitor saw, every alert,
// every delivery attempt, the alerts still to be delivered and each channel's health, and the
// actions consoles performed. Several processes may write it at once (each waits up to five
// seconds for another's write); a crash loses at most the write it interrupted.
//
// One History is one connection: use it from one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "output.h"

struct sqlite3;

namespace hist {

// One line of the history.
struct Entry {
  int64_t id = 0;
  int64_t unixMs = 0;
  std::string time;      // ISO 8601 with the offset
  std::string type;      // "event", "alert", "resolved", "reminder", "delivery", "action"
  std::string severity;  // "info", "warning", "critical"
  std::string kind, name;  // the object ("" when none)
  int32_t port = -1;
  std::string text;
  out::Json detail;      // the event, alert or action as JSON
};

// An alert waiting for a channel.
struct Pending {
  int64_t id = 0;
  std::string channel, alertId;
  out::Json alert;
  uint32_t attempts = 0;
  int64_t dueMs = 0;
};

struct ChannelHealth {
  std::string channel;
  bool up = true;
  uint32_t failures = 0;  // failed attempts in a row
  uint64_t delivered = 0, failed = 0;
  std::string answer;     // what the other side said last
  int64_t lastMs = 0;
};

struct Filter {
  int64_t sinceMs = 0;
  std::string object;    // a name, any letter case
  std::string severity;  // at least this
  size_t limit = 0;      // the newest so many; 0: all
  std::vector<std::string> types;  // only lines of these types; empty: every type
  int64_t afterId = 0;   // only lines written after this one
  int64_t untilMs = 0;   // only lines older than this; 0: up to now
};

class History {
 public:
  History() = default;
  ~History();
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Opens (and creates) the database; false with `error` when it cannot.
  bool open(const std::string& path, std::string& error);
  // Opens an existing database for reading only.
  bool openExisting(const std::string& path, std::string& error);

  bool add(Entry& e);
  // Keeps the newest `rows` and nothing older than `days` (pending deliveries aside).
  void prune(uint32_t days, uint64_t rows, int64_t nowMs);
  std::vector<Entry> entries(const Filter& f);

  // The delivery queue.
  bool queue(const std::string& channel, const std::string& alertId, const out::Json& alert, int64_t dueMs);
  std::vector<Pending> due(const std::string& channel, int64_t nowMs, size_t limit);
  // When the next pending alert of the channel is due; -1 when none waits.
  int64_t nextDue(const std::string& channel);
  void retryLater(int64_t pendingId, uint32_t attempts, int64_t dueMs);
  void done(int64_t pendingId);
  size_t pendingCount(const std::string& channel);

  // Channel health: every attempt counts, the last answer is kept.
  ChannelHealth health(const std::string& channel);
  void recordAttempt(const std::string& channel, bool delivered, const std::string& answer, bool up, int64_t nowMs);
  std::vector<ChannelHealth> channels();

  const std::string& lastError() const { return m_error; }
  // The open connection, for the console's other stores kept in the same database (each makes its
  // own tables); nullptr before a successful open.
  sqlite3* connection() const { return m_db; }

 private:
  bool exec(const char* sql);
  bool setUp();
  sqlite3* m_db = nullptr;
  std::string m_error;
};

// Milliseconds since 1970, and the ISO 8601 text of such a time in local time with its offset.
int64_t nowMs();
std::string isoOf(int64_t unixMs);
// "24h", "7d", "90m" before now, or a date ("2026-12-24", "2026-12-24T10:00", "2026-12-24 10:00:00",
// local time); false for anything else.
bool parseSince(const std::string& text, int64_t nowMs, int64_t& sinceMs);

}  // namespace hist
