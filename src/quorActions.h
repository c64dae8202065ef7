// QuorActions: the dispatcher behind applyAction.
#pragma once

#include <cstdint>

class RaidIsm;
class Mport;
class DevList;
class QuorDevObjs;
class QuorTables;

class QuorActions {
 public:
  QuorActions(RaidIsm* ism, Mport* mp, DevList* handles, QuorDevObjs* deviceObjs, QuorTables* tables);

  // A Quor::_Error value.
  uint32_t apply(void* handle, uint32_t action, void* record);

 private:
  RaidIsm* m_ism;
  Mport* m_mp;
  DevList* m_handles;
  QuorDevObjs* m_deviceObjs;
  QuorTables* m_tables;
};
