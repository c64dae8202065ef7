// quorctl against the simulator's state file: one run starts where the last one left the
// controller, two consoles at once lose nothing, and a file that cannot be read stops the console
// (naming the file) until 'quorctl sim reset'.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/consoleRun.h"
#include "system/devobjs_support.h"

namespace {

using consoleRun::Outcome;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Binary mode keeps the bytes exact for the equality checks below. A file that can't be opened
// gives an empty string, so a missing state file shows up as a failed has().
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of the test's own; quorctl runs with the environment given (and not the suite's
// QUOR_SIM_STATE=none), standard input from /dev/null.
class ConsoleState : public ::testing::Test {
 protected:
  std::string dir;
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char name[] = "/tmp/quorctl_state_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { ASSERT_EQ(0, system(("rm -rf '" + dir + "'").c_str())); }

  // Returns without waiting, so two consoles can overlap; finish() collects the result. The shell
  // splits both strings, so callers quote their own paths. The environment text comes after HOME
  // and just before the program, so it can hold assignments or a wrapping command such as timeout.
  // The pipe carries only standard output, which is why errors go to a file.
  FILE* start(const std::string& arguments, const std::string& environment, const std::string& errFile) {
    std::string command = "env -u QUOR_SIM_STATE -u XDG_STATE_HOME HOME='" + dir + "' " + environment + " '" +
                          dm::programFolder() + "quorctl' " + arguments + " </dev/null 2>'" + errFile + "'";
    return popen(command.c_str(), "r");
  }
  static Outcome finish(FILE* pipe, const std::string& errFile) { return consoleRun::finish(pipe, errFile); }
  // Every call truncates and reuses the same err file, so this suits runs one after another;
  // overlapping runs need start() with a file each.
  Outcome quorctl(const std::string& arguments, const std::string& environment = "") {
    std::string errFile = dir + "/err";
    return finish(start(arguments, environment, errFile), errFile);
  }
};

// Both serials are plain disks of the default topology, in no array. Standard input is /dev/null,
// so --yes has to stand in for an answer.
const char kCreateFast[] = "create --level raid1 --disks SS512A7K3Q90,HX3T0D2K1A7M55QW8R4Z --name Fast --yes";

TEST_F(ConsoleState, AVolumeCreatedInOneRunIsThereInTheNext) {
  const std::string env = "XDG_STATE_HOME='" + dir + "/state'";
  const std::string file = dir + "/state/quor/sim-state.json";
  Outcome created = quorctl(kCreateFast, env);
  ASSERT_EQ(0, created.status) << created.err;
  Outcome shown = quorctl("show Fast", env);
  EXPECT_EQ(0, shown.status) << shown.err;
  EXPECT_TRUE(has(shown.out, "RAID 1")) << shown.out;
  EXPECT_TRUE(has(quorctl("status", env).out, file)) << "status names the state file";
  EXPECT_TRUE(has(slurp(file), "\"Fast\""));

  EXPECT_EQ(112, quorctl("--sim-state none show Fast", env).status) << "none: the scenario alone";
  EXPECT_TRUE(has(quorctl("--sim-state none status", env).out, "simulator state")) << "and says so";
  // HOME is the test's folder, so the default location falls inside it and never touches the
  // user's own state.
  EXPECT_EQ(112, quorctl("show Fast").status) << "without XDG_STATE_HOME another file: ~/.local/state/quor's";
  // The same disks can be used a second time only because this state file knows nothing of the
  // volume created under XDG_STATE_HOME.
  ASSERT_EQ(0, quorctl(kCreateFast).status);
  EXPECT_TRUE(has(slurp(dir + "/.local/state/quor/sim-state.json"), "\"Fast\""));

  Outcome reset = quorctl("sim reset", env);
  EXPECT_EQ(0, reset.status) << reset.err;
  EXPECT_EQ(112, quorctl("show Fast", env).status) << "started again from the scenario";
}

TEST_F(ConsoleState, TwoConsolesCreatingAtOnceBothLand) {
  std::string scenario = dir + "/four.json";
  // The temporary stream closes at the end of this statement, so the scenario is complete on disk
  // before a console starts.
  std::ofstream(scenario) << R"({"ports": [
    {"hba": 0, "devices": [{"serial": "D0", "sectors": 20000000}]}, {"hba": 1, "devices": [{"serial": "D1", "sectors": 20000000}]},
    {"hba": 2, "devices": [{"serial": "D2", "sectors": 20000000}]}, {"hba": 3, "devices": [{"serial": "D3", "sectors": 20000000}]}]})";
  const std::string env = "QUOR_SIM_SCENARIO='" + scenario + "' QUOR_SIM_STATE='" + dir + "/shared.json'";
  // The two creations use separate disk pairs, so neither can fail because the other took its
  // disks. Both start before either is waited for.
  FILE* one = start("create --level raid1 --disks D0,D1 --name One --yes", env, dir + "/err1");
  FILE* two = start("create --level raid0 --disks D2,D3 --name Two --yes", env, dir + "/err2");
  Outcome first = finish(one, dir + "/err1"), second = finish(two, dir + "/err2");
  ASSERT_EQ(0, first.status) << first.err;
  ASSERT_EQ(0, second.status) << second.err;
  Outcome list = quorctl("list", env);
  EXPECT_TRUE(has(list.out, "  One ")) << list.out;
  EXPECT_TRUE(has(list.out, "  Two ")) << list.out;
  // Numbering starts at Array_0000, so this name appears only if the later console added its array
  // to the state the other one saved.
  EXPECT_TRUE(has(list.out, "Array_0001")) << list.out;
}

// Killed at moments spread over a creation's second, a console leaves a file the next one reads.
TEST_F(ConsoleState, AConsoleKilledAtAnyMomentLeavesAReadableState) {
  const std::string state = "--sim-state '" + dir + "/killed.json' ";
  for (const char* delay : {"0.01", "0.05", "0.15", "0.3", "0.45", "0.6", "0.8", "1.0"}) {
    SCOPED_TRACE(delay);
    // env runs timeout, which runs quorctl and kills it after the delay. The outcome is ignored: a
    // killed creation and a finished one are both acceptable here.
    quorctl(state + kCreateFast, std::string("timeout -s KILL ") + delay);
    Outcome list = quorctl(state + "list");
    EXPECT_EQ(0, list.status) << list.err;
    // Removes Fast if the creation got through, so the next delay starts again with free disks.
    ASSERT_EQ(0, quorctl(state + "sim reset").status);
  }
}

TEST_F(ConsoleState, AStateFileThatCannotBeReadStopsTheConsoleUntilAReset) {
  const std::string file = dir + "/broken.json";
  // Each way pairs the option with an empty environment or the reverse. The arguments are also the
  // prefix expected in the suggested reset command, so their quotes and trailing space matter.
  const struct {
    const char* how;
    std::string arguments, environment;
  } ways[] = {{"--sim-state", "--sim-state '" + file + "' ", ""}, {"QUOR_SIM_STATE", "", "QUOR_SIM_STATE='" + file + "'"}};
  // Columns count from 1 and point at the number's first character: 54 characters come before
  // 1e400, hence column 55. A double ends near 1.8e308.
  const struct {
    const char* what;
    std::string text, says;
  } files[] = {
      {"cut short", "{\"format\": \"quor-sim-state\", \"version\": 1, \"ports\": [", "not valid JSON"},
      {"a number too large for a double", "{\"format\": \"quor-sim-state\", \"version\": 1, \"savedAt\": 1e400}",
       "line 1, column 55: the number 1e400 is too large"},
  };
  for (const auto& w : ways)
    for (const auto& f : files) {
      SCOPED_TRACE(std::string(w.how) + ", " + f.what);
      // Opening truncates the file, so the state that the previous round's reset wrote is broken
      // afresh.
      std::ofstream(file) << f.text;
      Outcome list = quorctl(w.arguments + "list", w.environment);
      EXPECT_EQ(3, list.status) << list.err;
      EXPECT_TRUE(has(list.err, "state file '" + file + "': " + f.says)) << list.err;
      EXPECT_TRUE(has(list.err, w.arguments + "sim reset")) << list.err;
      EXPECT_EQ(slurp(file), f.text) << "left as it is";
      Outcome reset = quorctl(w.arguments + "sim reset", w.environment);
      EXPECT_EQ(0, reset.status) << reset.err;
      EXPECT_TRUE(has(slurp(file), "\"quor-sim-state\"")) << "written again from the scenario";
      // Mirror is a volume of the default scenario, so finding it shows that the rewritten file
      // can be read and holds that topology.
      EXPECT_EQ(0, quorctl(w.arguments + "show Mirror", w.environment).status);
    }
}

// A scenario the simulator cannot read: its one line with the place, exit status 3, and a reset
// that fails the same way and leaves the state file alone.
TEST_F(ConsoleState, AScenarioThatCannotBeReadStopsTheConsoleWithItsPlace) {
  const std::string scenario = dir + "/huge.json";
  std::ofstream(scenario) << "{\"ports\": [{\"hba\": 0, \"devices\": [{\"serial\": \"A\", \"sectors\": 1e400}]}]}";
  const std::string state = "--sim-state '" + dir + "/kept.json' ";
  // Runs without the broken scenario, so it succeeds and sets the contents that the failed reset
  // must leave unchanged.
  ASSERT_EQ(0, quorctl(state + "list").status);
  const std::string kept = slurp(dir + "/kept.json");
  const std::string says = "DriverSim: scenario file '" + scenario + "', line 1, column 62: not valid JSON: the number 1e400 is too large\n";
  const std::string env = "QUOR_SIM_SCENARIO='" + scenario + "'";
  // The first run has no state file in play, so the error can come only from the scenario; the
  // second needs the scenario to rebuild the state.
  for (const std::string& arguments : {std::string("--sim-state none list"), state + "sim reset"}) {
    SCOPED_TRACE(arguments);
    Outcome run = quorctl(arguments, env);
    EXPECT_EQ(3, run.status) << run.err;
    // Position 0 is stricter than has(): nothing may be printed ahead of the message.
    EXPECT_EQ(run.err.find(says), 0u) << run.err;
  }
  EXPECT_EQ(slurp(dir + "/kept.json"), kept) << "the state file is left as it was";
}

}  // namespace
