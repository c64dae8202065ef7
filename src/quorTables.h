// QuorTables: fills the three public records (device, system, RAID level) from the drivers.
#pragma once

#include <cstdint>

class RaidIsm;
class Mport;
class DevList;
class WmiCacheAccess;

class QuorTables {
 public:
  QuorTables(RaidIsm* ism, Mport* mp, DevList* handles);
  ~QuorTables();
  QuorTables(const QuorTables&) = delete;
  QuorTables& operator=(const QuorTables&) = delete;

  // The caller has zeroed the record and set its size field. Results are Quor::_Error values.
  uint32_t fillDevice(uint8_t* record, uint32_t handle);
  uint32_t fillSystem(uint8_t* record);
  uint32_t fillRaidLevel(uint8_t* record, uint32_t levelBit);

  // KB <-> 512-byte blocks per strip; 0 outside the powers of two 1..32768 KB / 2..65536 blocks.
  static uint32_t stripKbToBlocks(uint32_t kb);
  static uint32_t stripBlocksToKb(uint32_t blocks);

  // Receives the WMI connection's Global Interface Table cookie (0 while there is none).
  static volatile uint32_t s_wmiCookie;

 private:
  struct DiskFill;
  struct DiskSources;
  uint32_t fillObject(uint8_t* record, uint32_t handle);
  uint32_t fillDisk(uint8_t* record, const char* name);
  // The steps of fillDisk.
  uint32_t findDiskSources(const char* name, DiskFill& fill, DiskSources& src);
  uint32_t readDiskSources(const char* name, const DiskFill& fill, DiskSources& src);
  uint32_t putDiskTexts(uint8_t* record, DiskFill& fill, const DiskSources& src);
  uint32_t diskStateOf(DiskFill& fill, const DiskSources& src, uint32_t rowArray);
  uint32_t diskUsageOf(uint8_t* record, DiskFill& fill, const DiskSources& src);
  void putDiskPlacement(uint8_t* record, DiskFill& fill, const DiskSources& src);
  uint32_t fillVolume(uint8_t* record, const char* name);
  void putVolumeLayout(uint8_t* section, const uint8_t* row, const uint8_t* cfg, uint32_t index);
  uint32_t fillArray(uint8_t* record, const char* name);
  uint32_t fillPort(uint8_t* record, const char* name);
  bool memberPositionScan(const DiskFill& fill, bool exact, bool* answer);
  void applyMemberPosition(DiskFill& fill, bool exact);
  void synchronisationAdjustment(DiskFill& fill);
  // What every disk or array record of a call needs from all the volume, array and disk rows,
  // worked out once per read context (see callSummary in the unit).
  const uint8_t* volumeSummary(int32_t volumeCount);
  const uint8_t* memberPositions(int32_t volumeCount);
  const uint8_t* diskArrays(uint32_t diskCount);
  int32_t volumeIndexOf(const char* name);

  RaidIsm* m_ism;
  Mport* m_mp;
  DevList* m_handles;
  WmiCacheAccess* m_wmi;
  uint8_t m_system[132];
};
