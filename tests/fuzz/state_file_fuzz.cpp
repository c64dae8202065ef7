// The state-file reader on any text: a refusal with one line, or a state that the handlers work on
// and that is written back as it was read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzChecks.h"
#include "requestWalk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  sim::State s;
  uint64_t savedAt = 0;
  std::string error;
  if (!sim::stateFromText(text, s, savedAt, error)) {
    fuzz::checkRefusal(error);
    return 0;
  }
  fuzz::checkRoundTrip(s, "a state file that was let in");
  sim::keepClientWork(s, sim::State());
  fuzz::walkState(s);
  fuzz::checkRoundTrip(s, "a state after the requests");
  return 0;
}
