// QuorDevObjs: decides which device objects exist and under which names (rescan), and answers the
// enumeration requests (getHandles with its four filters).
#pragma once

#include <cstdint>

class RaidIsm;
class Mport;
class QuorTables;
class DevList;

class QuorDevObjs {
 public:
  QuorDevObjs(RaidIsm* ism, Mport* mp, QuorTables* tables, DevList* handles);

  void rescan();
  // A Quor::_Error value. size: byte size in and out.
  uint32_t getHandles(void** handles, unsigned long* size, uint32_t typeMask, void* parent, uint32_t stateMask,
                      uint32_t usageMask);
  void* getHandle(const char* name);

 private:
  class FoundList;
  // The objects the drivers show now, in registration order (no registry access).
  void collect(FoundList& found);
  void collectRaidObjects(FoundList& found);
  void collectMportDevices(FoundList& found, bool atapi);
  void collectPorts(FoundList& found);

  RaidIsm* m_ism;
  Mport* m_mp;
  QuorTables* m_tables;
  DevList* m_handles;
};
