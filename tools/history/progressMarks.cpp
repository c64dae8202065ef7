/*
 * Carries the marks of running operations from one process to the next, one row per volume, in a
 * table of the history database. The constructor settles whether the table can be used; without it
 * reading gives an empty map and writing fails. A reading hands back the stored marks, and a later
 * write replaces them and deletes the ended volumes in the same transaction.
 */
#include "history/progressMarks.h"

#include <sqlite3.h>

#include "history/storeRows.h"

namespace hist {

namespace {

const char* const kTable =
    "CREATE TABLE IF NOT EXISTS progress_marks(volume TEXT PRIMARY KEY, operation TEXT NOT NULL, bytes INTEGER NOT NULL,"
    " start_at REAL NOT NULL, start_progress INTEGER NOT NULL, moved_at REAL NOT NULL, moved_progress INTEGER NOT NULL);";

}  // namespace

ProgressMarks::ProgressMarks(sqlite3* db) : m_db(db) {
  m_ready = tableReady(m_db, "progress_marks", kTable);
}

std::map<std::string, rate::Marks> ProgressMarks::all() {
  std::map<std::string, rate::Marks> list;
  if (!m_ready) return list;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT volume, operation, bytes, start_at, start_progress, moved_at, moved_progress FROM progress_marks;", -1,
                         &s, nullptr) != SQLITE_OK)
    return list;
  while (sqlite3_step(s) == SQLITE_ROW) {
    rate::Marks m;
    m.operation = textAt(s, 1);
    m.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 2));
    m.start = {sqlite3_column_double(s, 3), sqlite3_column_int(s, 4)};
    m.moved = {sqlite3_column_double(s, 5), sqlite3_column_int(s, 6)};
    // Marks that do not count as running are left out of the map, but their row stays in the
    // table.
    if (m.running()) list[textAt(s, 0)] = m;
  }
  sqlite3_finalize(s);
  return list;
}

bool ProgressMarks::keep(const std::map<std::string, rate::Marks>& marks, const std::vector<std::string>& ended) {
  if (!m_ready) return false;
  // With nothing to change, the write lock is not taken at all.
  if (marks.empty() && ended.empty()) return true;
  if (!exec(m_db, "BEGIN IMMEDIATE;")) return false;
  sqlite3_stmt* put = nullptr;
  sqlite3_stmt* drop = nullptr;
  // When the first prepare fails the second is skipped and `drop` stays null, which
  // sqlite3_finalize accepts.
  bool ok = sqlite3_prepare_v2(m_db,
                               "INSERT OR REPLACE INTO progress_marks(volume, operation, bytes, start_at, start_progress, moved_at,"
                               " moved_progress) VALUES(?, ?, ?, ?, ?, ?, ?);",
                               -1, &put, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(m_db, "DELETE FROM progress_marks WHERE volume = ?;", -1, &drop, nullptr) == SQLITE_OK;
  for (const auto& [volume, m] : marks) {
    if (!ok) break;
    sqlite3_reset(put);
    bindText(put, 1, volume);
    bindText(put, 2, m.operation);
    sqlite3_bind_int64(put, 3, static_cast<int64_t>(m.bytes));
    sqlite3_bind_double(put, 4, m.start.at);
    sqlite3_bind_int(put, 5, m.start.progress);
    sqlite3_bind_double(put, 6, m.moved.at);
    sqlite3_bind_int(put, 7, m.moved.progress);
    ok = sqlite3_step(put) == SQLITE_DONE;
  }
  // Deletes follow the writes, so a volume named in both ends without a row. Deleting a volume
  // that has none still counts as success.
  for (const std::string& volume : ended) {
    if (!ok) break;
    sqlite3_reset(drop);
    bindText(drop, 1, volume);
    ok = sqlite3_step(drop) == SQLITE_DONE;
  }
  sqlite3_finalize(put);
  sqlite3_finalize(drop);
  return exec(m_db, ok ? "COMMIT;" : "ROLLBACK;") && ok;
}

}  // namespace hist
