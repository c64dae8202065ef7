// Host build only: the simulator's model where the kernel driver would be (as simAttach.h), with a
// hook that sees every request and may rewrite the model's answer before the library reads it. The
// tests of outside input use it to hand the library counts, lengths and rows no sound driver gives.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/host/hostControl.h"
#include "sim/model.h"
#include "support/testBytes.h"

namespace replyHook {

constexpr uint32_t kIsmData = 0xC3512010u;
constexpr uint32_t kIsmVersion = 0xC3512018u;
constexpr uint32_t kScsiMiniport = 0x4D008u;
constexpr uint32_t kSmartReceive = 0x7C088u;
constexpr uint32_t kIsmHeader = 52;  // the group/field request header; the data follows it
constexpr uint32_t kAllFields = 0xFFFFFFFFu;

using testBytes::get32;
using testBytes::put32;

// One answered request as the hook sees it; the request bytes are a copy taken before the model
// answered in place.
struct Reply {
  uint32_t code;
  std::vector<uint8_t> request;
  uint8_t* out;
  uint32_t outSize;
  uint32_t* bytesReturned;
  bool ok;  // the model's verdict; the hook may change it

  bool isIsm() const { return code == kIsmData && request.size() >= kIsmHeader; }
  uint32_t group() const { return isIsm() ? get32(request.data(), 4) : 0; }
  uint32_t field() const { return isIsm() ? get32(request.data(), 32) : 0; }
  bool isWrite() const { return isIsm() && get32(request.data(), 36) == 1; }
  // A whole-record read of a group (configuration 1, array rows 5 ...).
  bool readsGroup(uint32_t g) const { return isIsm() && !isWrite() && group() == g && field() == kAllFields; }
};
using Hook = std::function<void(Reply&)>;

// Attached for its lifetime to \\.\Scsi0: and the model's physical-drive paths.
class Attachment {
 public:
  Attachment(sim::SimModel& model, Hook hook) : m_model(model), m_hook(std::move(hook)) {
    attach("\\\\.\\Scsi0:");
    for (uint32_t n = 0; n < model.physicalDriveCount(); ++n) attach("\\\\.\\PHYSICALDRIVE" + std::to_string(n));
  }
  ~Attachment() {
    for (const std::string& path : m_paths) osTest::detachDevice(path);
  }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

  uint32_t requests() const { return m_requests.load(); }

 private:
  void attach(const std::string& path) {
    osTest::attachDevice(path, [this, path](uint32_t code, void* in, uint32_t inSize, void* out, uint32_t outSize,
                                            uint32_t* bytesReturned) {
      ++m_requests;
      Reply r{code, {}, static_cast<uint8_t*>(out), outSize, bytesReturned, false};
      if (in != nullptr) r.request.assign(static_cast<uint8_t*>(in), static_cast<uint8_t*>(in) + inSize);
      r.ok = m_model.handle(code, in, inSize, out, outSize, bytesReturned, path.c_str());
      if (m_hook) m_hook(r);
      return r.ok;
    });
    m_paths.push_back(path);
  }

  sim::SimModel& m_model;
  Hook m_hook;
  std::vector<std::string> m_paths;
  std::atomic<uint32_t> m_requests{0};
};

}  // namespace replyHook
