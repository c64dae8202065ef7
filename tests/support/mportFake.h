// A fake AHCI miniport for the miniport tests: attached to \\.\Scsi0: (and physical-drive paths) with
// the host backend's device controls, it answers the miniport requests from a small table of ports
// and devices and keeps a copy of every request exactly as the library sent it.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Shared/leBytes.h"
#include "platform/host/hostControl.h"
#include "src/devIo.h"
#include "src/mportInterface.h"

namespace mportFake {

// Identify data built word by word: texts two characters a word, first in the high byte, padded
// with spaces as drives pad them.
struct Identify {
  uint8_t bytes[512] = {};

  void setWord(uint32_t index, uint16_t value) { le::put16(bytes, index * 2, value); }
  uint16_t word(uint32_t index) const { return le::get16(bytes, index * 2); }
  void setText(uint32_t firstWord, uint32_t chars, const std::string& text, char pad = ' ') {
    for (uint32_t i = 0; i < chars; i += 2) {
      char hi = i < text.size() ? text[i] : pad;
      char lo = i + 1 < text.size() ? text[i + 1] : pad;
      setWord(firstWord + i / 2, static_cast<uint16_t>(static_cast<uint8_t>(hi) << 8 | static_cast<uint8_t>(lo)));
    }
  }
  void setSectors28(uint32_t sectors) {
    setWord(60, static_cast<uint16_t>(sectors));
    setWord(61, static_cast<uint16_t>(sectors >> 16));
  }
  void setSectors48(uint64_t value) {
    for (uint32_t i = 0; i < 4; ++i) setWord(100 + i, static_cast<uint16_t>(value >> (16 * i)));
  }

  static Identify disk(const std::string& model, const std::string& firmware, const std::string& serial) {
    Identify id;
    id.setText(27, 40, model);
    id.setText(23, 8, firmware);
    id.setText(10, 20, serial);
    id.setSectors28(0x00100000);  // 512 MiB
    return id;
  }
};

struct Device {
  Identify identify;
  uint16_t linkSpeed = 3;
  uint8_t smartExceeded = 0;
  bool identifyFails = false;
  int identifyAnswersLeft = -1;  // identify requests answered before it fails (-1: no limit)
  bool smartFails = false;
  bool driveInfoFails = false;
};

// One request as the library handed it over, before the fake answered it.
struct Request {
  uint32_t code = 0;
  std::vector<uint8_t> bytes;  // the input buffer
  uint32_t outSize = 0;
  bool sameBuffer = false;
  std::string path;
  uint32_t controlCode() const { return bytes.size() >= 20 ? le::get32(bytes.data(), 16) : 0; }
  uint32_t address() const { return bytes.size() >= 24 ? le::get32(bytes.data(), 20) : 0; }
  uint32_t subFunction() const { return bytes.size() >= 40 ? le::get32(bytes.data(), 36) : 0; }
};

constexpr const char* kScsi0 = "\\\\.\\Scsi0:";

class Controller {
 public:
  uint32_t cap = 3;  // 4 ports, no port multiplier
  uint32_t ghc = 0x80000000u, is = 0, pi = 0x0F;
  std::map<uint32_t, uint16_t> bitmaps;  // port index -> device bitmap (absent: 0)
  std::set<uint32_t> failingPorts;       // device-map requests that fail
  std::map<std::pair<uint32_t, uint32_t>, Device> devices;  // (port index, device number)
  std::map<uint32_t, uint32_t> portCaps;                     // port index -> capabilities
  uint16_t pciConfig[128] = {};
  std::set<uint16_t> failingPciOffsets;
  std::set<uint32_t> failingCodes;  // miniport control codes that fail
  uint32_t replyDataOffset = 52;    // what capability replies put at offset 40
  std::map<uint32_t, uint32_t> replyDataOffsetOf;  // the same for one sub-function
  uint32_t csmiBytesReturned = 680;
  std::map<uint32_t, Identify> physicalDrives;  // drive number -> identify of the disk class path
  bool versionFails = false;

  Controller() { attach(); }
  ~Controller() { osTest::detachAllDevices(); }

  void attach() {
    osTest::attachDevice(kScsi0, [this](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                        uint32_t* bytesReturned) {
      return answer(kScsi0, code, in, inSize, out, outSize, bytesReturned);
    });
  }
  void attachPhysicalDrive(uint32_t n, const Identify& identify) {
    physicalDrives[n] = identify;
    std::string path = "\\\\.\\PHYSICALDRIVE" + std::to_string(n);
    osTest::attachDevice(path, [this, path](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                            uint32_t* bytesReturned) {
      return answer(path, code, in, inSize, out, outSize, bytesReturned);
    });
  }

  Device& device(uint32_t port, uint32_t number = 0) { return devices[{port, number}]; }
  // Adds a device and sets its bit in the port's map.
  Device& addDevice(uint32_t port, uint32_t number, const Identify& identify) {
    bitmaps[port] = static_cast<uint16_t>(bitmaps[port] | 1u << number);
    Device& d = devices[{port, number}];
    d.identify = identify;
    return d;
  }

  std::vector<Request> requests() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_requests;
  }
  std::vector<Request> takeRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<Request> taken;
    taken.swap(m_requests);
    return taken;
  }
  size_t countControlCode(uint32_t controlCode) {
    size_t n = 0;
    for (const Request& r : requests()) n += r.code == IOCTL_SCSI_MINIPORT && r.controlCode() == controlCode ? 1 : 0;
    return n;
  }

 private:
  bool answer(const std::string& path, uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
              uint32_t* bytesReturned) {
    Request r;
    r.code = code;
    r.bytes.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
    r.outSize = outSize;
    r.sameBuffer = in == out;
    r.path = path;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      m_requests.push_back(r);
    }
    uint8_t* b = static_cast<uint8_t*>(out);
    if (code == SMART_RCV_DRIVE_DATA) {
      std::string prefix = "\\\\.\\PHYSICALDRIVE";
      if (path.compare(0, prefix.size(), prefix) != 0 || outSize < 16 + 512) return false;
      auto it = physicalDrives.find(static_cast<uint32_t>(std::stoul(path.substr(prefix.size()))));
      if (it == physicalDrives.end()) return false;
      std::memcpy(b + 16, it->second.bytes, 512);
      *bytesReturned = outSize;
      return true;
    }
    if (code != IOCTL_SCSI_MINIPORT || inSize < 28 || in != out) return false;
    uint32_t control = le::get32(b, 16);
    uint32_t address = le::get32(b, 20);
    uint32_t port = address >> 16 & 0xFF, number = address >> 8 & 0xFF;
    if (failingCodes.count(control) != 0) return false;
    *bytesReturned = inSize;
    switch (control) {
      case TRI_IOCTL_VERSION:
        return !versionFails;
      case IOCTL_MP_IDENTIFY: {
        Device* d = find(port, number);
        if (d == nullptr || d->identifyFails || d->identifyAnswersLeft == 0) return false;
        if (d->identifyAnswersLeft > 0) --d->identifyAnswersLeft;
        std::memcpy(b + 28, d->identify.bytes, 512);
        return true;
      }
      case IOCTL_MP_READ_PCI: {
        uint16_t offset = le::get16(b, 28);
        if (failingPciOffsets.count(offset) != 0 || offset / 2 >= 128) return false;
        le::put16(b, 32, pciConfig[offset / 2]);
        return true;
      }
      case IOCTL_MP_GET_PORT_DEVICE_MAP: {
        if (failingPorts.count(port) != 0) return false;
        auto it = bitmaps.find(port);
        le::put16(b, 28, it == bitmaps.end() ? 0 : it->second);
        return true;
      }
      case IOCTL_MP_GET_SMART_STATUS: {
        Device* d = find(port, number);
        if (d == nullptr || d->smartFails) return false;
        le::put8(b, 28, d->smartExceeded);
        return true;
      }
      case IOCTL_MP_GET_SET_CAPABILITIES:
        return capability(b, inSize, port, number);
      case IOCTL_MP_PORT_COMMAND:
        return true;
      case CC_CSMI_SAS_STP_PASSTHRU: {
        for (uint32_t i = 0; i < 512 && 164 + i < inSize; ++i) b[164 + i] = static_cast<uint8_t>(i + b[28]);
        *bytesReturned = csmiBytesReturned;
        return true;
      }
      default:
        return false;
    }
  }

  bool capability(uint8_t* b, uint32_t size, uint32_t port, uint32_t number) {
    uint32_t sub = le::get32(b, 36);
    uint32_t at = replyDataOffsetOf.count(sub) != 0 ? replyDataOffsetOf[sub] : replyDataOffset;
    le::put32(b, 40, at);
    auto put32 = [&](uint32_t offset, uint32_t value) {
      if (uint64_t(at) + offset + 4 <= size) le::put32(b, at + offset, value);
    };
    switch (sub) {
      case IOCTL_MP_GSC_SF_AHCI:
        put32(0, cap);
        put32(4, ghc);
        put32(8, is);
        put32(12, pi);
        return true;
      case IOCTL_MP_GSC_SF_SPEED: {
        Device* d = find(port, number);
        if (d == nullptr || d->driveInfoFails) return false;
        if (uint64_t(at) + 2 <= size) le::put16(b, at, d->linkSpeed);
        return true;
      }
      case IOCTL_MP_GSC_SF_PORT_CAPS: {
        auto it = portCaps.find(port);
        if (it == portCaps.end()) return false;
        put32(0, it->second);
        return true;
      }
      default:
        return false;
    }
  }

  Device* find(uint32_t port, uint32_t number) {
    auto it = devices.find({port, number});
    if (it == devices.end()) return nullptr;
    auto map = bitmaps.find(port);
    if (map == bitmaps.end() || (map->second & (1u << number)) == 0) return nullptr;
    return &it->second;
  }

  std::mutex m_lock;
  std::vector<Request> m_requests;
};

// Debug records as "LEVEL - message" of one unit (by a part of its name), in order. Needs the log
// mask that enableLog sets, before the first record of the process.
inline void enableLog() {
  osTest::loadRegistryText(
      "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Kovar\\Kovar Lumen Storage Console]\n"
      "\"UiDebugMask\"=dword:ffffffff\n");
  osTest::captureDebugOutput(true);
}

inline std::vector<std::string> records(std::string unitPart) {
  for (char& c : unitPart) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));  // units are shown lower-cased
  std::vector<std::string> out;
  for (const std::string& line : osTest::takeDebugOutput()) {
    size_t start = line.find("VELM:   ");
    size_t unitAt = line.rfind(" - (");
    if (start == std::string::npos || unitAt == std::string::npos) continue;
    std::string unit = line.substr(unitAt + 4);
    if (unit.find("\\" + unitPart + ".") == std::string::npos) continue;
    out.push_back(line.substr(start + 8, unitAt - start - 8));
  }
  return out;
}

}  // namespace mportFake
