// The state file: what one model changes, the next one (another process, another run) starts
// from; two models sharing the file at once lose nothing; a write stopped at any step leaves the
// old or the new state; a file that cannot be read is refused and left alone until a reset.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "support/simWire.h"

using namespace simwire;

namespace {

// A file of the test's own in the working folder, gone (with its lock and temporary file) after.
class StateFile : public ::testing::Test {
 protected:
  // Built from the running test's name, so tests that run side by side do not share a file. The
  // fixture is constructed for each test, after its info has been set.
  std::string path = std::string("sim_state_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".json";

  // Also clears up before the test, since a run that crashed never reached TearDown.
  void SetUp() override { removeAll(); }
  void TearDown() override { removeAll(); }
  void removeAll() {
    for (const char* suffix : {"", ".lock", ".tmp"}) std::remove((path + suffix).c_str());
  }
  // A file that does not exist reads as an empty string, so callers compare against a known text
  // or parse the result.
  std::string contents() {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void put(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // Writes the model's present state if the file does not exist yet, and otherwise takes the state
  // from the file. A scenario meant to be saved therefore has to be loaded before this call.
  void attach(sim::SimModel& model) {
    std::string error;
    ASSERT_TRUE(model.useStateFile(path, error)) << error;
  }
};

// Four pass-through disks, rows 0 to 3.
const char kFourDisks[] = R"({"ports": [
  {"hba": 0, "devices": [{"serial": "D0", "model": "Disk 0", "sectors": 20000000}]},
  {"hba": 1, "devices": [{"serial": "D1", "sectors": 20000000}]},
  {"hba": 2, "devices": [{"serial": "D2", "sectors": 20000000}]},
  {"hba": 3, "devices": [{"serial": "D3", "sectors": 20000000}]}]})";

// A two-disk mirror of the largest size on the ticked disk rows, as a driver client creates one:
// claim, check boxes, record, parse, commit; the trigger's error number.
int createMirror(Client& c, const std::string& name, const std::vector<uint32_t>& ticks) {
  // ticks holds one value for each disk row from row 0: {1, 1, 0, 0} claims the first two disks.
  // If the claim fails, the function returns before any check box has been set.
  for (uint32_t i = 0; i < ticks.size(); ++i) c.write32(3, 107, i, ticks[i]);
  if (int e = c.trigger(2)) return e;
  for (uint32_t i = 0; i < ticks.size(); ++i) c.write32(3, 102, i, ticks[i]);
  c.write32(1, 44, 0, kAll);
  c.writeWhole(4, Client::newVolume(name, 0, 0, 1, 2, 2, 0));
  int e = c.trigger(4);
  // The commit runs only on a record that parsed without error.
  if (e == 0) e = c.trigger(5);
  // The boxes are cleared after a failure too, so the next creation does not start with old ticks.
  for (uint32_t i = 0; i < ticks.size(); ++i) c.write32(3, 102, i, 0);
  return e;
}

std::vector<std::string> volumeNames(sim::SimModel& model) {
  Client c(model);
  std::vector<std::string> names;
  for (uint32_t i = 0, n = c.volumeCount(); i < n; ++i) names.push_back(text(c.group(2, i), 4, 16));
  return names;
}

// Takes a port index, not an HBA port number, and cuts off the 28-byte header so that two answers
// can be compared as plain identify data.
Buf identifyOf(sim::SimModel& model, uint32_t portIndex) {
  Client c(model);
  Buf b = identifyRequest(address(portIndex));
  EXPECT_TRUE(c.miniport(b));
  return Buf(b.begin() + 28, b.end());
}

TEST_F(StateFile, WhatOneModelChangesTheNextStartsFrom) {
  {
    // Lives in a scope of its own: the model is gone before the next one starts, so the file is
    // the one thing that carries the changes over.
    sim::SimModel first;
    attach(first);
    Client c(first);
    ASSERT_EQ(first.control("unplug 6"), 0);
    ASSERT_EQ(createMirror(c, "Fast", {1, 1, 0, 0}), 0);
    ASSERT_EQ(first.control(R"(plug 7 {"serial": "NEW7", "model": "HDD 80G", "sectors": 156301488, "rotation": 5400})"), 0);
    ASSERT_EQ(first.control("smart 4 on"), 0);
    ASSERT_EQ(first.control(R"(fault {"kind": "claimFail", "serial": "NEW7"})"), 0);
    ASSERT_EQ(first.control("set inProgressReads 0"), 0);
    // These bytes are not valid UTF-8, which JSON text requires, so the state file has to store
    // such a name in another form and still return the same bytes.
    ASSERT_TRUE(c.writeText(13, 418, 1, "Stripe\xE9\xFF")) << "a rename takes any byte";
  }
  nlohmann::json saved = nlohmann::json::parse(contents());
  EXPECT_EQ(saved["format"], "quor-sim-state");
  EXPECT_EQ(saved["version"], 1);

  sim::SimModel next;
  sim::SimModel fresh;  // the scenario alone
  attach(next);
  EXPECT_EQ(volumeNames(next), (std::vector<std::string>{"Mirror", "Stripe\xE9\xFF", "Fast"}));
  Client c(next);
  EXPECT_EQ(c.arrayCount(), 2u);
  EXPECT_EQ(get32(c.group(3, 0), 140), 1u) << "the SSD is a member of the new array";
  EXPECT_NE(get32(c.group(3, 3), 48) & 0x200, 0u) << "the SMART alarm of port 4's disk lasts";
  // The four disks of the default topology and NEW7.
  EXPECT_EQ(c.diskCount(), 5u) << "the plugged-in disk";
  EXPECT_EQ(identifyOf(next, 0), identifyOf(fresh, 0)) << "identify data word for word";
  EXPECT_EQ(ataText(identifyOf(next, 5), 54, 20), "HDD 80G");
  // Starts at -1, so the 0 can only have been set by the trigger.
  int polls = -1;
  EXPECT_EQ(c.trigger(2, 50, &polls), 0);
  EXPECT_EQ(polls, 0) << "the timing lasts";
  ASSERT_TRUE(c.write32(3, 107, 4, 1));
  // The trigger itself succeeds although the claim fails. The failure shows in the disk's own row.
  EXPECT_EQ(c.trigger(2), 0);
  EXPECT_EQ(get32(c.group(3, 4), 132), 1u) << "the fault lasts: the claim of NEW7 failed";
  // plug without a device description puts back the one that was unplugged, so the state has to
  // keep the drive that left.
  EXPECT_EQ(next.control("plug 6"), 0) << "the unplugged DVD drive waits to be plugged back";
}

// An optical drive and a disk with a blank serial are devices a scenario may hold (the disk with a
// RAID row whose serial is blank), so their state must read back.
TEST_F(StateFile, BlankSerialsReadBack) {
  {
    sim::SimModel first;
    std::string error;
    ASSERT_TRUE(first.loadScenario(R"({"ports": [{"hba": 0, "devices": [{"atapi": true, "model": "DVD", "serial": ""}]},
      {"hba": 1, "devices": [{"serial": "D1", "sectors": 20000000}]},
      {"hba": 2, "devices": [{"model": "CF CARD", "serial": "", "cfa": true, "sectors": 15000000}]}]})", error)) << error;
    attach(first);
  }
  sim::SimModel next;
  attach(next);
  EXPECT_EQ(ataText(identifyOf(next, 0), 54, 20), "DVD");
  EXPECT_EQ(ataText(identifyOf(next, 2), 54, 20), "CF CARD");
  Client c(next);
  // Three devices but two disks: the optical drive has no RAID row.
  EXPECT_EQ(c.diskCount(), 2u);
}

TEST_F(StateFile, TwoModelsCreatingAtOnceBothLand) {
  {
    // Leaves a file with four free disks, from which both models of the first round start.
    sim::SimModel setup;
    std::string error;
    ASSERT_TRUE(setup.loadScenario(kFourDisks, error)) << error;
    attach(setup);
  }
  for (int round = 0; round < 3; ++round) {
    // Two separate models stand in for two processes. They have nothing in common but the file and
    // its lock.
    sim::SimModel a, b;
    attach(a);
    attach(b);
    // Differs from the success value 0, so a thread that never stored its result is noticed.
    int errA = -2, errB = -2;
    std::string nameA = "A" + std::to_string(round), nameB = "B" + std::to_string(round);
    // Each round the pair works on the disks the last round's deletions gave back.
    std::thread one([&] {
      Client c(a);
      // Rows 0 and 1 here, rows 2 and 3 in the other thread: the two creations do not compete for
      // disks, so both have to succeed.
      errA = createMirror(c, nameA, {1, 1, 0, 0});
    });
    std::thread two([&] {
      Client c(b);
      errB = createMirror(c, nameB, {0, 0, 1, 1});
    });
    one.join();
    two.join();
    ASSERT_EQ(errA, 0);
    ASSERT_EQ(errB, 0);
    sim::SimModel after;
    attach(after);
    std::vector<std::string> names = volumeNames(after);
    ASSERT_EQ(names.size(), 2u) << "round " << round;
    // Which of the two landed first is left to chance, so the names are searched for and not
    // compared in order.
    EXPECT_NE(std::find(names.begin(), names.end(), nameA), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), nameB), names.end());
    // Delete both and give the disks back for the next round.
    Client c(after);
    // Value 1 in this field marks a volume for deletion, which trigger 1 carries out. In the disk
    // field below, 2 gives a disk back where createMirror writes 1 to claim it.
    for (uint32_t v = 0; v < 2; ++v) ASSERT_TRUE(c.write32(2, 77, v, 1));
    ASSERT_EQ(c.trigger(1), 0);
    for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(c.write32(3, 107, i, 2));
    ASSERT_EQ(c.trigger(2), 0);
    ASSERT_EQ(c.volumeCount(), 0u);
  }
}

TEST_F(StateFile, AWriteStoppedAtAnyStepLeavesTheOldOrTheNewState) {
  const struct {
    const char* point;
    bool newState;
  } cases[] = {{"created", false}, {"half", false}, {"written", false}, {"flushed", false}, {"renamed", true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.point);
    // The cases share one path, so without this a case would start from what the previous one
    // saved.
    removeAll();
    {
      sim::SimModel writer;
      attach(writer);
      // Set after attaching, so a complete old state is already in the file when the unplug is
      // stopped at the named step. The unplug still reports success.
      ASSERT_EQ(writer.control(std::string("set stateStop ") + k.point), 0);
      ASSERT_EQ(writer.control("unplug 0"), 0);
    }
    sim::SimModel reader;
    attach(reader);
    Client c(reader);
    // The new state counts once the rename is done. Before that the file under its real name is
    // untouched and the reader sees the four disks of the old state.
    EXPECT_EQ(c.diskCount(), k.newState ? 3u : 4u) << "the SSD was unplugged in the new state only";
    // The next writer is not hindered by what the stopped one left.
    ASSERT_EQ(reader.control("unplug 1"), 0);
    sim::SimModel third;
    attach(third);
    // One disk fewer than the reader started with: 4 becomes 3, or 3 becomes 2. A lock or
    // temporary file left by the stopped writer must not prevent this.
    EXPECT_EQ(Client(third).diskCount(), k.newState ? 2u : 3u);
  }
}

TEST_F(StateFile, AFileThatCannotBeReadIsRefusedAndLeftUntilAReset) {
  std::string good;
  {
    sim::SimModel m;
    attach(m);
    good = contents();
  }
  // Changes one thing in an otherwise valid state, so the case tests a check of the content and
  // not of the JSON syntax.
  auto edited = [&](const std::function<void(nlohmann::json&)>& edit) {
    nlohmann::json j = nlohmann::json::parse(good);
    edit(j);
    return j.dump(1);
  };
  // The 1e400 case edits the text itself, because a parsed double could not hold that number. In
  // the "not JSON" case, column 43 is the second of the two commas.
  const struct {
    const char* what;
    std::string text;
    const char* says;
  } cases[] = {
      {"empty", "", "the file is empty"},
      {"cut short", good.substr(0, good.size() / 2), "the text ends before the JSON does"},
      {"not JSON", "{\"format\": \"quor-sim-state\", \"version\": 1,, }", "not valid JSON at line 1, column 43"},
      {"another program's", "{\"volumes\": []}", "not a simulator state file"},
      {"a later version", edited([](nlohmann::json& j) { j["version"] = 2; }), "version 2 is not one this simulator reads"},
      {"a volume on no array", edited([](nlohmann::json& j) { j["raid"]["volumes"][1]["array"] = 4; }),
       "raid.volumes[1].array: must name one of the arrays"},
      {"a mistyped key", edited([](nlohmann::json& j) { j["timing"]["migrationStp"] = 5; }),
       "timing: unknown key 'migrationStp'"},
      {"a wrong type", edited([](nlohmann::json& j) { j["ports"][0]["devices"][0]["sectors"] = "many"; }),
       "ports[0].devices[0].sectors: must be a whole number"},
      {"a short identify block", edited([](nlohmann::json& j) { j["ports"][0]["devices"][0]["identifyWords"] = "0040 3fff"; }),
       "ports[0].devices[0].identifyWords: holds 2 words, not 256"},
      {"a number too large for a double", std::regex_replace(good, std::regex("\"sectors\": [0-9]+"), "\"sectors\": 1e400"),
       "the number 1e400 is too large"},
      {"a key of control characters", edited([](nlohmann::json& j) { j["timing"]["migration\x1b[2J\nStep"] = 5; }),
       "timing: unknown key 'migration\\x1B[2J\\x0AStep'"},
      {"a name of any bytes twice", edited([](nlohmann::json& j) {
         // Names that are not plain text are stored as hexadecimal bytes. Both volumes get FF 0A,
         // and the message has to escape them or the line feed would break it in two.
         for (auto& v : j["raid"]["volumes"]) v["name"] = {{"hex", "ff0a"}};
       }),
       "raid.volumes[1].name: '\\xFF\\x0A' is used twice"},
      {"an array member of another role", edited([](nlohmann::json& j) { j["raid"]["disks"][2]["role"] = "passthru"; }),
       "raid.arrays[0].members[0]: the disk 'HD1T7A90215' has the role passthru, not member"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    put(k.text);
    sim::SimModel m;
    std::string error;
    EXPECT_FALSE(m.useStateFile(path, error));
    EXPECT_EQ(error.find("state file '" + path + "': "), 0u) << error;
    EXPECT_NE(error.find(k.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    Buf b = portMapRequest(0);
    EXPECT_FALSE(Client(m).miniport(b)) << "the model refuses to answer";
    // 4 stands for a state file that cannot be used, apart from the 3 of a scenario that cannot.
    EXPECT_EQ(m.control("unplug 0"), 4);
    EXPECT_EQ(m.control("status"), 4);
    // Checked after the refused commands, so neither loading nor a command may have written over a
    // file that someone could still repair.
    EXPECT_EQ(contents(), k.text) << "left as it is";
    EXPECT_EQ(m.control("reset"), 0);
    EXPECT_TRUE(m.usable());
    EXPECT_EQ(Client(m).volumeCount(), 2u);
    // A second model attaches without error, so the reset also replaced the file and did not just
    // restore the model in memory.
    sim::SimModel next;
    attach(next);
  }
}

// Before migrations followed the clock, scenarios and state files gave a "migrationStep": they
// still load (the step unused), and the state file is written again without it.
TEST_F(StateFile, FilesOfBeforeMigrationsFollowedTheClockStillLoad) {
  std::string written;
  {
    sim::SimModel m;
    attach(m);
    written = contents();
  }
  nlohmann::json old = nlohmann::json::parse(written);
  // An old key is accepted and ignored, unlike the mistyped one in the test above, which is
  // refused.
  old["timing"]["migrationStep"] = 2000;
  put(old.dump(1));
  {
    sim::SimModel m;
    attach(m);
    EXPECT_EQ(Client(m).volumeCount(), 2u);
    // A change makes the model write the file again, and that new text is what the next check
    // reads.
    EXPECT_EQ(m.control("unplug 0"), 0);
  }
  EXPECT_FALSE(nlohmann::json::parse(contents())["timing"].contains("migrationStep"));
  sim::SimModel fromScenario;
  std::string error;
  EXPECT_TRUE(fromScenario.loadScenario(R"({"timing": {"inProgressReads": 2, "migrationStep": 2000}})", error)) << error;
}

TEST_F(StateFile, AMigrationGoesOnByTheClockBetweenRuns) {
  const char scenario[] = R"({"ports": [{"hba": 0, "devices": [{"serial": "M0", "sectors": 20000000}]},
      {"hba": 1, "devices": [{"serial": "M1", "sectors": 20000000}]}],
    "raid": {"arrays": [{"members": ["M0", "M1"]}],
             "volumes": [{"name": "Moving", "array": 0, "level": 1, "sizeMB": 4000,
                          "migration": {"type": 1, "percent": 1000, "targetMB": 8000}}]},
    "timing": {"migrationMBps": 42}})";
  {
    sim::SimModel m;
    std::string error;
    ASSERT_TRUE(m.loadScenario(scenario, error)) << error;
    attach(m);
  }
  // Moves the saved time back instead of waiting. savedAt is in milliseconds, so 30 seconds become
  // 30000, and the model that attaches next sees that much time gone by.
  auto percentAfter = [&](int64_t secondsAgo) {
    nlohmann::json j = nlohmann::json::parse(contents());
    j["savedAt"] = j["savedAt"].get<int64_t>() - secondsAgo * 1000;
    put(j.dump());
    sim::SimModel m;
    attach(m);
    Buf row = Client(m).group(13, 0);
    return std::make_pair(get32(row, 140), get64(row, 148));
  };
  // 42 MB/s over the 4000 MiB: about 100 steps a second.
  auto [percent, blocks] = percentAfter(30);
  // 42,000,000 bytes a second of 4000 x 1,048,576 bytes are about 0.01 of the volume, or 100 of
  // 10000 steps. From 1000, 30 seconds lead to about 4004. The 50 above the lower bound allow half
  // a second for the test itself.
  EXPECT_GE(percent, 1000u + 3000);
  EXPECT_LE(percent, 1000u + 3000 + 50) << "100 per second";
  // The old size holds until the migration ends: 4000 MiB of 2048 blocks each.
  EXPECT_EQ(blocks, 4000u * 2048);
  std::tie(percent, blocks) = percentAfter(200);
  // 200 seconds would be 20000 steps, more than remain, so the value stops at 10000 and the target
  // size takes effect.
  EXPECT_EQ(percent, 10000u);
  EXPECT_EQ(blocks, 8000u * 2048) << "finished: the new size";
}

}  // namespace
