// Caps: the RAID level table and the migration table, indexed by RAID level bit (0 to 10), and the
// member-count rules built on them. The driver's maximum comes from the combined version record.
#pragma once

#include <cstdint>

struct LevelRow {
  char text[5];
  uint32_t raidLevel;       // the driver's RAID level number
  uint32_t defaultStripKb;
  uint32_t stripMask;       // bit k: a strip of 2^k KB is offered
  uint32_t domains;
  bool domainsIsMinimum;
  uint32_t minMembers;
  uint32_t maxMemberCode;   // below 253 the maximum; 253 odd, 254 even, 255 any up to the driver's
};

struct MigrationEntry {
  uint8_t allowed;
  uint32_t needsAddedDisks;
};

class Caps {
 public:
  static constexpr uint32_t kLevelCount = 11;
  static constexpr uint32_t kCodeOdd = 253;
  static constexpr uint32_t kCodeEven = 254;
  static constexpr uint32_t kCodeAny = 255;

  Caps();
  ~Caps();
  Caps(const Caps&) = delete;
  Caps& operator=(const Caps&) = delete;

  uint32_t minMembers(uint32_t levelBit, uint32_t* count);
  uint32_t maxMembers(uint32_t levelBit, uint32_t* count, bool useDriverMax);
  uint32_t checkMemberCount(uint32_t levelBit, int32_t memberCount, bool useDriverMax);
  uint32_t findLevelBit(uint32_t raidLevel, int32_t memberCount, uint32_t domains, uint32_t* levelBit,
                        bool useDriverMax);
  uint32_t checkArrayMemberCount(uint32_t levelBit, int32_t memberCount, uint32_t arrayIndex);

  // Null for a bit without a row.
  const LevelRow* levelRow(uint32_t levelBit) const;
  const MigrationEntry* migrationEntry(uint32_t fromBit, uint32_t toBit) const;
  uint32_t levelRowCount() const { return m_levelRows; }

 private:
  LevelRow* m_levels;
  uint32_t m_levelRows;
  MigrationEntry* m_migrations;  // kLevelCount x kLevelCount
  uint32_t m_migrationRows;
};
