/*
 * Turns a Device into the 512-byte blocks it answers with. buildIdentify either copies the
 * device's own 256 words or lets buildAta or buildAtapi fill an empty block through Words and then
 * seals it. The two SMART builders walk the same attributesOf list, so a given slot describes the
 * same attribute in both blocks. No state is kept between calls: the varying values derive from
 * the device's fields, and equal devices give equal bytes. Each built block gets its checksum
 * last, since a later write would spoil the zero sum.
 */
#include "sim/identify.h"

#include <algorithm>
#include <string>

#include "sim/simBytes.h"

namespace sim {
namespace {

class Words {
 public:
  // Clearing matters because buildIdentify hands over an uninitialised block, and words that are
  // not set must read as zero.
  explicit Words(Block512& block) : m_block(block) { m_block.fill(0); }
  void set(uint32_t word, uint32_t value) { wr16(m_block.data(), word * 2, value); }
  uint16_t get(uint32_t word) const { return rd16(m_block.data(), word * 2); }

  // ATA strings: two characters per word, the first in the high byte, padded with spaces.
  void text(uint32_t firstWord, uint32_t words, const std::string& value, bool rightJustified = false) {
    size_t width = words * 2;
    // Cutting to the field width first keeps width - t.size() in the next step from wrapping below
    // zero.
    std::string t = value.substr(0, width);
    std::string padded = rightJustified ? std::string(width - t.size(), ' ') + t : t + std::string(width - t.size(), ' ');
    for (uint32_t i = 0; i < words; ++i) {
      uint8_t* p = m_block.data() + (firstWord + i) * 2;
      // The characters of each pair are swapped: "SF" is stored as 'F', 'S', which reads as the
      // little-endian word 0x5346 with 'S' in the high byte.
      p[0] = static_cast<uint8_t>(padded[2 * i + 1]);
      p[1] = static_cast<uint8_t>(padded[2 * i]);
    }
  }

  // Word 255: signature 0xA5 and the checksum that makes the 512 bytes sum to zero.
  void seal() {
    m_block[510] = 0xA5;
    uint8_t sum = 0;
    // The signature is already in place and counts towards the sum. If the first 511 bytes sum to
    // 0x30, the last becomes 0xD0 and the total wraps to zero.
    for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + m_block[i]);
    m_block[511] = static_cast<uint8_t>(-sum);
  }

 private:
  Block512& m_block;
};

uint32_t sataSpeedBits(uint32_t linkSpeed) {
  uint32_t bits = 0;
  // One bit for each generation up to the link speed, starting at bit 1: speed 3 gives 0x0E, speed
  // 2 gives 0x06. Speeds above 3 count as 3, and 0 falls back to generation 1.
  for (uint32_t gen = 1; gen <= std::min<uint32_t>(linkSpeed, 3); ++gen) bits |= 1u << gen;
  return bits ? bits : 0x2;
}

void buildAta(Words& w, const Device& d) {
  const bool lba48 = d.lba48;
  uint64_t sectors = d.sectors;
  // A disk of 1000215216 sectors exceeds the 28-bit range, so words 60-61 hold 0x0FFFFFFF and the
  // full count appears only in words 100-103.
  uint32_t lba28 = static_cast<uint32_t>(std::min<uint64_t>(sectors, 0x0FFFFFFF));
  uint32_t chs = static_cast<uint32_t>(std::min<uint64_t>(sectors, 16383ull * 16 * 63));

  w.set(0, d.cfa ? 0x848A : 0x0040);  // CompactFlash, or a fixed device, not removable
  w.set(1, 16383);
  w.set(2, 0xC837);
  w.set(3, 16);
  w.set(6, 63);
  w.text(10, 10, d.serial, true);
  w.text(23, 4, d.firmware);
  w.text(27, 20, d.model);
  w.set(47, 0x8010);
  w.set(49, 0x2F00);  // standby timer, IORDY, LBA, DMA
  w.set(50, 0x4000);
  w.set(53, 0x0007);
  w.set(54, 16383);
  w.set(55, 16);
  w.set(56, 63);
  w.set(57, chs & 0xFFFF);
  w.set(58, chs >> 16);
  w.set(59, 0x0110);
  w.set(60, lba28 & 0xFFFF);
  w.set(61, lba28 >> 16);
  w.set(63, 0x0007);
  w.set(64, 0x0003);
  for (uint32_t i = 65; i <= 68; ++i) w.set(i, 120);
  // The word holds the depth minus one: 32 is stored as 31, and a depth of 0 is raised to 1 and
  // stored as 0. factsOf in sim/identifyWords.h adds the one back.
  if (d.ncq) w.set(75, (std::clamp<uint32_t>(d.queueDepth, 1, 32) - 1) & 0x1F);
  w.set(76, sataSpeedBits(d.linkSpeed) | (d.ncq ? 0x0100 : 0) | 0x0600);
  w.set(78, 0x004C);
  w.set(79, 0x0040);
  w.set(80, 0x01F0);
  w.set(81, 0x0028);
  w.set(82, 0x746B);
  // Bit 2: the CompactFlash feature set, supported and (word 86) enabled.
  w.set(83, 0x5009 | (lba48 ? 0x2400 : 0) | (d.cfa ? 0x0004 : 0));
  w.set(84, 0x4123);
  w.set(85, 0x7469);
  // factsOf accepts 48-bit addressing only when bit 10 is set in both word 83 and this one, so the
  // two must change together.
  w.set(86, 0x9001 | (lba48 ? 0x2400 : 0) | (d.cfa ? 0x0004 : 0));
  w.set(87, 0x4123);
  w.set(88, 0x407F);
  if (lba48) {
    w.set(100, static_cast<uint32_t>(sectors & 0xFFFF));
    w.set(101, static_cast<uint32_t>(sectors >> 16 & 0xFFFF));
    w.set(102, static_cast<uint32_t>(sectors >> 32 & 0xFFFF));
    w.set(103, static_cast<uint32_t>(sectors >> 48 & 0xFFFF));
  }
  // The low digit 3 means 2^3 = 8 logical sectors to a physical one; bit 14 set with bit 15 clear
  // marks the word as valid.
  w.set(106, d.physical4k ? 0x6003 : 0x4000);
  // World wide name: NAA 5, a made-up organisation id, and a number drawn from the serial.
  uint32_t hash = 2166136261u;
  // FNV-1a over the serial, then split over three words: a hash of 0x12345678 gives 0x0A51, 0x2345
  // and 0x678 followed by the digit from the seed.
  for (char c : d.serial) hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  w.set(108, 0x5E1D);
  w.set(109, 0x0A50 | (hash >> 28));
  w.set(110, hash >> 12 & 0xFFFF);
  w.set(111, (hash & 0xFFF) << 4 | d.smartSeed % 16);
  if (d.rotation == 1) w.set(169, 0x0001);  // solid state: DATA SET MANAGEMENT (trim)
  w.set(217, d.rotation);  // 0: the drive does not report it
  w.set(222, 0x103F);
}

void buildAtapi(Words& w, const Device& d) {
  w.set(0, 0x85C0);  // ATAPI, CD/DVD device, removable, 12-byte packets
  w.text(10, 10, d.serial);
  w.text(23, 4, d.firmware);
  w.text(27, 20, d.model);
  w.set(49, 0x0F00);
  w.set(53, 0x0007);
  w.set(63, 0x0007);
  w.set(64, 0x0003);
  for (uint32_t i = 65; i <= 68; ++i) w.set(i, 120);
  w.set(76, sataSpeedBits(d.linkSpeed));
  w.set(80, 0x01F0);
  w.set(82, 0x4210);
  w.set(83, 0x4000);
  w.set(84, 0x4000);
  w.set(85, 0x4210);
  w.set(87, 0x4000);
  w.set(88, 0x203F);
}

struct Attribute {
  uint8_t id;
  uint16_t flags;
  uint8_t value;
  uint8_t worst;
  uint64_t raw;
  uint8_t threshold;
};

// A plausible attribute set; the SMART alarm drives the reallocated-sector count below its
// threshold, as a failing disk does.
std::vector<Attribute> attributesOf(const Device& d) {
  uint32_t seed = d.smartSeed;
  uint64_t hours = 1200 + (seed * 7919u) % 30000;
  uint64_t cycles = 40 + (seed * 104729u) % 900;
  uint64_t temperature = 30 + seed % 12;
  // The alarm value 100 lies below the threshold of 140 in the rotating-disk list, the normal 200
  // above it. The solid-state list uses 3 against a threshold of 10.
  uint8_t realloc = d.smartExceeded ? 100 : 200;
  uint64_t reallocRaw = d.smartExceeded ? 1840 : 0;
  if (d.rotation == 1) {
    return {
        {5, 0x0033, d.smartExceeded ? uint8_t(3) : uint8_t(100), d.smartExceeded ? uint8_t(3) : uint8_t(100), reallocRaw, 10},
        {9, 0x0032, 99, 99, hours, 0},
        {12, 0x0032, 99, 99, cycles, 0},
        {177, 0x0013, 98, 98, 12 + seed % 40, 5},
        {194, 0x0022, static_cast<uint8_t>(100 - temperature), 60, temperature, 0},
        {199, 0x003E, 100, 100, 0, 0},
        {241, 0x0032, 99, 99, hours * 41000, 0},
    };
  }
  return {
      {1, 0x000F, 200, 200, 0, 51},
      {3, 0x0027, 176, 175, 4100 + seed % 300, 21},
      {4, 0x0032, 100, 100, cycles + 3, 0},
      {5, 0x0033, realloc, realloc, reallocRaw, 140},
      {7, 0x002E, 200, 200, 0, 0},
      {9, 0x0032, 90, 90, hours, 0},
      {10, 0x0032, 100, 100, 0, 0},
      {12, 0x0032, 100, 100, cycles, 0},
      {194, 0x0022, static_cast<uint8_t>(150 - temperature), 100, temperature, 0},
      {197, 0x0032, 200, 200, d.smartExceeded ? 12u : 0u, 0},
      {198, 0x0030, 200, 200, 0, 0},
      {199, 0x0032, 200, 200, 0, 0},
  };
}

void sealChecksum(Block512& b) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 511; ++i) sum = static_cast<uint8_t>(sum + b[i]);
  b[511] = static_cast<uint8_t>(-sum);
}

}  // namespace

Block512 buildIdentify(const Device& device) {
  Block512 block;
  // A full set of own words is copied as it stands and not sealed, so a real drive's missing or
  // wrong checksum is kept. Any other count is ignored and the block is built from the fields.
  if (device.identifyWords.size() == block.size() / 2) {
    for (size_t i = 0; i < device.identifyWords.size(); ++i) wr16(block.data(), i * 2, device.identifyWords[i]);
    return block;
  }
  Words w(block);
  if (device.atapi)
    buildAtapi(w, device);
  else
    buildAta(w, device);
  w.seal();
  return block;
}

Block512 buildSmartData(const Device& device) {
  Block512 b{};
  wr16(b.data(), 0, 0x0010);
  size_t slot = 2;
  for (const Attribute& a : attributesOf(device)) {
    b[slot] = a.id;
    wr16(b.data(), slot + 1, a.flags);
    b[slot + 3] = a.value;
    b[slot + 4] = a.worst;
    // The raw value is stored in six bytes, lowest first: 1840 (0x0730) becomes 0x30, 0x07 and
    // four zeros.
    for (size_t i = 0; i < 6; ++i) b[slot + 5 + i] = static_cast<uint8_t>(a.raw >> (8 * i));
    slot += 12;
  }
  b[362] = 0x82;  // off-line data collection completed
  b[363] = 0x00;  // last self-test completed without error
  wr16(b.data(), 364, 600);
  b[367] = 0x7B;
  wr16(b.data(), 368, 0x0003);
  b[370] = 0x01;
  b[372] = 2;
  b[373] = 0xFF;
  wr16(b.data(), 375, device.rotation == 1 ? 30 : 180);
  sealChecksum(b);
  return b;
}

Block512 buildSmartThresholds(const Device& device) {
  Block512 b{};
  wr16(b.data(), 0, 0x0010);
  size_t slot = 2;
  for (const Attribute& a : attributesOf(device)) {
    b[slot] = a.id;
    b[slot + 1] = a.threshold;
    slot += 12;
  }
  sealChecksum(b);
  return b;
}

}  // namespace sim
