/*
 * Keeps one row per disk name in a table of the history database, over a connection it neither
 * opens nor closes. The constructor settles whether the table can be used, and both methods turn
 * back at once when it cannot. Reading gathers the rows into a map by name; writing replaces whole
 * rows inside one transaction.
 */
#include "history/places.h"

#include <sqlite3.h>

#include "history/storeRows.h"

namespace hist {

namespace {

const char* const kTable =
    "CREATE TABLE IF NOT EXISTS places(name TEXT PRIMARY KEY, port INTEGER NOT NULL, multiplier_port INTEGER NOT NULL,"
    " port_name TEXT NOT NULL, model TEXT NOT NULL, size_bytes INTEGER NOT NULL, unix_ms INTEGER NOT NULL);";

}  // namespace

Places::Places(sqlite3* db) : m_db(db) {
  m_ready = tableReady(m_db, "places", kTable);
}

std::map<std::string, Place> Places::all() {
  std::map<std::string, Place> list;
  if (!m_ready) return list;
  sqlite3_stmt* s = nullptr;
  if (sqlite3_prepare_v2(m_db, "SELECT name, port, multiplier_port, port_name, model, size_bytes, unix_ms FROM places;", -1, &s, nullptr) != SQLITE_OK)
    return list;
  while (sqlite3_step(s) == SQLITE_ROW) {
    Place p;
    p.name = textAt(s, 0);
    p.port = sqlite3_column_int(s, 1);
    p.multiplierPort = sqlite3_column_int(s, 2);
    p.portName = textAt(s, 3);
    p.model = textAt(s, 4);
    p.bytes = static_cast<uint64_t>(sqlite3_column_int64(s, 5));
    p.unixMs = sqlite3_column_int64(s, 6);
    list[p.name] = p;
  }
  sqlite3_finalize(s);
  return list;
}

bool Places::remember(const std::vector<Place>& places) {
  if (!m_ready) return false;
  if (places.empty()) return true;
  // Takes the write lock before any row is touched; when this fails there is no transaction to
  // roll back.
  if (!exec(m_db, "BEGIN IMMEDIATE;")) return false;
  sqlite3_stmt* s = nullptr;
  bool ok = sqlite3_prepare_v2(m_db,
                               "INSERT OR REPLACE INTO places(name, port, multiplier_port, port_name, model, size_bytes, unix_ms)"
                               " VALUES(?, ?, ?, ?, ?, ?, ?);",
                               -1, &s, nullptr) == SQLITE_OK;
  for (const Place& p : places) {
    if (!ok) break;
    // A statement that has been stepped must be reset before it takes new bindings.
    sqlite3_reset(s);
    bindText(s, 1, p.name);
    sqlite3_bind_int(s, 2, p.port);
    sqlite3_bind_int(s, 3, p.multiplierPort);
    bindText(s, 4, p.portName);
    bindText(s, 5, p.model);
    sqlite3_bind_int64(s, 6, static_cast<int64_t>(p.bytes));
    sqlite3_bind_int64(s, 7, p.unixMs);
    ok = sqlite3_step(s) == SQLITE_DONE;
  }
  sqlite3_finalize(s);
  // One failed row undoes those before it; a successful rollback still returns false through `ok`.
  return exec(m_db, ok ? "COMMIT;" : "ROLLBACK;") && ok;
}

}  // namespace hist
