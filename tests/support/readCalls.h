// Every read a console makes through the public API, in one call: enumeration, each table kind
// for every object the enumeration lists, and the four checksums. Returns the getHandles result.
#pragma once

#include <cstdint>
#include <vector>

#include "src/quor.h"

namespace readCalls {

inline Quor::_Error readEverything(Quor& q) {
  unsigned long size = 0;
  Quor::_Error listed = q.getHandles(nullptr, &size, QuorKind::All, nullptr, ~0ul, ~0ul);
  std::vector<void*> handles(size / sizeof(void*) + 1, nullptr);
  if (listed == Quor::Success && size != 0) {
    listed = q.getHandles(handles.data(), &size, QuorKind::All, nullptr, ~0ul, ~0ul);
    handles.resize(listed == Quor::Success ? size / sizeof(void*) : 0);
  }
  std::vector<uint8_t> device(QuorRecord::Device::Size, 0);
  for (void* handle : handles) {
    QuorRecord::writeU32(device.data(), 0, QuorRecord::Device::Size);
    q.getTable(Quor::DeviceTable, device.data(), handle);
  }
  std::vector<uint8_t> system(QuorRecord::System::Size, 0);
  QuorRecord::writeU32(system.data(), 0, QuorRecord::System::Size);
  q.getTable(Quor::SystemTable, system.data(), nullptr);
  std::vector<uint8_t> level(QuorRecord::RaidLevel::Size, 0);
  for (uintptr_t bit = 0; bit < 11; ++bit) {
    QuorRecord::writeU32(level.data(), 0, QuorRecord::RaidLevel::Size);
    q.getTable(Quor::RaidLevelTable, level.data(), reinterpret_cast<void*>(bit));
  }
  q.getRaidCrc();
  q.getRaidStateCrc();
  q.getSataCrc();
  q.getSataStateCrc();
  return listed;
}

}  // namespace readCalls
