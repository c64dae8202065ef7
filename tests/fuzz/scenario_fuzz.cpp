// The scenario reader on any text: a refusal with one line, or a model that the handlers work on
// and that the state file keeps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzzChecks.h"
#include "requestWalk.h"
#include "sim/handlers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  sim::State s;
  std::string error;
  if (!sim::loadScenarioText(text, s, error)) {
    fuzz::checkRefusal(error);
    return 0;
  }
  fuzz::checkRoundTrip(s, "a scenario that was let in");
  fuzz::walkState(s);
  fuzz::checkRoundTrip(s, "a scenario after the requests");
  return 0;
}
