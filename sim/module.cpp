// The DriverSim module: the driver entry points the library looks up by name, plus simControl for
// the console and the tests. One model per process, built from QUOR_SIM_SCENARIO or the default
// and kept in the state file QUOR_SIM_STATE when that is set.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>

#include "sim/entryPoints.h"
#include "sim/handlers.h"
#include "sim/importedDevice.h"
#include "sim/model.h"
#include "sim/simOs.h"

namespace {

std::mutex g_lock;
std::shared_ptr<sim::SimModel> g_model;
// Requests that reached the driver since the module was loaded: what the cache saves is measured
// against it (quorctl and the benchmarks read it).
std::atomic<uint32_t> g_requests{0};
// The different requests among them since the last reset (code, sizes and input bytes): what a
// caller that never asked twice would have sent.
// Counted only while a caller asked for it, so that measuring the library does not pay for it.
std::atomic<bool> g_countDistinct{false};
std::mutex g_distinctLock;
std::unordered_set<uint64_t> g_distinct;
// Those of them that read the medium (identify, SMART data): with the others, what sending each
// distinct request once costs against a driver with a round trip.
uint32_t g_distinctMedium = 0;

uint64_t requestIdentity(uint32_t code, const void* in, uint32_t inSize, uint32_t outSize) {
  uint64_t h = 0xCBF29CE484222325ull;
  auto mix = [&h](uint8_t byte) { h = (h ^ byte) * 0x100000001B3ull; };
  for (uint32_t word : {code, inSize, outSize})
    for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(word >> (8 * i)));
  const uint8_t* bytes = static_cast<const uint8_t*>(in);
  for (uint32_t i = 0; bytes && i < inSize; ++i) mix(bytes[i]);
  return h;
}

std::shared_ptr<sim::SimModel> createModel() {
  auto model = std::make_shared<sim::SimModel>();
  // Nothing may leave ismInit as an exception (it has no way to fail): what goes wrong is said.
  try {
    const char* path = std::getenv("QUOR_SIM_SCENARIO");
    if (path && *path) {
      std::string error;
      if (!model->loadScenarioFile(path, error)) std::fprintf(stderr, "DriverSim: %s\n", error.c_str());
    }
    const char* state = std::getenv("QUOR_SIM_STATE");
    if (state && *state && std::strcmp(state, "none") != 0) {
      std::string error;
      if (!model->useStateFile(state, error)) std::fprintf(stderr, "DriverSim: %s\n", error.c_str());
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "DriverSim: cannot start: %s\n", e.what());
  }
  return model;
}

// The model, created on first use when the caller did not start with ismInit. Callers keep their
// own reference, so an ismExit on another thread never pulls the model from under a request.
std::shared_ptr<sim::SimModel> model() {
  std::lock_guard<std::mutex> lock(g_lock);
  if (!g_model) g_model = createModel();
  return g_model;
}

// A model text for a caller's buffer: at most size - 1 bytes and a terminator go into out, and the
// length of the whole text comes back, so a caller can ask again with room enough. A model that
// fails to give the text gives "" (nothing may leave the module as an exception).
template <typename Text>
uint32_t copyOut(Text text, char* out, uint32_t size) {
  std::string copy;
  try {
    copy = text();
  } catch (...) {
    copy.clear();
  }
  if (out != nullptr && size > 0) {
    size_t n = copy.size() < size - 1 ? copy.size() : size - 1;
    std::memcpy(out, copy.data(), n);
    out[n] = '\0';
  }
  return static_cast<uint32_t>(copy.size());
}

}  // namespace

extern "C" {

// With QUOR_SIM_STATS naming a file, the module counts distinct requests from the start and
// appends "requests N distinct D medium M" to that file when the library lets it go: how a whole
// console process is measured from outside.
SIM_EXPORT void SIM_CALL ismInit(void) {
  const char* stats = std::getenv("QUOR_SIM_STATS");
  if (stats != nullptr && *stats != '\0') g_countDistinct.store(true);
  model();
}

SIM_EXPORT void SIM_CALL ismExit(void) {
  const char* stats = std::getenv("QUOR_SIM_STATS");
  if (stats != nullptr && *stats != '\0') {
    if (FILE* file = std::fopen(stats, "a")) {
      std::lock_guard<std::mutex> lock(g_distinctLock);
      std::fprintf(file, "requests %u distinct %u medium %u\n", static_cast<unsigned>(g_requests.load()),
                   static_cast<unsigned>(g_distinct.size()), static_cast<unsigned>(g_distinctMedium));
      std::fclose(file);
    }
  }
  std::lock_guard<std::mutex> lock(g_lock);
  g_model.reset();
}

SIM_EXPORT int SIM_CALL deviceIoControlSim(void* device, uint32_t code, void* in, uint32_t inSize, void* out,
                                            uint32_t outSize, uint32_t* bytesReturned, void* overlapped) {
  (void)device;
  (void)overlapped;
  g_requests.fetch_add(1, std::memory_order_relaxed);
  if (g_countDistinct.load(std::memory_order_relaxed)) {
    const uint64_t identity = requestIdentity(code, in, inSize, outSize);
    const bool medium = sim::SimModel::readsMedium(code, in, inSize);
    std::lock_guard<std::mutex> lock(g_distinctLock);
    if (g_distinct.insert(identity).second && medium) ++g_distinctMedium;
  }
  bool ok = false;
  try {
    ok = model()->handle(code, in, inSize, out, outSize, bytesReturned);
  } catch (...) {
    ok = false;
  }
  if (!ok) sim::markRequestFailed();
  return ok ? 1 : 0;
}

SIM_EXPORT int SIM_CALL simControl(const char* command) {
  if (!command) return 1;
  try {
    return model()->control(command);
  } catch (...) {
    return 1;
  }
}

SIM_EXPORT uint32_t SIM_CALL simRequestCount(void) { return g_requests.load(std::memory_order_relaxed); }

// The number of different requests since counting started afresh. mode 1: start afresh (and count
// from now on); 0: only read; -1: stop counting. Counting is off until the first start.
SIM_EXPORT uint32_t SIM_CALL simDistinctRequestCount(int mode) {
  std::lock_guard<std::mutex> lock(g_distinctLock);
  const uint32_t count = static_cast<uint32_t>(g_distinct.size());
  if (mode != 0) {
    g_distinct.clear();
    g_distinctMedium = 0;
  }
  g_countDistinct.store(mode == 1 ? true : mode == -1 ? false : g_countDistinct.load());
  return count;
}

// How many of the distinct requests counted so far read the medium (see simDistinctRequestCount).
SIM_EXPORT uint32_t SIM_CALL simDistinctMediumCount(void) {
  std::lock_guard<std::mutex> lock(g_distinctLock);
  return g_distinctMedium;
}

// Why the last control command failed ("" after one that succeeded), copied out as copyOut copies.
SIM_EXPORT uint32_t SIM_CALL simLastError(char* out, uint32_t size) {
  return copyOut([] { return model()->lastError(); }, out, size);
}

// The model's write log as text (see SimModel::writeLogText), copied out as copyOut copies.
// "clearlog" (simControl) empties it.
SIM_EXPORT uint32_t SIM_CALL simWriteLog(char* out, uint32_t size) {
  return copyOut([] { return model()->writeLogText(); }, out, size);
}

SIM_EXPORT uint32_t SIM_CALL simDefaultScenario(char* out, uint32_t size) {
  return copyOut([] { return sim::defaultScenarioText(); }, out, size);
}

SIM_EXPORT int SIM_CALL simIdentifyParse(const char* text, uint8_t* block, uint32_t blockSize, char* error,
                                         uint32_t errorSize) {
  std::string why;
  sim::identifyWords::Block words{};
  bool ok = false;
  if (text == nullptr || block == nullptr || blockSize != words.size()) {
    why = "no text or no room for a 512-byte block";
  } else {
    try {
      ok = sim::importedWords(text, words, why);
    } catch (...) {
      why = "cannot be read";
    }
  }
  if (ok) {
    std::memcpy(block, words.data(), words.size());
    why.clear();
  }
  copyOut([&why] { return why; }, error, errorSize);
  return ok ? 1 : 0;
}

SIM_EXPORT int SIM_CALL simIdentifyChecksum(const uint8_t* block, uint32_t blockSize) {
  sim::identifyWords::Block words{};
  if (block == nullptr || blockSize != words.size()) return -1;
  std::memcpy(words.data(), block, words.size());
  switch (sim::importedChecksum(words)) {
    case sim::identifyWords::Checksum::Valid: return 0;
    case sim::identifyWords::Checksum::Absent: return 1;
    case sim::identifyWords::Checksum::Wrong: return 2;
  }
  return 2;
}

SIM_EXPORT uint32_t SIM_CALL simIdentifyDevice(const uint8_t* block, uint32_t blockSize, char* out, uint32_t size) {
  sim::identifyWords::Block words{};
  const bool isBlock = block != nullptr && blockSize == words.size();
  if (isBlock) std::memcpy(words.data(), block, words.size());
  return copyOut([&] { return isBlock ? sim::importedDeviceJson(words) : std::string(); }, out, size);
}

}  // extern "C"
