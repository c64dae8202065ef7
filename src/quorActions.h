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
  // Each gives a Quor::_Error value.
  uint32_t diskActions(uint32_t handle, uint32_t action);
  uint32_t volumeActions(uint32_t handle, uint32_t action, void* record);
  uint32_t addDiskToVolume(void* diskHandle);
  uint32_t arrayActions(uint32_t handle, uint32_t action);
  uint32_t portActions(uint32_t handle, uint32_t action);

  // VolumeCreate and VolumeModify: the 60-byte create and modify records (the modify record names
  // its volume). Quor::_Error values.
  uint32_t createAction(void* record);
  uint32_t modifyAction(void* record);

  RaidIsm* m_ism;
  Mport* m_mp;
  DevList* m_handles;
  QuorDevObjs* m_deviceObjs;
  QuorTables* m_tables;
};

// The Quor::_Error value for the result of a volume-name check, creation or modification
// (a VolumeResult); Failure for a value without a code of its own.
uint32_t errorFromVolumeResult(uint32_t volumeResult);
