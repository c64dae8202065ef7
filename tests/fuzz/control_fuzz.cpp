// The control commands on any lines, one command a line, against the default model, with the
// driver's requests after each: a command that fails says why in one line, and no command leaves
// a model that a request trips over. "state" (which names a file) and the latency settings (which
// only make requests wait) are left out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzzChecks.h"
#include "requestWalk.h"
#include "sim/model.h"

namespace {

bool leftOut(const std::string& line) {
  size_t first = line.find_first_not_of(" \t");
  if (first == std::string::npos) return false;
  return line.compare(first, 5, "state") == 0 || line.find("atencyUs") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  sim::SimModel model;
  fuzz::Send send = [&model](uint32_t code, std::vector<uint8_t>& b, uint32_t inSize, const std::string& path) {
    uint32_t returned = 0;
    model.handle(code, b.data(), inSize, b.data(), static_cast<uint32_t>(b.size()), &returned, path.c_str());
  };
  size_t start = 0, commands = 0;
  while (start <= input.size() && commands < 64) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    if (leftOut(line)) continue;
    ++commands;
    if (model.control(line) != 0) fuzz::checkRefusal(model.lastError());
  }
  fuzz::walkRequests(send, 9, model.physicalDriveCount(), 3);
  return 0;
}
