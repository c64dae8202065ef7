// The built-in topology: what the console shows on a first run without a scenario file. It is
// ordinary scenario text, so the default goes through the same loader as every scenario.
#include "sim/handlers.h"

namespace sim {

const std::string& defaultScenarioText() {
  static const std::string text = R"json({
  "description": "RAID mode, 8 ports of which 6 implemented: two pass-through disks, a two-disk array with a mirror and a stripe, a DVD writer and an empty hot-plug port",
  "controller": {
    "mode": "raid",
    "pci": { "vendor": "0xE1D0", "device": "0x5A50", "subsystemVendor": "0xE1D0", "subsystem": "0x0A55", "revision": 5 },
    "cap": "0xEF32FF67",
    "ghc": "0x80000002"
  },
  "ports": [
    { "hba": 0, "devices": [ { "model": "SATA SSD 512G", "serial": "SS512A7K3Q90", "firmware": "SF10R7A1",
                               "sectors": 1000215216, "ncq": true, "queueDepth": 32, "linkSpeed": 3,
                               "rotation": 1, "smartSeed": 11 } ] },
    { "hba": 1, "devices": [ { "model": "HDD 3000G 7200", "serial": "HX3T0D2K1A7M55QW8R4Z", "firmware": "HX3A12B0",
                               "sectors": 5860533168, "ncq": true, "queueDepth": 32, "linkSpeed": 3,
                               "physical4k": true, "smartSeed": 23 } ] },
    { "hba": 3, "devices": [ { "model": "HDD 1000G 7200", "serial": "HD1T7A90215", "firmware": "HD7R0104",
                               "sectors": 1953525168, "ncq": true, "queueDepth": 32, "linkSpeed": 2,
                               "smartSeed": 37 } ] },
    { "hba": 4, "devices": [ { "model": "HDD 1000G 5400", "serial": "HD1T5B40388", "firmware": "HD5R0211",
                               "sectors": 1953525168, "ncq": false, "linkSpeed": 2, "rotation": 5400,
                               "smartSeed": 41 } ] },
    { "hba": 6, "devices": [ { "model": "DVD-RW DRIVE 24X", "serial": "DVDA24X00517", "firmware": "DV1.02",
                               "atapi": true, "linkSpeed": 1 } ] },
    { "hba": 7, "caps": "0x00240000", "devices": [] }
  ],
  "raid": {
    "arrays": [ { "members": [ "HD1T7A90215", "HD1T5B40388" ] } ],
    "volumes": [
      { "name": "Mirror", "array": 0, "level": 1, "domains": 2, "sizeMB": 512000, "stripBlocks": 64 },
      { "name": "Stripe", "array": 0, "level": 0, "domains": 1, "sizeMB": 800000, "stripBlocks": 128 }
    ],
    "versions": [
      { "type": 1, "numbers": [ 7, 0, 0, 1008 ] },
      { "type": 2, "numbers": [ 7, 0, 2, 1012 ] }
    ]
  },
  "timing": { "inProgressReads": 2 }
}
)json";
  return text;
}

}  // namespace sim
