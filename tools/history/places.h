// Where each disk was last seen, by its name (the serial, or the alternative serial of a disk
// without one): the port, the port multiplier's port behind it, the port's name, the model and the
// exact size. A table of its own in the history database, so that a member that went missing can
// still be found in its bay.
//
// Works on a connection opened by a History (one thread at a time, as the History).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct sqlite3;

namespace hist {

struct Place {
  std::string name;
  int32_t port = -1;
  int32_t multiplierPort = -1;  // -1: on the port itself
  std::string portName;         // "Port 3"
  std::string model;
  uint64_t bytes = 0;
  int64_t unixMs = 0;  // when the disk was last seen there

  // The same place (the time aside).
  bool samePlace(const Place& o) const {
    return port == o.port && multiplierPort == o.multiplierPort && portName == o.portName && model == o.model && bytes == o.bytes;
  }
};

class Places {
 public:
  // Makes the table when it is not there yet; ready() says whether that worked.
  explicit Places(sqlite3* db);
  bool ready() const { return m_ready; }

  std::map<std::string, Place> all();
  // Every place given, in one transaction; false (nothing written) when the database refuses.
  bool remember(const std::vector<Place>& places);

 private:
  sqlite3* m_db;
  bool m_ready = false;
};

}  // namespace hist
