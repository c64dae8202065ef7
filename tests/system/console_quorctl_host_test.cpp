// quorctl as a person or a script runs it: the program beside the library, against the simulator,
// its output and its exit status.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>

#include <string>

#include "system/devobjs_support.h"

namespace {

struct Outcome {
  int status = -1;
  std::string out;
};

// Runs quorctl with the arguments (and an environment prefix) and collects its standard output.
Outcome quorctl(const std::string& arguments, const std::string& environment = "") {
  Outcome run;
  std::string command = environment + " '" + dm::programFolder() + "quorctl' " + arguments + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ConsoleQuorctl, ListShowsEveryObjectOfTheDefaultTopology) {
  Outcome run = quorctl("list");
  ASSERT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(has(run.out, "HANDLE  KIND"));
  for (const char* part : {"array      Array_0000", "volume     Mirror", "volume     Stripe", "disk       SS512A7K3Q90",
                           "raid-disk  HD1T7A90215", "atapi      995DD845", "port       Port 7", "512000 MB",
                           "member", "Array_0000\n"}) {
    EXPECT_TRUE(has(run.out, part)) << part << "\n" << run.out;
  }
  int lines = 0;
  for (char c : run.out) lines += c == '\n';
  EXPECT_EQ(15, lines) << "a header and 14 objects";
}

TEST(ConsoleQuorctl, JsonOutputs) {
  Outcome list = quorctl("--json list");
  ASSERT_EQ(0, list.status);
  EXPECT_TRUE(has(list.out, "\"objects\": ["));
  EXPECT_TRUE(has(list.out, "\"name\": \"HX3T0D2K1A7M55QW8R4Z\""));
  EXPECT_TRUE(has(list.out, "\"stateName\": \"normal\""));
  EXPECT_TRUE(has(list.out, "\"parentName\": \"Array_0000\""));

  Outcome show = quorctl("show Mirror --json");
  ASSERT_EQ(0, show.status);
  EXPECT_TRUE(has(show.out, "\"volumeSizeMb\": 512000"));
  EXPECT_TRUE(has(show.out, "\"raidLevelName\": \"RAID 1\""));

  Outcome status = quorctl("--json status");
  ASSERT_EQ(0, status.status);
  EXPECT_TRUE(has(status.out, "\"pciDeviceId\": 23120"));
  EXPECT_TRUE(has(status.out, "\"simulator\": true"));

  Outcome crc = quorctl("--json crc");
  ASSERT_EQ(0, crc.status);
  std::string raid = "\"raid\": " + std::to_string(dm::checksum(
                                        "Mirror|\nStripe|\nSS512A7K3Q90/0/-1/16|\nHX3T0D2K1A7M55QW/1/-1/16|\n"
                                        "HD1T7A90215/3/0/16|\nHD1T5B40388/4/0/16|\n"));
  EXPECT_TRUE(has(crc.out, raid)) << crc.out;

  Outcome levels = quorctl("--json --no-cache levels");
  ASSERT_EQ(0, levels.status);
  EXPECT_TRUE(has(levels.out, "\"levelName\": \"10\""));
}

TEST(ConsoleQuorctl, ShowByNameOrHandleAndTheExitStatus) {
  Outcome byName = quorctl("show 'Port 7'");
  ASSERT_EQ(0, byName.status);
  EXPECT_TRUE(has(byName.out, "portFlags    0x09 (cap-bit21, cap-bit18)")) << byName.out;
  Outcome byHandle = quorctl("show 1");
  ASSERT_EQ(0, byHandle.status);
  EXPECT_TRUE(has(byHandle.out, "arrayName         Array_0000")) << byHandle.out;

  EXPECT_EQ(Quor::InvalidHandle, quorctl("show NoSuchThing").status);
  EXPECT_EQ(0, quorctl("help").status);
  EXPECT_EQ(1, quorctl("frobnicate").status);
  EXPECT_EQ(1, quorctl("show").status);
}

TEST(ConsoleQuorctl, LibraryThatDidNotInitialiseGivesTen) {
  // A scenario the simulator cannot read makes it refuse every request: no driver answers.
  Outcome run = quorctl("--json list", "QUOR_SIM_SCENARIO=/nonexistent/scenario.json");
  EXPECT_EQ(Quor::NotInitialised, run.status);
  EXPECT_TRUE(has(run.out, "\"name\": \"NotInitialised\"")) << run.out;
}

}  // namespace

namespace {

TEST(ConsoleQuorctl, SimulatorCommandsReachTheModuleTheLibraryUses) {
  // Without the cache the alarm shows at once: the disk state and the RAID state checksum change.
  Outcome before = quorctl("--no-cache --json crc");
  Outcome alarm = quorctl("--no-cache --sim \"smart 3 on\" list");
  Outcome after = quorctl("--no-cache --sim \"smart 3 on\" --json crc");
  ASSERT_EQ(0, alarm.status);
  EXPECT_TRUE(has(alarm.out, "HD1T7A90215           smart-alarm")) << alarm.out;
  ASSERT_EQ(0, after.status);
  EXPECT_NE(before.out, after.out);

  Outcome refused = quorctl("--sim \"no such command\" list");
  EXPECT_EQ(1, refused.status);
  EXPECT_TRUE(refused.out.empty());
}

TEST(ConsoleQuorctl, WatchReportsTheStartAndEndsAfterItsSeconds) {
  Outcome run = quorctl("--json watch 1");
  ASSERT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(has(run.out, "\"event\": \"start\"")) << run.out;
  EXPECT_EQ(1, quorctl("watch soon").status);
}

}  // namespace
