// The marks of the rebuilds and migrations that run, by the volume's name: where each was first
// seen and where its progress last moved. A table of its own in the history database, so that a
// one-shot command (a second `show`, a `metrics` collector run every minute) measures a rate from
// what an earlier reading saw.
//
// Works on a connection opened by a History (one thread at a time, as the History).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "progressRate.h"

struct sqlite3;

namespace hist {

class ProgressMarks {
 public:
  // Makes the table when it is not there yet; ready() says whether that worked.
  explicit ProgressMarks(sqlite3* db);
  bool ready() const { return m_ready; }

  std::map<std::string, rate::Marks> all();
  // Writes the marks given and drops those of the volumes named in `ended`, in one transaction;
  // false (nothing written) when the database refuses.
  bool keep(const std::map<std::string, rate::Marks>& marks, const std::vector<std::string>& ended);

 private:
  sqlite3* m_db;
  bool m_ready = false;
};

}  // namespace hist
