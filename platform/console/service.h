// The system's service manager, for the monitor run as a service: registering it (started with
// the system, started again when it fails), removing it, and running as one (answering stop and
// shutdown).
#pragma once

#include <string>
#include <vector>

namespace svcos {

struct ServiceEntry {
  std::string name;         // the service's key name
  std::string displayName;  // what the service list shows
  std::string description;
  std::vector<std::string> arguments;  // the console's arguments after its own path
};

// Registers the service to start with the system and again after it failed; also makes `name` an
// event source of the system log. False with `why` when it cannot (or the system has no such
// manager).
bool installService(const ServiceEntry& entry, std::string& why);

// Stops the service when it runs, and removes it (and its event source).
bool removeService(const std::string& name, std::string& why);

// Runs `body` as the service `name`, the service manager's stop or shutdown calling `stop` (which
// must make `body` return soon). Returns body's result, or -1 with `why` when the process was
// not started by the service manager.
int runAsService(const std::string& name, int (*body)(), void (*stop)(), std::string& why);

}  // namespace svcos
