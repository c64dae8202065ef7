// QuorEvents: createEvent and killEvent; one worker thread per event rescans once a second and calls
// the console back when the text describing the watched devices changes.
//
// The event registry (a DatedList keyed by event id) is process-wide: the first QuorEvents creates
// it, the last one stops every event and releases it. One process-wide lock guards the registry
// and what killEvent and a worker share; it is never held across a wait, a rescan or a callback.
#pragma once

#include <cstdint>

#include "platform/os.h"
#include "src/quor.h"

class DevList;
class QuorDevObjs;
class QuorTables;
class RaidIsm;
class Mport;
struct EventWorker;

// One registered event, as the registry keeps it (and as its worker gets its own copy).
struct EventRecord {
  QuorEventCallback callback;
  uint32_t id;
  uint32_t flags;
  os::Handle stopEvent;  // auto-reset; set by killEvent to stop the worker
  os::Handle okEvent;    // auto-reset; set by the worker while it may be stopped
  os::Handle thread;
  uint32_t listSize;     // byte size of the watched-handle list; 0 when none was given
  uint8_t* list;         // listSize bytes and one zero byte, or null
  DevList* handles;
  QuorDevObjs* deviceObjs;
  RaidIsm* ism;
  Mport* mp;
  // The block the worker runs on: its copy of this record and the count of those still holding it.
  // Whoever lets go of it last closes the handles and releases the list.
  EventWorker* worker;
};

class QuorEvents {
 public:
  static constexpr uint32_t kTextSize = 5000;  // the device-list text, terminator included

  QuorEvents(DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables, RaidIsm* ism, Mport* mp);
  ~QuorEvents();
  QuorEvents(const QuorEvents&) = delete;
  QuorEvents& operator=(const QuorEvents&) = delete;

  // Quor::_Error values.
  uint32_t createEvent(uint32_t id, uint32_t flags, QuorEventCallback callback, void** handles, uint32_t size);
  uint32_t killEvent(uint32_t id);

  // Rescans and describes the record's watched handles (or every enumerated object) as
  // "0x%X-%s|" parts into out, cut at kTextSize - 1 characters; out is left alone when smaller than
  // the text. Runs on the event's worker thread.
  static void deviceListText(const EventRecord& record, char* out, uint32_t size);

 private:
  // killEvent's steps; teardown says whether to stop the worker even if it never signals OK.
  uint32_t stop(uint32_t id, bool teardown);

  DevList* m_handles;
  QuorDevObjs* m_deviceObjs;
  QuorTables* m_tables;
  RaidIsm* m_ism;
  Mport* m_mp;
};
