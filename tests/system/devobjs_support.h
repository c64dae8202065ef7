// Helpers of the device-model system tests: the console's view of the library (enumeration and
// record reads through the public header only), the simulator's control entry point, and the text
// checksum computed independently of the library, to check the checksums it exports.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <stdlib.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/os.h"
#include "support/programFolder.h"
#include "src/quor.h"

namespace dm {

inline void* H(uint32_t handle) { return reinterpret_cast<void*>(static_cast<uintptr_t>(handle)); }
inline uint32_t N(void* handle) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)); }

// The folder of the running test program (which holds the library and the simulator module).
inline std::string programFolder() { return testSupport::programFolder(); }

// A scenario file of tests/fixtures, found from the program's folder or the working folder (the
// build folder sits somewhere below the source tree).
inline std::string fixture(const std::string& name) {
  const std::string bases[] = {programFolder(), std::string()};
  for (const std::string& base : bases) {
    std::string up;
    for (int depth = 0; depth < 5; ++depth) {
      std::string path = base + up + "tests/fixtures/" + name;
      if (std::ifstream(path).good()) return path;
      up += "../";
    }
  }
  return std::string();
}

// Makes the simulator build its model from a fixture scenario. Only before the first Quor of the
// process: the module reads the setting when it starts.
inline bool useScenario(const std::string& name) {
  static std::string setting;
  std::string path = fixture(name);
  if (path.empty()) return false;
  setting = "QUOR_SIM_SCENARIO=" + path;
  return putenv(&setting[0]) == 0;
}

typedef int(OS_WINAPI* SimControlFn)(const char* command);

// The simulator module the library uses (loading it again by its path gives the same instance).
class Sim {
 public:
  Sim() : m_module(os::LoadLibraryA((programFolder() + "DriverSim.dll").c_str())) {
    if (m_module != nullptr) m_control = reinterpret_cast<SimControlFn>(os::GetProcAddress(m_module, "simControl"));
  }
  ~Sim() {
    if (m_module != nullptr) os::FreeLibrary(m_module);
  }
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  bool ready() const { return m_control != nullptr; }
  // 0 for success.
  int control(const std::string& command) const { return m_control != nullptr ? m_control(command.c_str()) : -1; }

 private:
  os::Module m_module;
  SimControlFn m_control = nullptr;
};

// The library's checksum of a text, computed here from its definition.
inline uint32_t checksum(const std::string& text) {
  uint32_t reg = 0;
  for (unsigned char byte : text) {
    uint32_t value = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte))) & 0xFFFFu;
    for (int bit = 0; bit < 16; ++bit) {
      uint32_t in = (value >> bit) & 1u;
      uint32_t feedback = in ^ ((reg >> 11) & 1u);
      reg <<= 1;
      if (feedback != 0) reg ^= 0x539u;
    }
  }
  return reg;
}

inline std::string hexUpper(uint32_t value) {
  static const char* const digits = "0123456789ABCDEF";
  std::string text;
  do {
    text.insert(text.begin(), digits[value & 15]);
    value >>= 4;
  } while (value != 0);
  return text;
}

// The alternative serial number the library gives an ATAPI device (or a disk without a serial).
inline std::string altSerial(const std::string& model, const std::string& firmware, const std::string& serial,
                             uint32_t hbaPort, bool atapi = true) {
  return hexUpper(checksum(model + "|" + firmware + "|" + serial + "|" + std::to_string(hbaPort) + (atapi ? "|1" : "|0")));
}

struct Record {
  uint32_t result = 0;
  std::vector<uint8_t> bytes;
  uint32_t u32(uint32_t offset) const { return QuorRecord::readU32(bytes.data(), offset); }
  int32_t i32(uint32_t offset) const { return QuorRecord::readI32(bytes.data(), offset); }
  uint16_t u16(uint32_t offset) const { return QuorRecord::readU16(bytes.data(), offset); }
  uint8_t u8(uint32_t offset) const { return QuorRecord::readU8(bytes.data(), offset); }
  std::string text(uint32_t offset, uint32_t width) const {
    return std::string(QuorRecord::text(bytes.data(), offset), QuorRecord::textLength(bytes.data(), offset, width));
  }
  bool zero(uint32_t begin, uint32_t end) const {
    for (uint32_t i = begin; i < end; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }
};

// A device record read as a caller of the given declared size would.
inline Record device(Quor& q, uint32_t handle, uint32_t declared = QuorRecord::Device::Size) {
  Record r;
  r.bytes.assign(QuorRecord::Device::Size, 0xA5);
  QuorRecord::writeU32(r.bytes.data(), 0, declared);
  r.result = q.getTable(Quor::DeviceTable, r.bytes.data(), H(handle));
  return r;
}

inline Record system(Quor& q) {
  Record r;
  r.bytes.assign(QuorRecord::System::Size, 0);
  QuorRecord::writeU32(r.bytes.data(), 0, QuorRecord::System::Size);
  r.result = q.getTable(Quor::SystemTable, r.bytes.data(), nullptr);
  return r;
}

inline Record raidLevel(Quor& q, uint32_t bit) {
  Record r;
  r.bytes.assign(QuorRecord::RaidLevel::Size, 0);
  QuorRecord::writeU32(r.bytes.data(), 0, QuorRecord::RaidLevel::Size);
  r.result = q.getTable(Quor::RaidLevelTable, r.bytes.data(), H(bit));
  return r;
}

// The handles getHandles returns for the filters, through a buffer of the size it asks for.
inline std::vector<uint32_t> handles(Quor& q, uint32_t typeMask, uint32_t parent = 0, uint32_t stateMask = 0xFFFFFFFFu,
                                     uint32_t usageMask = 0xFFFFFFFFu, uint32_t* result = nullptr) {
  std::vector<uint32_t> out;
  unsigned long size = 0;
  uint32_t r = q.getHandles(nullptr, &size, typeMask, H(parent), stateMask, usageMask);
  if (r == Quor::Success && size != 0) {
    std::vector<void*> buffer(size / sizeof(void*), nullptr);
    r = q.getHandles(buffer.data(), &size, typeMask, H(parent), stateMask, usageMask);
    for (void* h : buffer)
      if (h != nullptr) out.push_back(N(h));
  }
  if (result != nullptr) *result = r;
  return out;
}

inline std::vector<std::string> namesOf(Quor& q, const std::vector<uint32_t>& list) {
  std::vector<std::string> names;
  for (uint32_t h : list) {
    Record r = device(q, h);
    uint32_t kind = r.u32(QuorRecord::Device::objectKind);
    namespace D = QuorRecord::Device;
    namespace W = QuorRecord::TextWidth;
    switch (kind) {
      case QuorKind::Atapi: names.push_back(r.text(D::altSerialNumber, W::altSerialNumber)); break;
      case QuorKind::Volume: names.push_back(r.text(D::volumeName, W::volumeName)); break;
      case QuorKind::Array: names.push_back(r.text(D::arrayName, W::arrayName)); break;
      case QuorKind::Port: names.push_back(r.text(D::portName, W::portName)); break;
      default: names.push_back(r.text(D::serialNumber, W::serialNumber)); break;
    }
  }
  return names;
}

}  // namespace dm
