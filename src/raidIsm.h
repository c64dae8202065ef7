// RaidIsm: the facade's RAID driver interface (m_ism). Contains, in this order, the version check,
// the level capabilities, the volume, array and disk interfaces; provides the RAID checksums.
#pragma once

#include <cstdint>

#include "src/array.h"
#include "src/baseIsm.h"
#include "src/caps.h"
#include "src/disks.h"
#include "src/raidVer.h"
#include "src/volume.h"

class RaidIsm : public BaseIsm {
 public:
  RaidIsm() = default;

  // Checksums of the configuration and state summaries; 0 when a row cannot be read.
  uint32_t getRaidCrc();
  uint32_t getRaidStateCrc();

  RaidVer& ver() { return m_ver; }
  Caps& caps() { return m_caps; }
  Volume& volume() { return m_volume; }
  Array& array() { return m_array; }
  Disks& disks() { return m_disks; }

 private:
  RaidVer m_ver;
  Caps m_caps;
  Volume m_volume;
  Array m_array;
  Disks m_disks;
};
