// Scenarios of any size for the benchmarks: n devices in RAID mode, one per HBA port up to 30
// devices and behind port multipliers (15 a port) beyond; every eighth device an ATAPI drive; the
// disks of the first half in two-disk arrays with one mirror each, the rest pass-through disks.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace benchScenario {

constexpr int kOnePerPortUpTo = 30;
constexpr int kDevicesPerMultiplier = 15;

inline std::string deviceJson(int index, int number, bool atapi) {
  char text[256];
  if (atapi) {
    std::snprintf(text, sizeof text,
                  R"({ "number": %d, "model": "DVD GEN", "serial": "GA%04d", "firmware": "G1.0", "atapi": true,)"
                  R"( "linkSpeed": 1 })",
                  number, index);
  } else {
    std::snprintf(text, sizeof text,
                  R"({ "number": %d, "model": "HDD 1000G GEN", "serial": "GD%04d", "firmware": "GEN1", )"
                  R"("sectors": 1953525168, "ncq": true, "queueDepth": 32, "linkSpeed": 3 })",
                  number, index);
  }
  return text;
}

// timing: the driver's round trip per request and per medium read (microseconds), 0 for none.
inline std::string generate(int devices, int latencyUs = 0, int mediumLatencyUs = 0) {
  const bool multipliers = devices > kOnePerPortUpTo;
  const int perPort = multipliers ? kDevicesPerMultiplier : 1;
  const int ports = (devices + perPort - 1) / perPort;

  std::vector<std::string> disks;
  std::string portsJson;
  int index = 0;
  for (int p = 0; p < ports; ++p) {
    std::string list;
    for (int d = 0; d < perPort && index < devices; ++d, ++index) {
      const bool atapi = index % 8 == 7;
      if (!atapi) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "GD%04d", index);
        disks.push_back(serial);
      }
      if (!list.empty()) list += ",\n        ";
      list += deviceJson(index, d, atapi);
    }
    char head[96];
    std::snprintf(head, sizeof head, R"(    { "hba": %d, "portMultiplier": %s, "devices": [ )", p,
                  multipliers ? "true" : "false");
    if (!portsJson.empty()) portsJson += ",\n";
    portsJson += head + list + " ] }";
  }

  std::string arrays, volumes;
  const int pairs = static_cast<int>(disks.size()) / 4;
  for (int a = 0; a < pairs; ++a) {
    char text[200];
    std::snprintf(text, sizeof text, R"(      { "members": [ "%s", "%s" ] })", disks[2 * a].c_str(),
                  disks[2 * a + 1].c_str());
    arrays += (a ? ",\n" : "") + std::string(text);
    std::snprintf(text, sizeof text,
                  R"(      { "name": "Mirror%d", "array": %d, "level": 1, "domains": 2, "sizeMB": 100000 })", a, a);
    volumes += (a ? ",\n" : "") + std::string(text);
  }

  return "{\n  \"description\": \"generated: " + std::to_string(devices) +
         " devices\",\n  \"controller\": { \"mode\": \"raid\" },\n" +
         (latencyUs || mediumLatencyUs ? "  \"timing\": { \"latencyUs\": " + std::to_string(latencyUs) +
                                             ", \"mediumLatencyUs\": " + std::to_string(mediumLatencyUs) + " },\n"
                                       : std::string()) +
         "  \"ports\": [\n" + portsJson +
         "\n  ],\n  \"raid\": {\n    \"arrays\": [\n" + arrays + "\n    ],\n    \"volumes\": [\n" + volumes +
         "\n    ]\n  }\n}\n";
}

// Writes the scenario of n devices to a file and returns its path.
inline std::string writeFile(int devices, const std::string& folder, int latencyUs = 0, int mediumLatencyUs = 0) {
  const std::string path = folder + "/bench-scenario-" + std::to_string(devices) +
                           (latencyUs || mediumLatencyUs ? "-slow" : "") + ".json";
  std::ofstream(path, std::ios::binary) << generate(devices, latencyUs, mediumLatencyUs);
  return path;
}

}  // namespace benchScenario
