// Scenario loading (the default topology, custom topologies, loader errors) and the live control
// commands.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "support/simWire.h"

using namespace simwire;

namespace {

// AHCI mode: a port multiplier with three disks (one of them small enough for 28-bit addressing)
// on HBA port 2, and a DVD drive on port 0.
const char kAhciWithPortMultiplier[] = R"({
  "controller": { "mode": "ahci", "portCount": 4, "enclosureManagement": false,
                  "pci": { "device": "0x5A20", "revision": 2 } },
  "ports": [
    { "hba": 0, "devices": [ { "model": "DVD ROM", "serial": "CD01", "atapi": true, "linkSpeed": 1 } ] },
    { "hba": 2, "portMultiplier": true, "devices": [
        { "number": 0, "model": "HDD 120G", "serial": "P0", "sectors": 234441648 },
        { "number": 2, "model": "HDD 500G", "serial": "P2", "sectors": 976773168, "ncq": true, "queueDepth": 16 },
        { "number": 3, "model": "HDD 500G", "serial": "P3", "sectors": 976773168 } ] }
  ]
})";

// Gives each test a model of its own, which holds the default topology until something is loaded,
// and a client that sends requests to it.
class SimScenario : public ::testing::Test {
 protected:
  sim::SimModel model;
  Client client{model};

  // A failed ASSERT leaves this helper and not the test that called it, so after a failed load the
  // test runs on against a model that refuses requests.
  void load(const std::string& json) {
    std::string error;
    ASSERT_TRUE(model.loadScenario(json, error)) << error;
  }
  // Returns a value, so it has to use EXPECT: the ASSERT macros need a void function. The JSON is
  // printed if the load succeeds against expectation.
  std::string loadError(const std::string& json) {
    std::string error;
    EXPECT_FALSE(model.loadScenario(json, error)) << json;
    return error;
  }
};

// The text that defaultScenario hands out must give the built-in topology when loaded as any other
// scenario: four RAID disks and two volumes.
TEST_F(SimScenario, DefaultTopologyIsItselfAScenario) {
  std::string error;
  ASSERT_TRUE(model.loadScenario(sim::SimModel::defaultScenario(), error)) << error;
  EXPECT_EQ(client.diskCount(), 4u);
  EXPECT_EQ(client.volumeCount(), 2u);
}

TEST_F(SimScenario, AhciModeWithAPortMultiplier) {
  load(kAhciWithPortMultiplier);
  Buf info = ahciInfoRequest();
  ASSERT_TRUE(client.miniport(info));
  // The low five bits of the capabilities word hold the number of ports less one, so a portCount
  // of 4 reads as 3. Bit 17 says port multipliers are supported, and bit 6 is enclosure
  // management, which the scenario turns off.
  EXPECT_EQ(get32(info, 52) & 0x1F, 3u);
  EXPECT_TRUE(get32(info, 52) >> 17 & 1);
  EXPECT_FALSE(get32(info, 52) >> 6 & 1);
  // One bit for each implemented port: ports 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(get32(info, 64), 0x5u);
  // Requests take the index among the implemented ports, not the HBA number. Ports 0 and 2 exist,
  // so HBA port 2 has index 1.
  Buf map = portMapRequest(1);  // HBA port 2
  ASSERT_TRUE(client.miniport(map));
  // One bit for each device number behind the multiplier: 0, 2 and 3 give 1 + 4 + 8 = 0x0D. Number
  // 1 is empty, so its bit stays clear.
  EXPECT_EQ(get16(map, 28), 0x000D);
  Buf id = identifyRequest(address(1, 2));
  ASSERT_TRUE(client.miniport(id));
  // The identify data follows a 28-byte header, and the serial starts at word 10, which is byte
  // 20.
  EXPECT_EQ(ataText(id, 28 + 20, 10), "P2");
  // Word 75 holds the queue depth less one.
  EXPECT_EQ(get16(id, 28 + 150) & 0x1F, 15) << "queue depth 16";
  Buf small = identifyRequest(address(1, 0));
  ASSERT_TRUE(client.miniport(small));
  EXPECT_EQ(get32(small, 28 + 120), 234441648u) << "28-bit capacity in words 60-61";
  Buf caps = portCapsRequest(1);
  ASSERT_TRUE(client.miniport(caps));
  EXPECT_TRUE(get32(caps, 52) >> 17 & 1) << "port multiplier attached";
  Buf pci = pciRequest(10);
  ASSERT_TRUE(client.miniport(pci));
  EXPECT_EQ(get16(pci, 32), 0x0106) << "sub-class 6 in AHCI mode";
  // No RAID driver in AHCI mode.
  Buf cfg;
  // Without a RAID driver both the configuration read and the version request have to fail,
  // although the miniport requests above succeed in the same model.
  EXPECT_FALSE(client.readGroup(1, 0, 0, 208, cfg));
  Buf v = versionRequest(1);
  EXPECT_FALSE(client.send(kIsmVersion, v));
  Buf in = smartRcvIdentify(), out(546, 0);
  uint32_t n = 0;
  // Drive numbers count the disks in port order and leave out the DVD drive: P0 is 0, P2 is 1 and
  // P3 is 2. Counting the DVD would make drive 2 answer with P2.
  EXPECT_TRUE(model.handle(kSmartRcv, in.data(), 578, out.data(), 546, &n, "\\\\.\\PHYSICALDRIVE2"));
  EXPECT_EQ(ataText(out, 16 + 20, 10), "P3");
}

// GONE1 exists just in the raid section, so the driver knows a disk that no port has. The entry
// for D0 repeats a disk that is plugged in and overrides fields of its row instead of adding a
// second one.
TEST_F(SimScenario, RaidOnlyDisksVolumeStatesAndOverrides) {
  load(R"({
    "ports": [ { "hba": 0, "devices": [ { "model": "HDD", "serial": "D0", "sectors": 1953525168 } ] } ],
    "raid": {
      "disks": [ { "serial": "GONE1", "port": 5, "totalBlocks": 1953525168 },
                 { "serial": "D0", "flagWord": 7, "cfgStatus": "0x200000" } ],
      "arrays": [ { "members": [ "D0", "GONE1" ], "field165": 2 } ],
      "volumes": [ { "name": "Half", "array": 0, "level": 1, "sizeMB": 1000, "secondState": 3, "optionBits": "0x400",
                     "word112": "0x0102", "cfg": { "migrPercent": 2500 } } ]
    }
  })");
  ASSERT_EQ(client.diskCount(), 2u);
  // Rows follow the port numbers: D0 on port 0 comes first, GONE1 with its recorded port 5 second.
  Buf present = client.group(3, 0), gone = client.group(3, 1);
  EXPECT_EQ(text(gone, 4, 16), "GONE1");
  // The value a row carries here when its disk is not attached.
  EXPECT_EQ(get32(gone, 52), 0xFFFFu);
  EXPECT_EQ(get32(present, 128), 7u);
  EXPECT_EQ(get32(present, 120), 0x200000u);
  EXPECT_EQ(get32(client.group(5, 0), 16), 2u);
  Buf v = client.group(2, 0);
  // No state is given in the scenario. It follows from the members: a mirror with one of two disks
  // missing is degraded, while secondState below is taken over as written.
  EXPECT_EQ(get32(v, 100), 1u) << "degraded";
  EXPECT_EQ(get32(v, 104), 3u);
  EXPECT_EQ(get32(v, 108), 0x400u);
  EXPECT_EQ(get32(v, 112), 0x0102u);
  // Values under cfg are read back through group 13, not through the volume's row in group 2.
  EXPECT_EQ(client.field32(13, 425, 0), 2500u);
}

// Every text here must fail to load, and a failed load must not leave an older scenario answering.
// The fixture's model begins with a usable default, so the first case already shows that a failure
// takes it away.
TEST_F(SimScenario, LoaderErrorsAreClearAndLeaveTheModelRefusing) {
  struct {
    const char* json;
    const char* says;
  } cases[] = {
      {"{ \"ports\": [ ", "not valid JSON"},
      {"[]", "must be an object"},
      {R"({"colour": "blue"})", "unknown key 'colour'"},
      {R"({"ports": [{"hba": 0, "devices": [{"serial": "A", "sectors": 5, "speed": 3}]}]})",
       "ports[0].devices[0]: unknown key 'speed'"},
      {R"({"ports": [{"hba": 0, "devices": [{"serial": "A"}]}]})", "ports[0].devices[0].sectors"},
      {R"({"ports": [{"hba": "zero"}]})", "ports[0].hba"},
      {R"({"ports": [{"hba": 0}, {"hba": 0}]})", "listed twice"},
      {R"({"controller": {"mode": "ide"}})", "controller.mode"},
      {R"({"controller": {"pi": 1}, "ports": [{"hba": 3}]})", "not implemented"},
      {R"({"raid": {"arrays": [{"members": ["NOBODY"]}]}})", "NOBODY"},
      {R"({"raid": {"volumes": [{"name": "V", "array": 4, "sizeMB": 1}]}})", "raid.volumes[0].array"},
      {R"({"timing": {"inProgressReads": -1}})", "timing.inProgressReads"},
      {R"({"timing": {"latencyUs": 1000001}})", "timing.latencyUs"},
      {R"({"faults": [{"kind": "claimFail"}]})", "serial or port"},
  };
  for (auto c : cases) {
    std::string error = loadError(c.json);
    // Searched anywhere in the message, because the text may begin with a position.
    // ErrorsSayTheLineAndColumnOfTheKey checks the positions themselves.
    EXPECT_NE(error.find(c.says), std::string::npos) << c.json << " gave: " << error;
    Buf map = portMapRequest(0);
    EXPECT_FALSE(client.miniport(map)) << "a model without a scenario answers nothing";
    // Control commands are refused as well, so nobody can change a model that has no scenario.
    EXPECT_NE(model.control("unplug 0"), 0);
  }
  EXPECT_FALSE(model.usable());
  // A refusing model is not lost: loading a valid scenario makes it usable again.
  model.loadDefault();
  EXPECT_TRUE(model.usable());
}

// Two 1 TB disks in one array, for sizes and layouts the model cannot represent.
std::string twoDisksWith(const std::string& volume) {
  // The argument is pasted between the brackets of the volumes list, so it may hold several
  // volumes separated by commas, as the case with V and W does.
  return R"({"ports": [{"hba": 0, "devices": [{"serial": "A", "sectors": 1953525168}]},
                      {"hba": 1, "devices": [{"serial": "B", "sectors": 1953525168}]}],
            "raid": {"arrays": [{"members": ["A", "B"]}], "volumes": [)" +
         volume + "]}}";
}

TEST_F(SimScenario, RefusesWhatItCannotRepresent) {
  // The large numbers are picked so that 32-bit or 64-bit arithmetic could wrap to something
  // small. The check has to happen before such a sum: 2^44 blocks of 512 bytes are already 2^53
  // bytes. The last three cases lie outside what a 32-bit byte count can be moved by, on either
  // side.
  struct {
    std::string json;
    const char* says;
  } cases[] = {
      // 2^44 blocks: the bytes of the layout's arithmetic once wrapped to zero and "fit".
      {twoDisksWith(R"({"name": "V", "array": 0, "level": 0, "dataBlocks": 17592186044416})"),
       "raid.volumes[0].dataBlocks: 'V' does not fit"},
      {twoDisksWith(R"({"name": "V", "array": 0, "level": 0, "sizeMB": 4294967295})"),
       "raid.volumes[0].sizeMB: 'V' does not fit"},
      {twoDisksWith(R"({"name": "V", "array": 0, "level": 5, "domains": 3, "sizeMB": 1})"),
       "raid.volumes[0].domains: 3 domains are more than the array's 2 members"},
      {twoDisksWith(R"({"name": "V", "array": 0, "level": 6, "domains": 2, "sizeMB": 1})"),
       "raid.volumes[0].level: does not fit 2 members"},
      {twoDisksWith(R"({"name": "V", "array": 0, "level": 1, "sizeMB": 900000},
                        {"name": "W", "array": 0, "level": 0, "dataBlocks": 281474976710655})"),
       "raid.volumes[1].dataBlocks: 'W' does not fit"},
      {twoDisksWith(R"({"name": "V", "array": 0, "sizeMB": 1, "stripKB": 4294967295})"),
       "raid.volumes[0].stripKB: is out of range"},
      {twoDisksWith(R"({"name": "V", "array": 0, "sizeMB": 1, "tid": 4294967295})"),
       "raid.volumes[0].tid: is out of range"},
      {R"({"faults": [{"kind": "bytes", "extra": 9223372036854775807}]})", "faults[0].extra: is out of range"},
      {R"({"faults": [{"kind": "bytes", "extra": 18446744073709551615}]})", "faults[0].extra: is out of range"},
      {R"({"faults": [{"kind": "bytes", "extra": -9223372036854775807}]})", "faults[0].extra: is out of range"},
  };
  for (const auto& c : cases) {
    std::string error = loadError(c.json);
    EXPECT_NE(error.find(c.says), std::string::npos) << c.json << "\ngave: " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line: " << error;
  }
  // The largest byte counts still load, and the sum with the buffer size saturates.
  load(R"({"ports": [{"hba": 0}], "faults": [{"kind": "bytes", "extra": 4294967295}]})");
  Buf info = ahciInfoRequest();
  uint32_t returned = 0;
  ASSERT_TRUE(model.handle(kMiniport, info.data(), uint32_t(info.size()), info.data(), uint32_t(info.size()), &returned));
  // Without saturation a request of n bytes plus 4294967295 would wrap to n - 1 and look like an
  // almost complete answer.
  EXPECT_EQ(returned, 0xFFFFFFFFu);
  load(R"({"ports": [{"hba": 0}], "faults": [{"kind": "bytes", "extra": -4294967295}]})");
  ASSERT_TRUE(model.handle(kMiniport, info.data(), uint32_t(info.size()), info.data(), uint32_t(info.size()), &returned));
  // The other end: n - 4294967295 stops at zero, where wrapping would give n + 1.
  EXPECT_EQ(returned, 0u);
  // The fault command applies the same range check as the loader, but names the place "fault"
  // because its text has no faults list around it.
  EXPECT_NE(model.control(R"(fault {"kind": "bytes", "extra": 9223372036854775807})"), 0);
  EXPECT_NE(model.lastError().find("fault.extra: is out of range"), std::string::npos) << model.lastError();
}

TEST_F(SimScenario, ErrorsSayTheLineAndColumnOfTheKey) {
  // Lines and columns start at 1. A wrong key is reported where its opening quote stands. A
  // missing key has no place of its own, so the object that lacks it is named: in the third case
  // column 47 is the brace of the device without sectors. A text that ends early is reported one
  // past its last character. The three bytes of a byte order mark count too, which puts the key
  // after the brace in column 5.
  struct {
    const char* json;
    const char* says;
  } cases[] = {
      {"{\n  \"ports\": [\n    {\"hba\": 0, \"devices\": [\n      {\"serial\": \"A\", \"sectors\": 5, \"speed\": 3}]}]}",
       "line 4, column 37: ports[0].devices[0]: unknown key 'speed'"},
      {"{\n  \"controller\": {\n    \"mode\": \"ide\"}}", "line 3, column 5: controller.mode: must be"},
      {"{\"ports\": [{\"hba\": 0}, {\"hba\": 1, \"devices\": [{\"serial\": \"A\"}]}]}",
       "line 1, column 47: ports[1].devices[0].sectors: is required"},
      {"{\n  \"ports\": [\n    {\"hba\": 0,}\n  ]\n}", "line 3, column 15: not valid JSON: unexpected '}'"},
      {"{\n  \"ports\": [", "line 2, column 13: not valid JSON: the text ends before the JSON does"},
      {"{\"a.b[1]\": 1}", "line 1, column 2: unknown key 'a.b[1]'"},
      {"\xEF\xBB\xBF{\"colour\": 1}", "line 1, column 5: unknown key 'colour'"},  // columns count bytes
      {"{\"ports\": [{\"hba\": 0, \"devices\": [{\"serial\": \"A\", \"sectors\": 1e400}]}]}",
       "line 1, column 62: not valid JSON: the number 1e400 is too large"},
      // A key may hold any character; the message stays one line.
      {"{\"description\": \"x\",\n \"c\\u007fn\\u001b[2J\\ntroller\": {}}",
       "line 2, column 2: unknown key 'c\\x7Fn\\x1B[2J\\x0Atroller'"},
  };
  for (auto c : cases) {
    std::string error = loadError(c.json);
    // The position has to open the message, so the match must be at 0. The next check keeps the
    // JSON library's own wording out of it.
    EXPECT_EQ(error.find(c.says), 0u) << c.json << "\ngave: " << error;
    EXPECT_EQ(error.find("parse_error"), std::string::npos) << error;
  }
  // The failed loads above left the model refusing commands, so the messages of plug and fault
  // could not be reached without this.
  model.loadDefault();
  EXPECT_NE(model.control("plug 0 {\"serial\": \"Z\", \"sectors\": 9, \"colour\": 1}"), 0);
  // Columns count from the start of the JSON, not of the command: the quote before colour is
  // character 31 of the text after "plug 0 ".
  EXPECT_EQ(model.lastError(), "line 1, column 31: device: unknown key 'colour'");
  EXPECT_NE(model.control("fault [{\"kind\": \"fail\"}, {\"kind\": \"stuck\", \"after\": \"soon\"}]"), 0);
  // In a list the message carries the index, and the column points into the second entry: its
  // "after" key starts at character 38.
  EXPECT_EQ(model.lastError(), "line 1, column 38: fault[1].after: 'soon' is not a number");
  EXPECT_EQ(model.control("smar\xFF\x1B[2J 0 on"), 1);
  // Bytes that are not printable are written as \x and two digits, so an unknown command cannot
  // send control sequences to the console that shows the message.
  EXPECT_EQ(model.lastError(), "unknown command 'smar\\xFF\\x1B[2J'");
}

// Follows one path through its stages: missing, broken, valid. status returns 0 with a scenario
// loaded, 1 when given an argument, and 3 with none loaded, and then lastError explains why.
TEST_F(SimScenario, StatusSaysWhetherAScenarioIsLoaded) {
  EXPECT_EQ(model.control("status"), 0);
  EXPECT_EQ(model.control("status now"), 1);
  std::string path = ::testing::TempDir() + "sim_scenario_status.json";
  // A file left by an earlier run would make the first load succeed.
  std::remove(path.c_str());
  std::string error;
  // Even a load that fails makes the model remember the path: the resets below read this same file
  // without being told its name.
  EXPECT_FALSE(model.loadScenarioFile(path, error));
  EXPECT_EQ(model.control("status"), 3);
  EXPECT_EQ(model.lastError(), "no scenario is loaded: scenario file '" + path + "' cannot be read");
  EXPECT_EQ(model.control("status"), 3) << "status changes nothing";
  std::ofstream(path, std::ios::binary) << "{\n\"colour\": 1}";
  // The file can now be read but is not valid, so the code stays 3 while the message changes from
  // "cannot be read" to a position in the file.
  EXPECT_EQ(model.control("reset"), 3);
  EXPECT_EQ(model.control("status"), 3);
  EXPECT_EQ(model.lastError(),
            "no scenario is loaded: scenario file '" + path + "', line 2, column 1: unknown key 'colour'");
  // An empty object is a complete scenario, since no section is required.
  std::ofstream(path, std::ios::binary) << "{}";
  EXPECT_EQ(model.control("reset"), 0);
  EXPECT_EQ(model.control("status"), 0);
  std::remove(path.c_str());
}

TEST_F(SimScenario, ScenarioFilesAndReset) {
  std::string path = ::testing::TempDir() + "sim_scenario_test.json";
  {
    std::ofstream f(path, std::ios::binary);
    f << kAhciWithPortMultiplier;
  }
  std::string error;
  ASSERT_TRUE(model.loadScenarioFile(path, error)) << error;
  // Port and device number, separated by a dot. Removing number 2 clears bit 2: 0x0D - 4 = 0x09.
  ASSERT_EQ(model.control("unplug 2.2"), 0);
  Buf map = portMapRequest(1);
  ASSERT_TRUE(client.miniport(map));
  EXPECT_EQ(get16(map, 28), 0x0009);
  ASSERT_EQ(model.control("reset"), 0);
  Buf again = portMapRequest(1);
  ASSERT_TRUE(client.miniport(again));
  EXPECT_EQ(get16(again, 28), 0x000D) << "reset goes back to the scenario";
  {
    std::ofstream f(path, std::ios::binary);
    f << "{ broken";
  }
  // reset reads the file again instead of keeping the text of the first load, so the broken
  // content is noticed here.
  EXPECT_NE(model.control("reset"), 0);
  EXPECT_NE(model.lastError().find(path), std::string::npos) << model.lastError();
  std::remove(path.c_str());
  EXPECT_FALSE(model.loadScenarioFile(path, error));
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  // A folder named as the scenario: not an empty text.
  EXPECT_FALSE(model.loadScenarioFile(::testing::TempDir(), error));
  EXPECT_EQ(error, "scenario file '" + ::testing::TempDir() + "' cannot be read");
}

// Runs on the default topology, where disks 3 and 4 of the RAID tables' four rows cannot be told
// from the count alone: what happens to a row depends on whether its disk belongs to an array.
TEST_F(SimScenario, UnplugAndPlugChangeTheMiniportAndTheRaidTables) {
  ASSERT_EQ(model.control("unplug 0"), 0);  // the pass-through SSD
  Buf map = portMapRequest(0);
  ASSERT_TRUE(client.miniport(map));
  EXPECT_EQ(get16(map, 28), 0);
  EXPECT_EQ(client.diskCount(), 3u) << "the driver forgets a pass-through disk that left";
  ASSERT_EQ(model.control("unplug 3"), 0);  // an array member
  EXPECT_EQ(client.diskCount(), 3u) << "but keeps a missing member";
  // Both volumes lie on the disk that left. The stripe has no redundancy and fails with 2, the
  // mirror runs on with 1.
  EXPECT_EQ(get32(client.group(2, 1), 100), 2u) << "the stripe fails";
  EXPECT_EQ(get32(client.group(2, 0), 100), 1u) << "the mirror degrades";
  ASSERT_EQ(model.control("plug 3"), 0);
  ASSERT_EQ(model.control("plug 0"), 0);
  EXPECT_EQ(client.diskCount(), 4u);
  // The SSD was plugged in last and still gets row 0, because its port comes first.
  EXPECT_EQ(text(client.group(3, 0), 4, 16), "SS512A7K3Q90") << "rows stay in port order";
  // Once the member is back, the stripe's state returns to 0 without any further command.
  EXPECT_EQ(get32(client.group(2, 1), 100), 0u);
}

TEST_F(SimScenario, ControlCommandErrors) {
  const char* bad[] = {"",          "dance",          "unplug",       "unplug 2",        "unplug 9",
                       "plug 7",    "plug 7 {\"x\":", "smart 7 on",   "smart 0 maybe",   "set speed 3",
                       "tick x",    "reset now",      "plug 0 {\"serial\": \"SS512A7K3Q90\", \"sectors\": 9}",
                       "plug 7.1 {\"serial\": \"Z\", \"sectors\": 9}", "set latencyUs 1000001"};
  for (const char* c : bad) {
    EXPECT_NE(model.control(c), 0) << c;
    // A refused command must leave its reason behind. The successful command after the loop has to
    // clear it, so a caller never reads a stale message.
    EXPECT_FALSE(model.lastError().empty()) << c;
  }
  EXPECT_EQ(model.control("smart 0 on"), 0);
  EXPECT_TRUE(model.lastError().empty());
  EXPECT_EQ(get32(client.group(3, 0), 48) & 0x200, 0x200u) << "the RAID disk reports the SMART event";
  EXPECT_EQ(get32(client.group(3, 0), 68), 1u);
}

TEST_F(SimScenario, ConcurrentCallersSeeWholeAnswers) {
  // Triggers report no progress reads, so the threads do not depend on how often one of them
  // polls.
  ASSERT_EQ(model.control("set inProgressReads 0"), 0);
  std::vector<std::thread> threads;
  // One counter for each thread. The threads write different elements, so the counters need no
  // lock.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // Each thread has its own client, and what they share is the model.
      Client c(model);
      for (int i = 0; i < 200; ++i) {
        if (t == 0) {
          // The first thread keeps changing a field, by turns kAll and 0, so the readers work
          // against a model that is being written.
          c.write32(1, 44, 0, i % 2 ? kAll : 0);
          continue;
        }
        Buf cfg = c.config();
        // The first two words are the same in any whole answer, so another value would mean a torn
        // one.
        if (get32(cfg, 0) != 208 || get32(cfg, 4) != 2) ++bad[t];
        Buf id = identifyRequest(address(1));
        if (!c.miniport(id) || ataText(id, 28 + 54, 20) != "HDD 3000G 7200") ++bad[t];
      }
    });
  // The counters may be read only after all threads have ended.
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, (std::vector<int>{0, 0, 0, 0}));
}

}  // namespace
