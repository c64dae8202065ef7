// The library thread's readings of the objects, published to the hub as the API shows them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "../console.h"
#include "../monitor.h"
#include "hub.h"
#include "view.h"

namespace web {

// What each reading compares against and publishes with.
class Publisher {
 public:
  // Reads the system's constant parts (the levels) and the objects; the first snapshot is in the
  // hub before this returns, so no request finds none.
  Publisher(con::Console& c, Hub& hub, bool readOnly);

  // Reads the objects again and publishes them with what changed since the last reading; when
  // nothing did, the last view again.
  void readAndPublish();

  // The last reading, and who else is handed each further one (the monitor, when serve runs one).
  const mon::Snapshot& last() const { return m_previous; }
  void onReading(std::function<void(const mon::Snapshot&)> observer) { m_observer = std::move(observer); }

 private:
  std::shared_ptr<const ObjectsView> viewOf(const mon::Snapshot& now, const mon::Snapshot* before) const;

  con::Console& m_console;
  Hub& m_hub;
  out::Json m_system, m_levels;
  bool m_readOnly;
  mon::Snapshot m_previous;
  std::shared_ptr<const ObjectsView> m_view;
  uint64_t m_generation = 1;
  std::function<void(const mon::Snapshot&)> m_observer;
};

}  // namespace web
