#include "src/quorEvents.h"

#include "Shared/debugLog.h"

QuorEvents::QuorEvents(DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables, RaidIsm* ism, Mport* mp)
    : m_handles(handles), m_deviceObjs(deviceObjs), m_tables(tables), m_ism(ism), m_mp(mp) {
  if (handles == nullptr || deviceObjs == nullptr || tables == nullptr || ism == nullptr || mp == nullptr) {
    QLOG(ASSERT, "Failed to provide valid pointers");
  }
}

// No event can be registered yet, so there is no worker to stop.
QuorEvents::~QuorEvents() {}

uint32_t QuorEvents::createEvent(uint32_t id, uint32_t flags, QuorEventCallback callback, void** handles,
                                 uint32_t size) {
  (void)id;
  (void)flags;
  (void)callback;
  (void)handles;
  (void)size;
  // Event workers are not built yet.
  return Quor::Failure;
}

uint32_t QuorEvents::killEvent(uint32_t id) {
  (void)id;
  return Quor::Failure;
}
