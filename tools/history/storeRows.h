// What the stores that keep a table of their own in the history database share: statements run
// whole, texts in and out of rows, and the table made only where it is not there yet.
#pragma once

#include <sqlite3.h>

#include <string>

namespace hist {

inline bool exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

inline std::string textAt(sqlite3_stmt* s, int column) {
  const unsigned char* t = sqlite3_column_text(s, column);
  return t == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

inline void bindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// Whether the store's table is there, making it with `create` when it is not. A database that has
// it already is only read: a reader without write access to it still finds what it holds.
inline bool tableReady(sqlite3* db, const char* table, const char* create) {
  if (db == nullptr) return false;
  sqlite3_stmt* s = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type='table' AND name=?;", -1, &s, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(s, 1, table, -1, SQLITE_STATIC);
    found = sqlite3_step(s) == SQLITE_ROW;
  }
  sqlite3_finalize(s);
  return found || exec(db, create);
}

}  // namespace hist
