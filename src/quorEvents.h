// QuorEvents: createEvent and killEvent; one worker thread per event calls the console back when the
// device list changes.
#pragma once

#include <cstdint>

#include "src/quor.h"

class DevList;
class QuorDevObjs;
class QuorTables;
class RaidIsm;
class Mport;

class QuorEvents {
 public:
  QuorEvents(DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables, RaidIsm* ism, Mport* mp);
  ~QuorEvents();
  QuorEvents(const QuorEvents&) = delete;
  QuorEvents& operator=(const QuorEvents&) = delete;

  // Quor::_Error values.
  uint32_t createEvent(uint32_t id, uint32_t flags, QuorEventCallback callback, void** handles, uint32_t size);
  uint32_t killEvent(uint32_t id);

 private:
  DevList* m_handles;
  QuorDevObjs* m_deviceObjs;
  QuorTables* m_tables;
  RaidIsm* m_ism;
  Mport* m_mp;
};
