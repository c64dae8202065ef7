// Host build only: puts a simulator model where the kernel driver would be, so that the library's
// port search and its physical-drive path are tested against the same model the module carries.
// The model answers on \\.\ScsiN: (miniport, RAID and version requests) and on
// \\.\PHYSICALDRIVE0..n-1 (the disk class driver's SMART_RCV_DRIVE_DATA). Use it in
// *_host_test.cpp files of a ring that links sim_core and the host backend (the wire ring).
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"

namespace simTest {

inline std::string scsiPortPath(int port) { return "\\\\.\\Scsi" + std::to_string(port) + ":"; }
inline std::string physicalDrivePath(int drive) { return "\\\\.\\PHYSICALDRIVE" + std::to_string(drive); }

// The model's write log, one line per write in arrival order.
inline std::vector<std::string> writeLogLines(const sim::SimModel& model) {
  std::vector<std::string> lines;
  std::istringstream in(model.writeLogText());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Attached for its lifetime; detaches its paths when it goes. The model must outlive it.
class SimAttachment {
 public:
  // `physicalDrives` < 0 attaches as many drive paths as the model shows now; the model itself
  // fails requests for drive numbers it does not have (a volume's drive, a drive that left).
  explicit SimAttachment(sim::SimModel& model, int scsiPort = 0, int physicalDrives = -1) {
    attach(model, scsiPortPath(scsiPort));
    int drives = physicalDrives < 0 ? static_cast<int>(model.physicalDriveCount()) : physicalDrives;
    for (int n = 0; n < drives; ++n) attach(model, physicalDrivePath(n));
  }
  ~SimAttachment() {
    for (const std::string& path : m_paths) osTest::detachDevice(path);
  }
  SimAttachment(const SimAttachment&) = delete;
  SimAttachment& operator=(const SimAttachment&) = delete;

  const std::vector<std::string>& paths() const { return m_paths; }

 private:
  void attach(sim::SimModel& model, const std::string& path) {
    osTest::attachDevice(path, [&model, path](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                              uint32_t* bytesReturned) {
      return model.handle(code, in, inSize, out, outSize, bytesReturned, path.c_str());
    });
    m_paths.push_back(path);
  }

  std::vector<std::string> m_paths;
};

}  // namespace simTest
