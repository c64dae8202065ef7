// A controller model written for the RAID-side wire tests, decoding every request from the
// documented byte layouts (the group/field header, the version request, the miniport envelope)
// independently of the library's own offset tables. Attached to "\\.\Scsi0:" through the host
// backend; each test inspects the decoded requests it received.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/hostControl.h"
#include "support/testBytes.h"

namespace fakeraid {

// Models the controller entirely in byte rows held in memory. Once attached, each control request
// goes through handle, which picks the group/field, version or miniport path by its code.
// Group/field writes change the same rows that later reads are served from, and a write to the
// trigger field also arms the busy countdown and the error number that the next config reads
// report. Rows and settings are consulted when a request arrives, so a test may change them
// between calls.
constexpr uint32_t kIsmData = 0xC3512010u;
constexpr uint32_t kIsmVersion = 0xC3512018u;
constexpr uint32_t kScsiMiniport = 0x4D008u;
constexpr const char* kPort0 = "\\\\.\\Scsi0:";

using testBytes::get16;
using testBytes::get32;
using testBytes::put16;
using testBytes::put32;

// One group/field request as the device received it (the bytes before the device answered).
struct Seen {
  // A copy, because the answer may be written over the request when both share one buffer.
  std::vector<uint8_t> bytes;
  uint32_t inSize = 0;
  uint32_t outSize = 0;
  // Does no bounds check of its own: handleData builds a Seen only from 52 bytes or more, which
  // covers the header words used here.
  uint32_t word(uint32_t off) const { return get32(bytes.data(), off); }
  uint32_t group() const { return word(4); }
  uint32_t index0() const { return word(8); }
  uint32_t index1() const { return word(12); }
  uint32_t field() const { return word(32); }
  bool isWrite() const { return word(36) == 1; }
  uint32_t dataLength() const { return word(44); }
  // The first data word sits right after the 52-byte header, so a request with fewer than four
  // data bytes reads as 0.
  uint32_t value() const { return bytes.size() >= 56 ? word(52) : 0; }
  bool is(uint32_t g, uint32_t f) const { return group() == g && field() == f; }
};

// Config record offsets as the driver lays them out.
namespace cfg {
constexpr uint32_t numberVolumes = 4, numberDisks = 8, errNum = 16, errMsg = 20, trigger = 172, numberArrays = 176,
                   selectArray = 180, volBusy = 188, diskBusy = 192;
}

struct MiniportDevice {
  uint32_t hbaPort;
  std::string serial;
  std::string model;
  std::string firmware;
};

class FakeRaidController {
 public:
  std::vector<uint8_t> config = std::vector<uint8_t>(208, 0);
  std::map<uint32_t, std::vector<uint8_t>> disks;                           // 1172-byte rows
  std::map<uint32_t, std::vector<uint8_t>> arrays;                          // 36-byte rows
  std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> members;  // 20-byte rows

  // Includes requests that were then refused by failIf or for a wrong data length, but not those
  // whose buffer sizes were rejected first.
  std::vector<Seen> requests;                   // every group/field request, in order
  std::vector<std::vector<uint8_t>> versionRequests;
  std::vector<uint32_t> triggers;

  // Config reads that report disk actions in progress after each trigger; -1: never clears.
  int busyReadsAfterTrigger = 0;
  // Error number the driver leaves after each trigger.
  uint32_t errorAfterTrigger = 0;
  // Fails the request when it returns true.
  std::function<bool(const Seen&)> failIf;
  // Replaces the byte count of a successful group/field answer.
  std::function<uint32_t(const Seen&, uint32_t normal)> bytesReturned;

  // Version answers (26-byte records); empty: the request fails.
  std::vector<uint8_t> version1, version2;

  // Miniport side: off unless enabled; PCI device id of the controller.
  bool miniport = false;
  uint16_t pciDeviceId = 0;
  std::vector<MiniportDevice> miniportDevices;
  // Must be 1 to 31, as it is used as a shift count: 4 ports give CAP 3 and PI 0x0F.
  uint32_t miniportPorts = 4;

  FakeRaidController() { put32(config.data(), 0, 208); }

  void attach(const char* path = kPort0) {
    // The callback holds this pointer, so the object must stay alive at the same address while the
    // path is attached.
    osTest::attachDevice(path, [this](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                      uint32_t* br) { return handle(code, in, inSize, out, outSize, br); });
  }

  // Changes only the counts in the config record. Rows are added separately, so a test can
  // announce more disks or arrays than it supplies.
  void setCounts(uint32_t volumes, uint32_t disksCount, uint32_t arraysCount) {
    put32(config.data(), cfg::numberVolumes, volumes);
    put32(config.data(), cfg::numberDisks, disksCount);
    put32(config.data(), cfg::numberArrays, arraysCount);
  }

  // Returns the stored row so a test can patch further bytes. The reference stays valid while
  // other disks are added, and adding the same index again replaces the contents.
  std::vector<uint8_t>& addDisk(uint32_t index, const std::string& serial, uint32_t busId, uint32_t state = 0x10) {
    std::vector<uint8_t> row(1172, 0);
    put32(row.data(), 0, 1172);
    // The serial field is 16 bytes: a longer serial is cut and a shorter one is followed by zeros.
    std::memcpy(row.data() + 4, serial.data(), serial.size() < 16 ? serial.size() : 16);
    put32(row.data(), 48, state);
    put32(row.data(), 52, busId);
    put32(row.data(), 140, 0xFFFFFFFFu);
    disks[index] = row;
    return disks[index];
  }

  std::vector<uint8_t>& addArray(uint32_t index, uint32_t memberCount, uint32_t field165, uint32_t state,
                                 uint32_t flag = 0) {
    std::vector<uint8_t> row(36, 0);
    put32(row.data(), 0, 36);
    put32(row.data(), 8, memberCount);
    put32(row.data(), 16, field165);
    put32(row.data(), 20, state);
    // The same word that a write to group 5, field 169 changes later.
    put32(row.data(), 32, flag);
    arrays[index] = row;
    return arrays[index];
  }

  void addMember(uint32_t arrayIndex, uint32_t memberIndex, const std::string& serial) {
    std::vector<uint8_t> row(20, 0);
    put32(row.data(), 0, 20);
    std::memcpy(row.data() + 4, serial.data(), serial.size() < 16 ? serial.size() : 16);
    members[{arrayIndex, memberIndex}] = row;
  }

  // Lists what was sent, not what was applied: a write refused by failIf is here too.
  std::vector<Seen> writes() const {
    std::vector<Seen> out;
    for (const Seen& s : requests)
      if (s.isWrite()) out.push_back(s);
    return out;
  }
  int countOf(uint32_t group, uint32_t field) const {
    int n = 0;
    for (const Seen& s : requests) n += s.is(group, field) ? 1 : 0;
    return n;
  }

 private:
  // Config reads still to be answered as busy: 0 is idle, and a negative value never counts down.
  int m_busyRemaining = 0;

  bool handle(uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize, uint32_t* br) {
    if (code == kIsmData) return handleData(static_cast<uint8_t*>(in), inSize, static_cast<uint8_t*>(out), outSize, br);
    if (code == kIsmVersion) return handleVersion(static_cast<uint8_t*>(in), inSize, static_cast<uint8_t*>(out), br);
    // Only the output buffer is passed on, because the miniport request is read and answered in
    // place.
    if (code == kScsiMiniport && miniport) return handleMiniport(static_cast<uint8_t*>(out), outSize, br);
    return false;
  }

  bool handleData(uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* br) {
    // Together with the length check below, this keeps the answer in bounds: 56 bytes in means 4
    // data bytes, and the output then holds at least 56.
    if (inSize < 52 || outSize < inSize) return false;
    Seen s;
    s.bytes.assign(in, in + inSize);
    s.inSize = inSize;
    s.outSize = outSize;
    // Recorded before any refusal, so tests can count failed attempts and retries.
    requests.push_back(s);
    if (failIf && failIf(s)) return false;
    if (s.dataLength() != inSize - 52) return false;

    uint8_t* data = out + 52;
    uint32_t length = s.dataLength();
    uint32_t answered = 0;
    if (s.isWrite()) {
      applyWrite(s);
      // A write is acknowledged in full even when applyWrite has no effect for its field.
      answered = length;
    } else if (s.field() == 0xFFFFFFFFu) {
      std::vector<uint8_t> record;
      if (!recordOf(s, &record)) return false;
      // A short read gets the start of the row: asking for 208 bytes of an 1172-byte disk row
      // answers 208, reported as 260 with the header.
      answered = static_cast<uint32_t>(record.size() < length ? record.size() : length);
      std::memcpy(data, record.data(), answered);
    } else if (s.is(1, 37) && length >= 4) {
      put32(data, 0, get32(config.data(), cfg::errNum));
      answered = 4;
    } else {
      return false;
    }
    *br = 52 + answered;
    // Only the reported count changes; the data is already in the buffer.
    if (bytesReturned) *br = bytesReturned(s, *br);
    return true;
  }

  void applyWrite(const Seen& s) {
    uint32_t v = s.value();
    if (s.is(1, 37)) put32(config.data(), cfg::errNum, v);
    if (s.is(1, 44)) put32(config.data(), cfg::selectArray, v);
    // The count check keeps a write to an unknown array from creating an empty row through
    // operator[].
    if (s.is(5, 169) && arrays.count(s.index0())) put32(arrays[s.index0()].data(), 32, v);
    if (s.is(1, 42)) {
      triggers.push_back(v);
      put32(config.data(), cfg::trigger, v);
      m_busyRemaining = busyReadsAfterTrigger;
      // Replaces whatever error number an earlier write to field 37 had left.
      put32(config.data(), cfg::errNum, errorAfterTrigger);
    }
  }

  bool recordOf(const Seen& s, std::vector<uint8_t>* record) {
    switch (s.group()) {
      case 1: {
        *record = config;
        // The busy flag is set in the copy only, so the stored config stays idle. With
        // busyReadsAfterTrigger at 2, the next two config reads show busy and the third shows the
        // stored value.
        if (m_busyRemaining != 0) {
          put32(record->data(), cfg::diskBusy, 1);
          if (m_busyRemaining > 0) --m_busyRemaining;
        }
        return true;
      }
      case 3:
        if (!disks.count(s.index0())) return false;
        *record = disks[s.index0()];
        return true;
      case 5:
        if (!arrays.count(s.index0())) return false;
        *record = arrays[s.index0()];
        return true;
      case 6:
        if (!members.count({s.index0(), s.index1()})) return false;
        *record = members[{s.index0(), s.index1()}];
        return true;
      default:
        return false;
    }
  }

  bool handleVersion(uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t* br) {
    // Logged before the size check, so malformed requests can be inspected too.
    versionRequests.emplace_back(in, in + inSize);
    if (inSize != 35) return false;
    uint32_t type = get32(in, 0);
    const std::vector<uint8_t>& answer = type == 1 ? version1 : version2;
    // Types other than 1 and 2 pick version2 above but are refused here, as is an answer that is
    // not exactly 26 bytes.
    if ((type != 1 && type != 2) || answer.size() != 26) return false;
    std::memcpy(out + 8, answer.data(), 26);
    *br = 35;
    return true;
  }

  // The miniport envelope: SRB_IO_CONTROL header (28 bytes), code at 16, request address at 20.
  bool handleMiniport(uint8_t* buf, uint32_t size, uint32_t* br) {
    if (size < 28) return false;
    uint32_t control = get32(buf, 16);
    // The port is bits 16 to 23 of the address: 0x00020000 means port 2.
    uint32_t portIndex = (get32(buf, 20) >> 16) & 0xFF;
    *br = size;
    switch (control) {
      case 0x80000001u:
        return true;
      case 0x80000A00u: {
        uint32_t sub = get32(buf, 36);
        uint32_t dataOffset = get32(buf, 40);
        if (dataOffset + get32(buf, 44) > size) return false;
        if (sub == 100) {
          put32(buf, dataOffset, miniportPorts - 1);                 // CAP: ports - 1
          put32(buf, dataOffset + 12, (1u << miniportPorts) - 1);    // PI: every port
        } else if (sub == 200) {
          put16(buf, dataOffset, 3);
        } else if (sub == 204) {
          put32(buf, dataOffset, 0);
        }
        return true;
      }
      case 0x80000A04u:
        if (size < 30) return false;
        put16(buf, 28, deviceOnPort(portIndex) != nullptr ? 1 : 0);
        return true;
      case 0x80000A01u: {
        const MiniportDevice* dev = deviceOnPort(portIndex);
        if (dev == nullptr || size < 28 + 512) return false;
        fillIdentify(buf + 28, *dev);
        return true;
      }
      case 0x80000A02u: {
        // The register offset comes in at 28 and the value goes out at 32, hence 34 bytes. Offsets
        // not listed read as 0.
        if (size < 34) return false;
        uint16_t offset = get16(buf, 28);
        uint16_t value = 0;
        if (offset == 0) value = 0x1D0F;  // made-up vendor id
        if (offset == 2) value = pciDeviceId;
        if (offset == 10) value = 0x0104;  // mass storage, RAID mode
        put16(buf, 32, value);
        return true;
      }
      case 0x80000A05u:
        if (size < 29) return false;
        buf[28] = 0;
        return true;
      default:
        return false;
    }
  }

  // The first match wins, and the pointer holds only until miniportDevices changes.
  const MiniportDevice* deviceOnPort(uint32_t port) const {
    for (const MiniportDevice& d : miniportDevices)
      if (d.hbaPort == port) return &d;
    return nullptr;
  }

  // IDENTIFY text: two characters a word, the first in the high byte, padded with spaces.
  static void putText(uint8_t* identify, uint32_t firstWord, uint32_t words, const std::string& text) {
    for (uint32_t i = 0; i < words * 2; ++i) {
      char c = i < text.size() ? text[i] : ' ';
      // Swaps each pair: for a serial "AB" at word 10, A goes to byte 21 and B to byte 20. Text
      // beyond the field is dropped.
      uint32_t byte = (firstWord + i / 2) * 2 + ((i % 2 == 0) ? 1 : 0);
      identify[byte] = static_cast<uint8_t>(c);
    }
  }

  static void fillIdentify(uint8_t* identify, const MiniportDevice& dev) {
    std::memset(identify, 0, 512);
    putText(identify, 10, 10, dev.serial);
    putText(identify, 23, 4, dev.firmware);
    putText(identify, 27, 20, dev.model);
    // Little-endian, so word 60 holds 0x4240 and word 61 holds 0x000F.
    put32(identify, 120, 1000000);  // words 60-61: sectors
  }
};

// The debug records of one capture, for the tests that look for a record.
inline bool hasRecord(const std::vector<std::string>& records, const std::string& levelAndText) {
  // The leading space and the closing " - (" anchor the match, so a text that is only the
  // beginning of a longer message is not found.
  for (const std::string& r : records)
    if (r.find(" " + levelAndText + " - (") != std::string::npos) return true;
  return false;
}
// Counts matching records, so one record adds at most 1.
inline int countRecords(const std::vector<std::string>& records, const std::string& levelAndText) {
  int n = 0;
  for (const std::string& r : records) n += r.find(" " + levelAndText + " - (") != std::string::npos ? 1 : 0;
  return n;
}

// Registry text that turns every log level on, plus any further values of the settings key.
inline std::string registryWithLog(const std::string& moreValues = "") {
  // The further values land under this same key, so they must be complete value lines.
  return "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"
         "\"UiDebugMask\"=dword:ffffffff\n" +
         moreValues;
}

}  // namespace fakeraid
