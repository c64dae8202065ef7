// For tests that build the console's snapshots from records made by the test: monitor.cpp's
// reader goes through the console's library object, the places and the measured rates, which
// such a test has none of.
#include "quor.h"
#include "tools/console.h"
#include "tools/monitor.h"

namespace con {
uint32_t Console::enumerate(std::vector<uint32_t>& handles) {
  handles.clear();
  return 0;
}
uint32_t Console::readDevice(uint32_t, std::vector<uint8_t>&) { return Quor::InvalidHandle; }
void Console::rescan() {}
}  // namespace con
// Where disks were last seen is the console's (diskPlaces.cpp).
namespace place {
void annotate(con::Console&, mon::Snapshot&) {}
}  // namespace place
// The rates of running operations are the console's (progressReading.cpp).
namespace rate {
void measure(mon::Snapshot&) {}
}  // namespace rate
