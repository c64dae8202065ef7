// Request buffers built byte by byte from the driver's request layouts, for the simulator's wire
// tests. Deliberately free of the library's and the simulator's own offset tables: every offset
// here is written out where the request is built.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/model.h"
#include "support/testBytes.h"

namespace simwire {

using Buf = std::vector<uint8_t>;

constexpr uint32_t kMiniport = 0x4D008;
constexpr uint32_t kSmartRcv = 0x7C088;
constexpr uint32_t kIsmData = 0xC3512010;
constexpr uint32_t kIsmVersion = 0xC3512018;
constexpr uint32_t kAll = 0xFFFFFFFF;

using testBytes::get16;
using testBytes::get32;
using testBytes::get64;
using testBytes::put16;
using testBytes::put32;
inline std::string text(const Buf& b, size_t at, size_t width) {
  std::string t;
  for (size_t i = 0; i < width && b[at + i]; ++i) t += char(b[at + i]);
  return t;
}
// An identify text: words of two characters, the first in the high byte, trimmed.
inline std::string ataText(const Buf& b, size_t firstByte, size_t words) {
  std::string t;
  for (size_t i = 0; i < words; ++i) {
    t += char(b[firstByte + 2 * i + 1]);
    t += char(b[firstByte + 2 * i]);
  }
  size_t first = t.find_first_not_of(' '), last = t.find_last_not_of(' ');
  return first == std::string::npos ? "" : t.substr(first, last - first + 1);
}

// SRB_IO_CONTROL: 0 header length 28, 4 signature, 12 timeout, 16 control code, 20 return code
// (request address on input), 24 length.
inline Buf srb(size_t total, const char* signature, uint32_t timeout, uint32_t controlCode, uint32_t address,
               uint32_t length) {
  Buf b(total, 0);
  put32(b, 0, 28);
  std::memcpy(b.data() + 4, signature, 8);
  put32(b, 12, timeout);
  put32(b, 16, controlCode);
  put32(b, 20, address);
  put32(b, 24, length);
  return b;
}
inline Buf kovar(size_t total, uint32_t code, uint32_t address, uint32_t length) {
  return srb(total, "KovarATA", 10, code, address, length);
}
// Request address: port index in bits 16-23, device number in bits 8-15.
inline uint32_t address(uint32_t portIndex, uint32_t device = 0) { return portIndex << 16 | device << 8; }

inline Buf identifyRequest(uint32_t addr) { return kovar(540, 0x80000A01, addr, 512); }
inline Buf portMapRequest(uint32_t portIndex) { return kovar(32, 0x80000A04, address(portIndex), 4); }
inline Buf smartStatusRequest(uint32_t addr) { return kovar(32, 0x80000A05, addr, 4); }
inline Buf pciRequest(uint16_t offset, uint16_t width = 2) {
  Buf b = kovar(36, 0x80000A02, 0, 8);
  put16(b, 28, offset);
  put16(b, 30, width);
  return b;
}
// Capability block at 28: 52, 0, sub-function, data offset 52, data length, 1 (get).
inline Buf capabilityRequest(size_t total, uint32_t code, uint32_t addr, uint32_t subFunction, uint32_t dataLength) {
  Buf b = kovar(total, code, addr, 24);
  put32(b, 28, 52);
  put32(b, 36, subFunction);
  put32(b, 40, 52);
  put32(b, 44, dataLength);
  put32(b, 48, 1);
  return b;
}
inline Buf ahciInfoRequest() { return capabilityRequest(68, 0x80000A00, 0, 100, 16); }
inline Buf speedRequest(uint32_t addr) { return capabilityRequest(58, 0x80000A00, addr, 200, 6); }
inline Buf portCapsRequest(uint32_t portIndex) { return capabilityRequest(56, 0x80000A00, address(portIndex), 204, 4); }
inline Buf portCommandRequest(uint32_t portIndex) { return capabilityRequest(52, 0x80000A07, portIndex << 16, 0, 0); }
inline Buf versionProbe() { return kovar(1104, 0x80000001, 0, 1076); }

// CSMI STP pass-through of SMART READ DATA for an HBA port (680 bytes).
inline Buf csmiSmartRequest(uint8_t hbaPort) {
  Buf b = srb(680, "CSMISAS\0", 60, 25, 0, 652);
  b[28] = hbaPort;
  b[34] = hbaPort;
  const uint8_t fis[] = {0x27, 0x00, 0xB0, 0xD0, 0x00, 0x4F, 0xC2};
  std::memcpy(b.data() + 44, fis, sizeof fis);
  put32(b, 64, 0x21);
  put32(b, 68, 512);
  return b;
}

// SMART_RCV_DRIVE_DATA input (578 bytes, IDENTIFY DEVICE in the command register at 10).
inline Buf smartRcvIdentify() {
  Buf b(578, 0);
  b[10] = 0xEC;
  return b;
}

// RAID group/field request: 52-byte header (0 header length, 4 group, 8..20 indexes, 32 field,
// 36 write flag, 40 data offset 52, 44 data length) and the data.
inline Buf ismRequest(uint32_t group, uint32_t field, uint32_t i0, uint32_t i1, bool write, const Buf& data) {
  Buf b(52 + data.size(), 0);
  put32(b, 0, 52);
  put32(b, 4, group);
  put32(b, 8, i0);
  put32(b, 12, i1);
  put32(b, 32, field);
  put32(b, 36, write ? 1 : 0);
  put32(b, 40, 52);
  put32(b, 44, uint32_t(data.size()));
  std::memcpy(b.data() + 52, data.data(), data.size());
  return b;
}

// Version request: 0 type, 4 record length 26, 8 the 26-byte record (answer), 34 zero.
inline Buf versionRequest(uint32_t type) {
  Buf b(35, 0);
  put32(b, 0, type);
  put32(b, 4, 26);
  return b;
}

// A model and the raw requests a driver client sends it.
class Client {
 public:
  explicit Client(sim::SimModel& model) : m_model(model) {}

  bool send(uint32_t code, Buf& b, uint32_t* returned = nullptr, const char* path = nullptr) {
    uint32_t n = 0;
    bool ok = m_model.handle(code, b.data(), uint32_t(b.size()), b.data(), uint32_t(b.size()), &n, path);
    if (returned) *returned = n;
    return ok;
  }
  bool miniport(Buf& b) { return send(kMiniport, b); }

  // A whole group record: the data area carries the record length in its first word.
  bool readGroup(uint32_t group, uint32_t i0, uint32_t i1, uint32_t length, Buf& record) {
    Buf data(length, 0);
    put32(data, 0, length);
    Buf b = ismRequest(group, kAll, i0, i1, false, data);
    if (!send(kIsmData, b)) return false;
    record.assign(b.begin() + 52, b.end());
    return true;
  }
  Buf group(uint32_t group, uint32_t i0 = 0, uint32_t i1 = 0, uint32_t length = 0) {
    static const uint32_t lengths[] = {64, 208, 116, 1172, 44, 36, 20, 36, 0, 0, 20, 0, 0, 160};
    Buf record;
    EXPECT_TRUE(readGroup(group, i0, i1, length ? length : lengths[group], record)) << "group " << group << " row " << i0;
    return record;
  }
  bool readField(uint32_t group, uint32_t field, uint32_t i0, uint32_t width, Buf& out, uint32_t i1 = 0) {
    Buf b = ismRequest(group, field, i0, i1, false, Buf(width, 0));
    if (!send(kIsmData, b)) return false;
    out.assign(b.begin() + 52, b.end());
    return true;
  }
  uint32_t field32(uint32_t group, uint32_t field, uint32_t i0 = 0) {
    Buf out;
    EXPECT_TRUE(readField(group, field, i0, 4, out)) << "field " << field;
    return out.size() == 4 ? get32(out, 0) : 0xDEADBEEF;
  }
  bool write(uint32_t group, uint32_t field, uint32_t i0, const Buf& data) {
    Buf b = ismRequest(group, field, i0, 0, true, data);
    return send(kIsmData, b);
  }
  bool write32(uint32_t group, uint32_t field, uint32_t i0, uint32_t value) {
    Buf d(4, 0);
    put32(d, 0, value);
    return write(group, field, i0, d);
  }
  bool writeText(uint32_t group, uint32_t field, uint32_t i0, const std::string& t) {
    Buf d(16, 0);
    std::memcpy(d.data(), t.data(), std::min<size_t>(t.size(), 16));
    return write(group, field, i0, d);
  }
  bool writeWhole(uint32_t group, const Buf& record) {
    Buf b = ismRequest(group, kAll, 0, 0, true, record);
    return send(kIsmData, b);
  }

  // Configuration record fields (group 1, 208 bytes).
  Buf config() { return group(1); }
  uint32_t volumeCount() { return get32(config(), 4); }
  uint32_t diskCount() { return get32(config(), 8); }
  uint32_t arrayCount() { return get32(config(), 176); }

  // Writes a trigger and polls the configuration record as a driver client does; returns the
  // error number, or -1 when the flags did not clear within `maxPolls` reads. `polls` counts the
  // reads that still showed a flag.
  int trigger(uint32_t number, int maxPolls = 50, int* polls = nullptr) {
    EXPECT_TRUE(write32(1, 37, 0, 0));
    EXPECT_TRUE(write32(1, 42, 0, number));
    int busy = 0;
    for (;;) {
      Buf c = config();
      if (get32(c, 188) == 0 && get32(c, 192) == 0) break;
      if (++busy >= maxPolls) return -1;
    }
    if (polls) *polls = busy;
    return int(field32(1, 37));
  }

  // The 44-byte new-volume record: 4 name, 20 size MB, 24 strip, 28 level, 32 members, 36 domains,
  // 40 option word.
  static Buf newVolume(const std::string& name, uint32_t mb, uint32_t strip, uint32_t level, uint32_t members,
                       uint32_t domains, uint32_t option = 0x1000) {
    Buf b(44, 0);
    put32(b, 0, 44);
    std::memcpy(b.data() + 4, name.data(), std::min<size_t>(name.size(), 16));
    put32(b, 20, mb);
    put32(b, 24, strip);
    put32(b, 28, level);
    put32(b, 32, members);
    put32(b, 36, domains);
    put32(b, 40, option);
    return b;
  }

 private:
  sim::SimModel& m_model;
};

}  // namespace simwire
