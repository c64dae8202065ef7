// quorctl as a person or a script runs it: the program beside the library, against the simulator,
// its output, its JSON documents and its exit status.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <algorithm>
#include <iterator>
#include <regex>
#include <nlohmann/json.hpp>
#include <string>

#include "support/consoleRun.h"
#include "system/devobjs_support.h"

namespace {

using consoleRun::Outcome;

// Runs quorctl with the arguments (and an environment prefix), standard input from /dev/null.
Outcome quorctl(const std::string& arguments, const std::string& environment = "") {
  // The process id in the name keeps two test processes running at once from writing to the same
  // file. Within one process each run reuses the file, and the shell's redirection empties it
  // first. The environment text stands right before the program path and after
  // QUOR_SIM_STATE=none, so a second assignment of that variable wins, and a wrapper command such
  // as timeout can go there too.
  std::string errFile = "/tmp/quorctl_test_err_" + std::to_string(getpid());
  // The suite's own state: none, whatever the user keeps (a test may name a file of its own).
  std::string command = "QUOR_SIM_STATE=none " + environment + " '" + dm::programFolder() + "quorctl' " + arguments + " </dev/null 2>" + errFile;
  // popen with "r" carries standard output only, which is why standard error takes the way through
  // the file. Tests can then tell the two streams apart.
  return consoleRun::finish(popen(command.c_str(), "r"), errFile);
}

// An empty part is found in any text, so a case table can give "" where only the exit status
// matters.
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Runs quorctl on a terminal (script gives it one) with the answer typed in; out holds what the
// terminal showed.
Outcome onTerminal(const std::string& answer, const std::string& arguments) {
  Outcome run;
  // With -e script returns the status of the command it ran, -q drops its own start and end
  // messages, and /dev/null takes the typescript. The command sits inside double quotes, so the
  // arguments may hold single quotes, as the --sim option of kFast does, but a double quote would
  // end the string early.
  std::string command = "echo " + answer + " | script -qec \"'" + dm::programFolder() + "quorctl' " + arguments + "\" /dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  // Both output streams of the console reach the terminal, so prompts, results and errors arrive
  // mixed in run.out. Tests that use this helper look for their error texts there and not in
  // run.err.
  char buffer[1024];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  // pclose gives a wait status, not an exit code. The shell reports the last command of the
  // pipeline, which is script, so this is the console's own status, such as 4 after the answer
  // "n".
  run.status = WEXITSTATUS(pclose(pipe));
  return run;
}

// Counts newline characters, so a last line without one is left out: "a\nb\n" gives 2 and "a\nb"
// gives 1.
int lineCount(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// The row of the table that names the object.
std::string rowOf(const std::string& table, const std::string& name) {
  // Two spaces before and one after mark a table cell. A name inside a member list follows a
  // single space and does not match, and "Port 3" would not match "Port 30". The first match in
  // the table wins.
  size_t at = table.find("  " + name + " ");
  if (at == std::string::npos) return std::string();
  // On the first line rfind finds no newline and returns npos; adding 1 wraps it to 0, the start
  // of the text. On a last line without a newline the length below becomes huge, and substr cuts
  // it at the end of the text.
  size_t begin = table.rfind('\n', at) + 1;
  return table.substr(begin, table.find('\n', at) - begin);
}

// The false turns off exceptions: text that is not JSON gives a discarded value, for which
// is_object() is false. Callers test that first, so a failure prints the raw output instead of
// ending in a parse error.
nlohmann::json parsed(const Outcome& run) { return nlohmann::json::parse(run.out, nullptr, false); }

// Sizes are checked in binary units: 1000215216 sectors of 512 bytes are 512110190592 bytes, and
// divided by 2^30 that is 476.9 GiB. Rounded down to whole MiB the same disk would have 488386
// MiB, which is 352256 bytes less; the --bytes run at the end tells the two apart.
TEST(ConsoleQuorctl, ListShowsTheDefaultTopologyReadably) {
  Outcome run = quorctl("list");
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ(15, lineCount(run.out)) << "a header and 14 objects\n" << run.out;
  EXPECT_TRUE(has(run.out, "HANDLE  KIND")) << run.out;
  struct Row {
    const char* name;
    std::vector<const char*> cells;
  } rows[] = {
      {"SS512A7K3Q90", {"disk", "online", "ok", "pass-through", "476.9 GiB", "SSD, 6.0 Gb/s, SATA SSD 512G"}},
      {"HX3T0D2K1A7M55QW8R4Z", {"2.7 TiB", "HDD, 6.0 Gb/s"}},
      {"HD1T7A90215", {"raid-disk", "member", "931.5 GiB", "Array_0000", "HDD, 3.0 Gb/s, HDD 1000G 7200"}},
      {"Mirror", {"volume", "online", "500.0 GiB", "RAID 1, strip 32.0 KiB, members HD1T7A90215, HD1T5B40388"}},
      {"995DD845", {"atapi", "optical, 1.5 Gb/s", "serial DVDA24X00517"}},
      {"Port 3", {"connected", "HD1T7A90215"}},
      {"Port 7", {"empty", "external, hot-plug"}},
  };
  for (const Row& r : rows) {
    // Cells are looked for in the object's own row, because words such as "online" stand in
    // several rows and would be found somewhere in the table even if this row were wrong.
    std::string row = rowOf(run.out, r.name);
    ASSERT_FALSE(row.empty()) << r.name << "\n" << run.out;
    for (const char* cell : r.cells) EXPECT_TRUE(has(row, cell)) << r.name << ": " << cell << "\n" << row;
  }
  // The identify data's 1000215216 sectors, not the whole MiB the record also carries.
  EXPECT_TRUE(has(rowOf(quorctl("--bytes list").out, "SS512A7K3Q90"), "512110190592 B")) << "the SSD's exact size";
}

TEST(ConsoleQuorctl, EveryJsonDocumentCarriesTheEnvelope) {
  struct Case {
    const char* arguments;
    int status;
    const char* key;  // the command's own key, or "error"
  } cases[] = {
      {"--json list", 0, "objects"},    {"--json show Mirror", 0, "object"},  {"--json status", 0, "system"},
      {"--json crc", 0, "checksums"},   {"--json levels", 0, "levels"},       {"--json check", 0, "check"},
      {"--json show NoSuchThing", 112, "error"}, {"--json frobnicate", 2, "error"},
      {"--json help show", 0, "help"},          {"--json sim scenario", 0, "scenario"},
  };
  for (const Case& c : cases) {
    Outcome run = quorctl(c.arguments);
    EXPECT_EQ(c.status, run.status) << c.arguments;
    nlohmann::json j = parsed(run);
    // Stops here when the output did not parse, since looking up a key in a discarded value
    // throws. On an object that lacks the key, the lookups below give null, so a missing envelope
    // field shows up as a failed comparison.
    ASSERT_TRUE(j.is_object()) << c.arguments << "\n" << run.out;
    EXPECT_EQ(c.status, j["quorctl"]["exit_status"]) << c.arguments;
    EXPECT_TRUE(j["quorctl"]["version"].is_string()) << c.arguments;
    EXPECT_TRUE(j["quorctl"]["argv"].is_array()) << c.arguments;
    EXPECT_EQ(nlohmann::json::array({2, 0}), j["json_format_version"]) << c.arguments;
    EXPECT_TRUE(j["result"].contains("code") && j["result"].contains("name")) << c.arguments;
    // The test uses contains() because operator[] on a mutable object would add the missing key as
    // null.
    EXPECT_TRUE(j.contains(c.key)) << c.arguments << "\n" << run.out;
    EXPECT_TRUE(run.err.empty()) << c.arguments << ": errors are JSON too\n" << run.err;
  }
}

TEST(ConsoleQuorctl, JsonUsesOneKeySetForTheSameQuantity) {
  nlohmann::json list = parsed(quorctl("--json list"));
  nlohmann::json show = parsed(quorctl("--json show Mirror"));
  ASSERT_TRUE(list.is_object() && show.is_object());
  // Stays null until the loop meets the object, so the assertion after the loop tells "not listed"
  // from "listed with wrong values".
  nlohmann::json mirror;
  for (const auto& o : list["objects"])
    if (o["name"] == "Mirror") mirror = o;
  ASSERT_FALSE(mirror.is_null());
  for (const char* key : {"handle", "kind", "name", "state", "health", "size_bytes", "parent", "level", "strip_bytes"})
    EXPECT_EQ(mirror[key], show["object"][key]) << key;
  // 512000 MiB are 536870912000 bytes, the 500.0 GiB that the plain list prints for the same
  // volume.
  EXPECT_EQ(512000ull * 1048576ull, mirror["size_bytes"].get<uint64_t>());
  EXPECT_EQ("Array_0000", mirror["parent"]["name"]);
  EXPECT_EQ(1, mirror["parent"]["handle"]);
  nlohmann::json port7;
  for (const auto& o : list["objects"])
    if (o["name"] == "Port 7") port7 = o;
  // JSON arrays compare element by element, so this fixes the order of the flags as well as their
  // names.
  EXPECT_EQ(nlohmann::json::array({"external", "hot-plug"}), port7["flags"]) << "flags as arrays of names";
  EXPECT_EQ(0, show["result"]["code"]);
  EXPECT_EQ("Success", show["result"]["name"]);
}

// The status tells a script what kind of failure it met: 2 for a wrong command line, 3 when the
// simulator refuses a command or loads no scenario, 5 when check finds trouble, and above 100 for
// failures such as an unknown object or no answering driver.
TEST(ConsoleQuorctl, ExitStatusOfEachFailureClass) {
  struct Case {
    const char* arguments;
    const char* environment;
    int status;
    const char* stderrPart;
  } cases[] = {
      {"frobnicate", "", 2, "try 'quorctl help'"},
      {"show", "", 2, "try 'quorctl help show'"},
      {"watch --for soon", "", 2, "try 'quorctl help watch'"},
      {"show NoSuchThing", "", 112, "present: Array_0000, Mirror"},
      {"--sim \"no such command\" list", "", 3, "the simulator refused"},
      {"--sim 'fault {\"kind\": \"fail\"}' list", "", 110, "no storage driver answers"},
      {"list", "QUOR_SIM_SCENARIO=/nonexistent/scenario.json", 3, "no scenario loaded"},
      {"--sim \"unplug 3\" check", "", 5, "Stripe"},
      {"check", "", 0, ""},
  };
  for (const Case& c : cases) {
    Outcome run = quorctl(c.arguments, c.environment);
    EXPECT_EQ(c.status, run.status) << c.arguments;
    // Both streams are searched together, so the table need not say which one carries the text.
    // The last case has an empty part and rests on its status alone.
    EXPECT_TRUE(has(run.err + run.out, c.stderrPart)) << c.arguments << "\n" << run.err;
    if (c.status == 2) {
      EXPECT_LE(lineCount(run.err), 2) << "one line and a hint, never the whole help\n" << run.err;
    }
  }
  // The simulator names the unreadable file; the console adds no guess about a missing driver.
  Outcome missing = quorctl("list", "QUOR_SIM_SCENARIO=/nonexistent/scenario.json");
  EXPECT_FALSE(has(missing.err, "no storage driver answers")) << missing.err;
  EXPECT_EQ(0, quorctl("help").status);
  EXPECT_EQ(0, quorctl("--version").status);
}

// The --sim command changes the hardware before the list is read, so an answer kept from before
// the unplug would show up as "online". Port 3 holds HD1T7A90215: Mirror still has HD1T5B40388 and
// is only degraded, while Stripe fails. The unplugged member keeps its row as "missing".
TEST(ConsoleQuorctl, SimulatorCommandsGiveTheTruePictureWithTheCacheOn) {
  Outcome list = quorctl("--sim \"unplug 3\" list");
  ASSERT_EQ(0, list.status) << list.err;
  EXPECT_TRUE(has(rowOf(list.out, "Array_0000"), "degraded"));
  EXPECT_TRUE(has(rowOf(list.out, "Mirror"), "degraded"));
  EXPECT_TRUE(has(rowOf(list.out, "Stripe"), "failed"));
  EXPECT_TRUE(has(rowOf(list.out, "HD1T7A90215"), "missing"));
  EXPECT_TRUE(has(rowOf(list.out, "Port 3"), "empty"));

  nlohmann::json alarm = parsed(quorctl("--sim \"smart 3 on\" --json show HD1T7A90215"));
  EXPECT_EQ("critical", alarm["object"]["health"]);
  EXPECT_EQ(true, alarm["object"]["smart_alarm"]);
}

// One object answers to several spellings: 995DD845 is the name the list shows for the optical
// drive, DVDA24X00517 its serial, and 1 is the handle of Array_0000. The output uses the listed
// kind and name, whatever was typed. The inner quotes around port 7 make the shell pass it as one
// argument.
TEST(ConsoleQuorctl, NamesByHandleSerialAndAnyCase) {
  struct Case {
    const char* typed;
    const char* line;
  } cases[] = {
      {"DVDA24X00517", "atapi 995DD845"}, {"dvda24x00517", "atapi 995DD845"}, {"995dd845", "atapi 995DD845"},
      {"mirror", "volume Mirror"},        {"'port 7'", "port Port 7"},        {"1", "array Array_0000"},
  };
  for (const Case& c : cases) {
    Outcome run = quorctl(std::string("show ") + c.typed);
    EXPECT_EQ(0, run.status) << c.typed << "\n" << run.err;
    EXPECT_TRUE(has(run.out, c.line)) << c.typed << "\n" << run.out;
  }
}

TEST(ConsoleQuorctl, SimScenarioPrintsTheDefaultTheSimulatorLoads) {
  Outcome run = quorctl("sim scenario");
  ASSERT_EQ(0, run.status);
  nlohmann::json scenario = nlohmann::json::parse(run.out, nullptr, false);
  ASSERT_TRUE(scenario.is_object()) << run.out;
  EXPECT_EQ("raid", scenario["controller"]["mode"]);
  // Saved to a file and loaded as a scenario, it gives the same topology.
  std::string path = "/tmp/quorctl_default_" + std::to_string(getpid()) + ".json";
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before the next console opens it.
  std::ofstream(path) << run.out;
  Outcome fromFile = quorctl("list", "QUOR_SIM_SCENARIO=" + path);
  unlink(path.c_str());
  EXPECT_EQ(quorctl("list").out, fromFile.out);
}

}  // namespace

namespace {

// Splits at newlines and parses each piece alone. A final newline adds no empty entry, and a last
// line without one is still taken. A blank or broken line becomes a discarded value, which callers
// catch with is_object().
std::vector<nlohmann::json> jsonLines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(nlohmann::json::parse(text.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return lines;
}

// The watching console sends the control commands itself (the simulator's state lives in its
// process); --count ends the watch after that many events, so no test waits on a clock.
TEST(ConsoleQuorctl, WatchReportsRemovedAndAddedObjectsThroughTheEvent) {
  // --count 4 ends the watch as soon as both commands have shown their effect; --for 60 is only
  // the upper limit should events be missing. A pass-through disk leaves the list when unplugged,
  // unlike an array member, which stays as "missing".
  Outcome run = quorctl("--json watch --for 60 --count 4 --then 'unplug 0' --then 'plug 0'");
  ASSERT_EQ(0, run.status) << run.err;
  std::vector<nlohmann::json> lines = jsonLines(run.out);
  std::vector<std::string> events;
  // The first and last lines are the "start" and "end" records and have another shape. Writing i +
  // 1 < size() avoids size() - 1, which would wrap to a huge number if there were no lines.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const nlohmann::json& line = lines[i];
    ASSERT_TRUE(line.is_object()) << "one JSON object per line\n" << run.out;
    ASSERT_EQ(4u, line.size()) << "time, event, object, was: " << line.dump();
    // regex_match must cover the whole string: seconds without a fraction and a numeric offset
    // such as +02:00, so a trailing "Z" would fail.
    EXPECT_TRUE(std::regex_match(line["time"].get<std::string>(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")));
    EXPECT_TRUE(line["was"].is_object());
    events.push_back(line["event"].get<std::string>() + " " + line["object"]["kind"].get<std::string>() + " " +
                     line["object"]["name"].get<std::string>());
  }
  EXPECT_EQ(4u, events.size()) << run.out;
  // The events are searched for, not compared by position, so the test does not depend on the
  // order in which one change reports the disk and its port.
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "removed disk SS512A7K3Q90")) << run.out;
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "added disk SS512A7K3Q90")) << run.out;
  EXPECT_NE(events.end(), std::find(events.begin(), events.end(), "state port Port 0")) << run.out;
  EXPECT_EQ("start", lines.front()["event"]);
  EXPECT_EQ("end", lines.back()["event"]);
  EXPECT_EQ(0, lines.back()["quorctl"]["exit_status"]);
  // The count covers the events alone, without the start and end records.
  EXPECT_EQ(4, lines.back()["events"]);
}

// An unplugged member, as an administrator sees it: each object says what happened to it.
TEST(ConsoleQuorctl, WatchSaysPerObjectWhatAnUnpluggedMemberDid) {
  Outcome text = quorctl("watch --for 30 --count 9 --then 'unplug 3'");
  ASSERT_EQ(0, text.status) << text.err;
  for (const char* line : {"volume Mirror  state online -> degraded", "volume Stripe  health ok -> critical (the volume failed)",
                           "raid-disk HD1T7A90215  state online -> missing", "port Port 3  state connected -> empty"})
    EXPECT_TRUE(has(text.out, line)) << line << "\n" << text.out;
  // The leading newline in the pattern ties the clock time to the start of a line.
  EXPECT_TRUE(std::regex_search(text.out, std::regex(R"(\n\d\d:\d\d:\d\d  volume Mirror)"))) << "local clock time\n" << text.out;

  Outcome json = quorctl("--json watch --for 30 --count 9 --then 'unplug 3'");
  nlohmann::json mirror;
  // The && keeps "object" from being read on the start and end records, which are not state
  // events. If Mirror had several state events, the last would be kept.
  for (const nlohmann::json& line : jsonLines(json.out))
    if (line.value("event", "") == "state" && line["object"]["name"] == "Mirror") mirror = line;
  ASSERT_FALSE(mirror.is_null()) << json.out;
  // The whole object is compared, so "was" must hold the old value of the changed field and
  // nothing else.
  EXPECT_EQ((nlohmann::json{{"state", "online"}}), mirror["was"]);
  EXPECT_EQ("degraded", mirror["object"]["state"]);
  // Member 0 is HD1T7A90215, the first in the volume's member list and the disk on port 3. Once
  // unplugged it sits on no port, so its port is null and not the old one.
  EXPECT_EQ("missing", mirror["object"]["members"][0]["state"]);
  EXPECT_TRUE(mirror["object"]["members"][0]["port"].is_null());
}

// A rebuild moves on by itself (the simulator adds progress per read); watch reads it every second.
// Every reading asks the driver, so the rebuild moves on by 10 % a read here (not the default 20 %)
// to leave readings between its start and its end; the watch runs until it is over.
TEST(ConsoleQuorctl, WatchReportsARebuildsProgressAndEnd) {
  std::ifstream in(dm::fixture("console_rebuild.json"));
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  std::string scenario((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Replacing zero characters inserts the timing block in front of the "raid" key. The fixture
  // must spell that key exactly so: if find returns npos, replace throws and the test fails
  // instead of running at the default pace.
  scenario.replace(scenario.find("\"raid\": {"), 0, "\"timing\": { \"migrationMBps\": 0 },\n  ");
  const std::string path = dm::programFolder() + "console_rebuild_" + std::to_string(getpid()) + ".json";
  std::ofstream(path) << scenario;
  Outcome run = quorctl("watch --for 10", "QUOR_SIM_SCENARIO='" + path + "'");
  std::remove(path.c_str());
  ASSERT_EQ(0, run.status) << run.err;
  // The percentages are left open because they depend on how many readings fall into the watch;
  // only their form, one decimal place, is fixed.
  EXPECT_TRUE(std::regex_search(run.out, std::regex(R"(volume Mirror  progress: rebuild \d+\.\d % -> \d+\.\d %)"))) << run.out;
  EXPECT_TRUE(has(run.out, "volume Mirror  progress: rebuild finished")) << run.out;
  EXPECT_TRUE(has(run.out, "volume Mirror  state rebuilding -> online")) << run.out;
}

TEST(ConsoleQuorctl, WatchOfANamedObjectReportsOnlyItAndStopsOnInterrupt) {
  // The name is typed in lower case to show that the filter finds objects as show does. Port 0
  // changes at the same unplug, but must neither be printed nor use up the single event that
  // --count allows.
  Outcome named = quorctl("watch ss512a7k3q90 --for 60 --count 1 --then 'unplug 0'");
  ASSERT_EQ(0, named.status) << named.err;
  EXPECT_TRUE(has(named.out, "disk SS512A7K3Q90  removed")) << named.out;
  EXPECT_FALSE(has(named.out, "Port 0")) << named.out;

  // The second argument puts timeout in front of the program, which sends SIGINT after 2 seconds.
  // With --preserve-status it returns the console's own status instead of 124, so 0 means that the
  // console handled the interrupt and ended by itself.
  Outcome interrupted = quorctl("watch", "timeout --preserve-status -s INT 2");
  EXPECT_EQ(0, interrupted.status) << interrupted.err;
  EXPECT_TRUE(has(interrupted.out, "stopped")) << interrupted.out;
}

}  // namespace

namespace {

// Triggers finish on their first poll, so that actions take no wall time.
const std::string kFast = "--sim 'set inProgressReads 0' ";

// An action can be given by name or number: claim, 0x1006 and 4102 are the same one. A number may
// pass the console and still be refused by the library, as 0x1009 is with UnknownAction, while
// 0x3000 is turned down as a usage error with status 2.
TEST(ConsoleQuorctl, ActionsByNameAndNumberPrintTheNewStateAndFailuresTheirCode) {
  struct Case {
    const char* arguments;
    int status;
    const char* output;  // on standard output, or on standard error for a failure
  } cases[] = {
      {"disk SS512A7K3Q90 claim --yes", 0, "disk SS512A7K3Q90: online, ok, claimed"},
      {"disk 4 0x1006 --yes", 0, "claimed"},
      {"disk ss512a7k3q90 4102 -y", 0, "claimed"},
      {"array Array_0000 set-flag", 0, "array Array_0000: online, ok"},
      {"port 'Port 7' port-command", 0, "port Port 7: empty, ok"},
      {"disk HD1T7A90215 pass-through", 119, "pass-through on HD1T7A90215 failed: DiskAction11Failed (19)"},
      {"disk HD1T7A90215 0x1009", 125, "UnknownAction (25)"},
      {"disk Mirror claim", 112, "is a volume"},
      {"disk HD1T7A90215 frob", 2, "no disk action named \"frob\""},
      {"disk HD1T7A90215 0x3000", 2, "not a disk action code"},
  };
  // Each case starts a new console with no kept simulator state, so a disk claimed in one case is
  // pass-through again in the next.
  for (const Case& c : cases) {
    Outcome run = quorctl(kFast + c.arguments);
    EXPECT_EQ(c.status, run.status) << c.arguments << "\n" << run.err;
    EXPECT_TRUE(has(c.status == 0 ? run.out : run.err, c.output)) << c.arguments << "\n" << run.out << run.err;
  }
  nlohmann::json failed = parsed(quorctl(kFast + "--json disk HD1T7A90215 pass-through"));
  EXPECT_EQ(19, failed["result"]["code"]);
  EXPECT_EQ("DiskAction11Failed", failed["result"]["name"]);
  // A library failure leaves the console as 100 plus its result code: 19 becomes 119 here, and
  // UnknownAction, 25, becomes 125 in the table above.
  EXPECT_EQ(119, failed["quorctl"]["exit_status"]);
  EXPECT_TRUE(has(rowOf(quorctl("help actions").out, "claim"), "0x1006"));
}

TEST(ConsoleQuorctl, DeleteAsksUnlessToldAndRefusesWithoutATerminal) {
  // Standard input is /dev/null here, so nobody can answer the question. The console must refuse
  // with status 4 and name the option that replaces the answer.
  Outcome refused = quorctl(kFast + "delete Stripe");
  EXPECT_EQ(4, refused.status);
  EXPECT_TRUE(has(refused.err, "give --yes")) << refused.err;

  Outcome deleted = quorctl(kFast + "--json delete stripe --yes");
  ASSERT_EQ(0, deleted.status) << deleted.out;
  EXPECT_EQ("Stripe", parsed(deleted)["deleted"]["name"]);
  EXPECT_EQ(112, quorctl(kFast + "delete HD1T7A90215 --yes").status) << "only volumes are deleted";

  // On a terminal (script gives the console one) it asks, and only "y" deletes.
  for (const char* answer : {"y", "n"}) {
    Outcome run = onTerminal(answer, kFast + "delete Stripe");
    const std::string& text = run.out;
    EXPECT_TRUE(has(text, "Delete volume Stripe and every byte on it? [y/N]")) << text;
    if (answer[0] == 'y') {
      EXPECT_EQ(0, run.status) << text;
      EXPECT_TRUE(has(text, "deleted volume Stripe")) << text;
    } else {
      EXPECT_EQ(4, run.status) << text;
      EXPECT_TRUE(has(text, "not deleted: Stripe")) << text;
    }
  }
}

TEST(ConsoleQuorctl, CreateChecksCorrectsAndCreates) {
  const std::string disks = "--level raid1 --disks SS512A7K3Q90,hx3t0d2k1a7m55qw8r4z --name Data ";
  Outcome check = quorctl(kFast + "create " + disks + "--check");
  ASSERT_EQ(0, check.status) << check.err;
  EXPECT_TRUE(has(check.out, "strip: 32.0 KiB (the level's default)")) << check.out;
  // A RAID 1 volume can be no larger than its smallest member, so the 476.9 GiB disk sets the
  // limit and the rest of the 2.7 TiB disk stays unused. That is what the warning on standard
  // error is about; the check still ends with 0.
  EXPECT_TRUE(has(check.out, "size: 476.9 GiB (the largest the disks allow)")) << check.out;
  EXPECT_TRUE(has(check.out, "nothing was created or claimed"));
  EXPECT_TRUE(has(check.err, "the disks differ in size by more than 10 % (476.9 GiB to 2.7 TiB)")) << check.err;

  Outcome tooSmall = quorctl(kFast + "--json create " + disks + "--size 1 --yes");
  EXPECT_EQ(147, tooSmall.status);
  // The refusal carries a size to use instead, 2 MiB or 2097152 bytes, so a script can correct its
  // request without reading the message.
  EXPECT_EQ(2ull * 1048576ull, parsed(tooSmall)["corrections"]["size_bytes"].get<uint64_t>()) << tooSmall.out;

  Outcome created = quorctl(kFast + "create " + disks + "--yes");
  ASSERT_EQ(0, created.status) << created.err;
  EXPECT_TRUE(has(created.out, "volume Data: online, ok")) << created.out;
  EXPECT_EQ(153, quorctl(kFast + "create --level raid10 --disks SS512A7K3Q90,HX3T0D2K1A7M55QW8R4Z --name Data").status) << "TooFewMembers";
  EXPECT_EQ(2, quorctl("create --level raid7 --disks SS512A7K3Q90").status);
}

// On a terminal the console asks before the data on pass-through disks goes, naming each disk.
TEST(ConsoleQuorctl, DestroyingPassThroughDataIsAskedOnATerminal) {
  for (const char* answer : {"y", "n"}) {
    Outcome run = onTerminal(answer, kFast + "disk SS512A7K3Q90 claim");
    const std::string& text = run.out;
    EXPECT_TRUE(has(text, "claim SS512A7K3Q90: the data on SS512A7K3Q90 (476.9 GiB, SATA SSD 512G) is lost. Go on? [y/N]")) << text;
    // Both answers run the same command: "y" must end in 0 with the disk claimed, "n" in 4. The
    // next line compares two booleans, so it also fails if the disk is claimed after "n".
    EXPECT_EQ(answer[0] == 'y' ? 0 : 4, run.status) << text;
    EXPECT_EQ(answer[0] == 'y', has(text, "disk SS512A7K3Q90: online, ok, claimed")) << text;
  }
}

TEST(ConsoleQuorctl, ModifyRenamesAndFollowsAMigrationToItsEnd) {
  Outcome renamed = quorctl(kFast + "modify Stripe --name Fast");
  ASSERT_EQ(0, renamed.status) << renamed.err;
  EXPECT_TRUE(has(renamed.out, "volume Fast: online, ok")) << renamed.out;

  // A second --sim option adds to the one in kFast. Without --no-wait the command returns only
  // when the migration is over, so the document shows the new level and the state "online".
  Outcome migrated = quorctl(kFast + "--sim 'set migrationMBps 0' --json modify Mirror --level raid0");
  ASSERT_EQ(0, migrated.status) << migrated.err;
  EXPECT_EQ("raid0", parsed(migrated)["object"]["level"]);
  EXPECT_EQ("RAID 0", parsed(migrated)["object"]["level_name"]);
  EXPECT_EQ("online", parsed(migrated)["object"]["state"]) << "waited for the migration's end";

  Outcome started = quorctl(kFast + "--json modify Mirror --level raid0 --no-wait");
  ASSERT_EQ(0, started.status);
  // rfind with position 0 looks only at the start of the string, so this is a prefix test: the
  // state may carry more text after "migrating".
  EXPECT_EQ(0u, parsed(started)["object"]["state"].get<std::string>().rfind("migrating", 0)) << started.out;

  // Mirror has two members and no disk is added, so the change to raid5 is refused. With --add and
  // an unknown name, the failed lookup decides instead and gives the 112 that show gives.
  EXPECT_EQ(157, quorctl(kFast + "modify Mirror --level raid5").status) << "MigrationNeedsAddedDisks";
  EXPECT_EQ(112, quorctl(kFast + "modify Mirror --level raid5 --add nosuch").status);
}

}  // namespace

namespace {

TEST(ConsoleQuorctl, ScenariosShowTheirStateHealthAndCheckOutcome) {
  struct Case {
    const char* scenario;
    int checkStatus;
    std::vector<std::pair<const char*, const char*>> cells;  // row name, cell
  } cases[] = {
      {"console_rebuild.json", 5,
       {{"Array_0000", "rebuilding"}, {"Mirror", "rebuilding "}, {"Mirror", "warning"}, {"SPARE1000", "spare"},
        {"HD1T7A90215", "critical"}}},
      {"console_ahci.json", 0,
       {{"SSD256", "none"}, {"SSD256", "SSD, 6.0 Gb/s"}, {"Port 2", "9F077D5F"}, {"HDD500", "HDD 500G \u00e9\u00ff"}}},
      {"console_empty.json", 0, {{"Port 0", "empty"}, {"Port 3", "empty"}}},
  };
  for (const Case& c : cases) {
    std::string environment = "QUOR_SIM_SCENARIO='" + dm::fixture(c.scenario) + "'";
    Outcome list = quorctl("list", environment);
    ASSERT_EQ(0, list.status) << c.scenario << "\n" << list.err;
    // One row may appear with several cells. A name that is not listed gives an empty row, in
    // which no cell is found, so a missing object fails here too.
    for (const auto& [name, cell] : c.cells)
      EXPECT_TRUE(has(rowOf(list.out, name), cell)) << c.scenario << ": " << name << " " << cell << "\n" << list.out;
    // list ended with 0 for all three scenarios because it reports only whether the objects could
    // be read; check turns their condition into the status, 5 for the rebuilding volume.
    EXPECT_EQ(c.checkStatus, quorctl("check", environment).status) << c.scenario;
    // The parser rejects text that is not valid UTF-8, so a model name with characters outside
    // ASCII, such as that of HDD500, must be converted before it is written.
    EXPECT_TRUE(parsed(quorctl("--json list", environment)).is_object()) << c.scenario << ": device texts keep the JSON valid";
  }
}

}  // namespace
