/*
 * Decides which RAID levels, member counts and level changes are allowed. The constructor copies
 * two constant tables to the heap and sets a row count only after its table was allocated, so a
 * failed allocation makes the lookups on that table refuse every level bit. The minimum and
 * maximum feed the member check, which the level search and the array check both reuse. Status
 * results are 0 for accepted and 1 for refused.
 */
#include "src/caps.h"

#include <cstring>

#include "Shared/debugLog.h"
#include "Shared/leBytes.h"
#include "Shared/memoryFuncs.h"
#include "src/array.h"
#include "src/raidVer.h"

namespace {

// A row's position is its level bit, so the order must match LevelBit. As a strip mask example,
// 120 sets bits 3 to 6 and offers 8, 16, 32 and 64 KB.
const LevelRow kLevelTable[Caps::kLevelCount] = {
    // text   level strip mask domains minimum min max-code
    {"0", 0, 64, 126, 1, false, 2, 255},
    {"1", 1, 32, 32, 2, false, 2, 2},
    {"10", 1, 32, 62, 2, false, 4, 254},
    {"1E", 1, 64, 126, 2, false, 3, 253},
    {"5", 5, 32, 120, 1, false, 3, 255},
    {"CnG", 1, 32, 32, 2, false, 2, 2},
    {"3", 3, 64, 6, 1, false, 3, 255},
    {"6", 6, 64, 126, 1, false, 4, 255},
    {"30", 3, 64, 6, 2, true, 6, 255},
    {"50", 5, 32, 120, 2, true, 6, 255},
    {"60", 6, 64, 126, 2, true, 8, 255},
};

enum LevelBit : uint32_t {
  Bit0 = 0, Bit1 = 1, Bit10 = 2, Bit1E = 3, Bit5 = 4, BitCnG = 5, Bit3 = 6, Bit6 = 7, Bit30 = 8, Bit50 = 9, Bit60 = 10,
};

struct Migration {
  uint32_t from;
  uint32_t to;
  uint32_t needsAddedDisks;
};

// The allowed migrations; every pair not listed is forbidden.
const Migration kMigrations[] = {
    {Bit0, Bit0, 0},     {Bit0, Bit5, 1},
    {Bit1, Bit0, 0},     {Bit1, Bit1, 0},     {Bit1, Bit5, 1}, {Bit1, BitCnG, 0},
    {Bit10, Bit10, 0},   {Bit10, Bit5, 0},
    {Bit1E, Bit1E, 0},
    {Bit5, Bit5, 0},
    {BitCnG, Bit1, 0},   {BitCnG, BitCnG, 0},
    {Bit3, Bit3, 0},
    {Bit6, Bit6, 0},
    {Bit30, Bit30, 0},
    {Bit50, Bit50, 0},
    {Bit60, Bit60, 0},
};

}  // namespace

Caps::Caps() : m_levels(nullptr), m_levelRows(0), m_migrations(nullptr), m_migrationRows(0) {
  m_levels = static_cast<LevelRow*>(QALLOC(sizeof(kLevelTable)));
  if (m_levels != nullptr) {
    std::memcpy(m_levels, kLevelTable, sizeof(kLevelTable));
    m_levelRows = kLevelCount;
  }
  m_migrations = static_cast<MigrationEntry*>(QALLOC(sizeof(MigrationEntry) * kLevelCount * kLevelCount));
  if (m_migrations != nullptr) {
    // Only the listed pairs are written, so the other cells read as forbidden only if the block
    // arrives zeroed.
    for (const Migration& m : kMigrations) {
      MigrationEntry& entry = m_migrations[m.from * kLevelCount + m.to];
      entry.allowed = 1;
      entry.needsAddedDisks = m.needsAddedDisks;
    }
    m_migrationRows = kLevelCount;
  }
}

Caps::~Caps() {
  QFREE(m_levels);
  QFREE(m_migrations);
}

uint32_t Caps::minMembers(uint32_t levelBit, uint32_t* count) {
  *count = 0;
  if (levelBit >= m_levelRows) {
    QLOG(ASSERT, "Requesting min disks for unknown raid level bit %d", static_cast<int>(levelBit));
    return 1;
  }
  *count = m_levels[levelBit].minMembers;
  return 0;
}

uint32_t Caps::maxMembers(uint32_t levelBit, uint32_t* count, bool useDriverMax) {
  *count = 0;
  if (levelBit >= m_levelRows) {
    QLOG(ASSERT, "Requesting max disks for unknown raid level bit %d", static_cast<int>(levelBit));
    return 1;
  }
  uint32_t code = m_levels[levelBit].maxMemberCode;
  // Without the driver's maximum the code is its own limit and passes the switch unchanged. With a
  // driver maximum of 8, code 253 gives 7, 254 gives 8, and a plain 2 stays 2.
  uint32_t limit = useDriverMax ? RaidVer::driverMaxMembers() : code;
  uint32_t result;
  switch (code) {
    case kCodeOdd:
      // A driver that allows no members must not turn into one that allows 0xFFFFFFFF.
      result = (limit % 2 == 0 && limit != 0) ? limit - 1 : limit;
      break;
    case kCodeEven:
      result = (limit % 2 == 1) ? limit - 1 : limit;
      break;
    case kCodeAny:
      result = limit;
      break;
    default:
      result = code < limit ? code : limit;
      break;
  }
  *count = result;
  return 0;
}

uint32_t Caps::checkMemberCount(uint32_t levelBit, int32_t memberCount, bool useDriverMax) {
  uint32_t minimum = 0;
  uint32_t maximum = 0;
  if (minMembers(levelBit, &minimum) != 0) return 1;
  if (maxMembers(levelBit, &maximum, useDriverMax) != 0) return 1;
  if (memberCount < static_cast<int32_t>(minimum) || memberCount > static_cast<int32_t>(maximum)) return 1;
  uint32_t code = m_levels[levelBit].maxMemberCode;
  // Being in range does not settle parity: 5 members lie between 4 and 8 for level bit 2, yet code
  // 254 refuses them.
  if (code == kCodeOdd && memberCount % 2 == 0) return 1;
  if (code == kCodeEven && memberCount % 2 != 0) return 1;
  return 0;
}

// The first fitting row wins. Level 1 with 2 domains gives bit 1 for 2 members, bit 3 for 3 and
// bit 2 for 4, if the driver's maximum permits. Bit 5 has the same criteria as bit 1, so bit 1 is
// found first. On failure levelBit is left unwritten.
uint32_t Caps::findLevelBit(uint32_t raidLevel, int32_t memberCount, uint32_t domains, uint32_t* levelBit,
                            bool useDriverMax) {
  uint32_t result = 1;
  for (uint32_t bit = 0; bit < m_levelRows; ++bit) {
    const LevelRow& row = m_levels[bit];
    if (row.raidLevel != raidLevel) continue;
    bool domainsFit = row.domains == domains || (row.domainsIsMinimum && domains >= row.domains);
    if (!domainsFit) continue;
    uint32_t check = checkMemberCount(bit, memberCount, useDriverMax);
    if (check == 0) {
      *levelBit = bit;
      return 0;
    }
    result = check;
  }
  return result;
}

uint32_t Caps::checkArrayMemberCount(uint32_t levelBit, int32_t memberCount, uint32_t arrayIndex) {
  // A positive count is checked as given; zero takes the count from the array's record, which
  // needs a real index.
  if (memberCount > 0) return checkMemberCount(levelBit, memberCount, true);
  if (memberCount == 0 && arrayIndex == kNoIndex) return 1;
  Array array;
  uint8_t row[ArrayRow::Size] = {};
  if (array.getArrayRecord(row, arrayIndex) != 0) return 1;
  return checkMemberCount(levelBit, static_cast<int32_t>(le::get32(row, ArrayRow::numMembers)), true);
}

const LevelRow* Caps::levelRow(uint32_t levelBit) const {
  return levelBit < m_levelRows ? &m_levels[levelBit] : nullptr;
}

const MigrationEntry* Caps::migrationEntry(uint32_t fromBit, uint32_t toBit) const {
  // The column needs its own bound: from 0 to 11 would otherwise land on the cell for 1 to 0.
  if (fromBit >= m_migrationRows || toBit >= kLevelCount) return nullptr;
  return &m_migrations[fromBit * kLevelCount + toBit];
}
