// On Linux the monitor's service is the systemd unit that cmake --install writes.
#include "platform/console/service.h"

namespace svcos {

namespace {

const char* const kUnit = "on Linux the monitor runs as the systemd unit quor-monitor.service, which cmake --install writes";

}  // namespace

bool installService(const ServiceEntry&, std::string& why) {
  why = kUnit;
  return false;
}

bool removeService(const std::string&, std::string& why) {
  why = kUnit;
  return false;
}

int runAsService(const std::string&, int (*)(), void (*)(), std::string& why) {
  why = kUnit;
  return -1;
}

}  // namespace svcos
