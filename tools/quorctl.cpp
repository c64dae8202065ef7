// quorctl: the storage console. Reads the library's records through its public header and shows
// them for people (tables, names, binary units) or for scripts (--json, one versioned envelope),
// and applies the library's actions. The exit status mapping is in console.h.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "alerts/monitorCommands.h"
#include "commands.h"
#include "console.h"
#include "serve/serve.h"
#include "terminal.h"

namespace {

using con::Console;

const char* const kDescription =
    "quorctl: the storage console. Shows the controller, its ports, disks, arrays and volumes, and\n"
    "changes them. Runs against the driver simulator when it sits beside the library.\n"
    "\n"
    "Objects are named by their names (Mirror, Port 7 or P7, a disk's serial); a handle number is\n"
    "valid within one process only, so scripts use names.\n"
    "\n"
    "Exit status: 0 success; 1 check found a warning; 2 usage error; 3 the simulator refused a\n"
    "control command or has no scenario; 4 not confirmed; 5 check found something critical; 6 serve\n"
    "could not listen; 100 + the library's result code otherwise (110: no storage driver answers, 112:\n"
    "no such object).\n";

// The simulator answers 3 to every control command while no scenario is loaded (its own error,
// naming the file, is already on standard error).
constexpr int kSimNoScenario = 3;

int sendSimulatorCommands(Console& c) {
  const std::vector<std::string>& commands = c.options.simCommands;
  if (commands.empty()) return 0;
  con::SimControl control = con::simulatorControl();
  if (!control) return c.failConsole(con::kExitSimulator, "simulator", "--sim needs the driver simulator beside the library");
  for (const std::string& command : commands) {
    int result = control(command.c_str());
    if (result == kSimNoScenario)
      return c.failConsole(con::kExitSimulator, "simulator", "the simulator has no scenario loaded; \"" + command + "\" was not sent");
    if (result != 0)
      return c.failConsole(con::kExitSimulator, "simulator", con::simulatorRefusal(command, result));
  }
  return 0;
}

// Uses the harmless "status" command as a probe. The null test comes first because the control
// function is missing when no simulator is present, and in that case the answer is false.
bool simulatorWithoutScenario() {
  con::SimControl control = con::simulatorControl();
  return control != nullptr && control("status") == kSimNoScenario;
}

// What a command needs before it can run: nothing (help, the simulator's scenario, a usage error
// found once the line is parsed), the simulator's state file (sim reset), or the started library.
enum class Needs { Nothing, SimulatorState, Library };

// The command the line names, as its subcommand's callback leaves it once it has parsed: what it
// needs, and what runs then with the run's console (the commands in commands.h).
struct Command {
  Needs needs = Needs::Library;
  std::function<int(Console&)> run;
  // What it prints when the library cannot start (beside the reason on standard error); empty
  // for most commands.
  std::function<void(Console&)> unreachable = {};
};

Command alone(std::function<int(Console&)> run) { return {Needs::Nothing, std::move(run)}; }

// The values the subcommands parse into; a command's run reads them when it runs.
struct Parsed {
  Command command;
  std::string object, action, helpTopic, simTopic, simFile;
  std::vector<std::string> arguments;
  std::string checkFormat = "text";
  cmd::WatchArgs watch;
  cmd::CreateArgs create;
  cmd::ModifyArgs modify;
  cmd::ReplaceArgs replace;
  cmd::ServeArgs serve;
  cmd::MonitorCommandArgs monitoring;
};

void addGlobalFlags(CLI::App& app, con::Options& options) {
  app.add_flag("--json", options.json, "print one JSON document (the envelope described in the README)");
  app.add_flag("--no-cache", options.noCache, "do not let the library answer from its 1.5-second response cache");
  app.add_option("--sim", options.simCommands,
                 "send a simulator control command before the library starts (repeatable), e.g. --sim \"unplug 3\"")
      ->take_last()
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--sim-state", options.simState,
                 "the simulator's state file (default: $XDG_STATE_HOME/quor/sim-state.json), or none");
  app.add_flag("--bytes", options.bytes, "exact sizes in bytes instead of binary units");
  app.add_flag("--raw", options.raw, "show the driver's numbers beside their names");
}

// Help texts are documents like any other under --json.
int printHelp(Console& c, const std::string& text) {
  if (c.options.json) return c.finish({{"help", text}}, Quor::Success);
  std::printf("%s", text.c_str());
  return con::kExitOk;
}

// Edit distance, for the command a mistyped word most likely meant.
size_t distance(const std::string& a, const std::string& b) {
  // Levenshtein distance with a single row: after pass i, row[j] is the number of edits that turn
  // the first i letters of a into the first j letters of b. The row starts as 0, 1, 2 and so on,
  // the cost of building a prefix of b from nothing.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diagonal keeps the previous row's value one column to the left, which the loop below would
    // otherwise have overwritten by the time it is needed.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      // The cheapest of dropping a letter of a, inserting a letter of b, and replacing or keeping
      // one. Swapped letters cost two edits, so "lsit" is at distance 2 from "list".
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Returns a fragment to append to an error message, with its leading space, or an empty string
// when no name is near enough.
std::string closestCommand(CLI::App& app, const std::string& word) {
  std::string best;
  size_t bestDistance = 3;  // further than two edits is no likely typo
  // With an empty filter CLI11 returns every subcommand that was defined; without an argument it
  // would return only the ones already parsed, and there are none before the parse.
  for (const CLI::App* s : app.get_subcommands({})) {
    size_t d = distance(word, s->get_name());
    // The strict comparison keeps the first of several equally close names. "ls" is two insertions
    // from "list" and is answered with that; a word three edits from every name gets no
    // suggestion.
    if (d < bestDistance) {
      bestDistance = d;
      best = s->get_name();
    }
  }
  return best.empty() ? std::string() : " (did you mean '" + best + "'?)";
}

int printVersion(Console& c) {
  if (c.options.json) return c.finish({}, Quor::Success);
  std::printf("quorctl %s\n", con::kVersion);
  return 0;
}

int usageError(Console& c, const std::string& message, const std::string& command) {
  std::string hint = command.empty() ? "try 'quorctl help'" : "try 'quorctl help " + command + "'";
  if (c.options.json) return c.failConsole(con::kExitUsage, "usage", message + "; " + hint);
  std::fprintf(stderr, "quorctl: %s\n%s\n", message.c_str(), hint.c_str());
  return con::kExitUsage;
}

// ---- Commands that need no library ----------------------------------------------------------

int runHelp(Console& c, CLI::App& app, const std::string& topic) {
  if (topic.empty()) {
    app.clear();  // else the help would be the help subcommand's own
    return printHelp(c, app.help());
  }
  if (topic == "actions" || topic == "ACTIONS") return printHelp(c, cmd::actionsHelp());
  try {
    return printHelp(c, app.get_subcommand(topic)->help("quorctl"));
  } catch (const CLI::OptionNotFound&) {
    return usageError(c, "no command named \"" + topic + "\"", "");
  }
}

Command simulatorCommand(const Parsed& p) {
  if (p.simTopic == "import-identify") return alone([&p](Console& c) { return cmd::importIdentify(c, p.simFile); });
  if (!p.simFile.empty()) return alone([&p](Console& c) { return usageError(c, "'sim " + p.simTopic + "' takes no file", "sim"); });
  if (p.simTopic == "scenario") return alone(cmd::simScenario);
  return {Needs::SimulatorState, cmd::simReset};
}

// ---- The command line ----------------------------------------------------------------------

// A subcommand whose parse decides what runs (and what that needs).
CLI::App* addCommand(CLI::App& app, Parsed& p, const std::string& name, const std::string& description,
                     std::function<Command()> decide) {
  // The callback runs when CLI11 has finished the line, so decide may read the option values
  // already stored in p. It is captured by value because the parameter is gone by then, while p is
  // a reference to the object in main.
  CLI::App* s = app.add_subcommand(name, description);
  s->callback([&p, decide] { p.command = decide(); });
  return s;
}

// A subcommand that runs once the library has started.
CLI::App* addCommand(CLI::App& app, Parsed& p, const std::string& name, const std::string& description,
                     std::function<int(Console&)> run) {
  return addCommand(app, p, name, description, [run] { return Command{Needs::Library, run}; });
}

// "--for" of watch: a plain decimal; "nan", "inf" and "1e3" are not durations people type.
std::string secondsError(std::string& text) {
  // A CLI11 validator: an empty result accepts the text, anything else is the error message. One
  // decimal point is allowed in any position, so "5", ".5" and "5." pass, while "1.2.3", "-1" and
  // an empty text do not.
  bool digits = !text.empty(), point = false;
  for (char c : text) {
    if (c == '.' && !point) {
      point = true;
    } else if (c < '0' || c > '9') {
      digits = false;
    }
  }
  // A lone point has no wrong character and has to be refused by name. The upper limit is 365 days
  // of 86400 seconds.
  if (!digits || text == "." || std::strtod(text.c_str(), nullptr) > 31536000.0)
    return "takes seconds from 0 to 31536000, not \"" + text + "\"";
  return std::string();
}

std::string countError(std::string& text) {
  // Nine digits at most keep the value below 2^31, so the conversion below cannot overflow. Zero
  // is refused afterwards by value, which also catches "000".
  bool digits = !text.empty() && text.size() <= 9;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  if (!digits || std::strtoul(text.c_str(), nullptr, 10) == 0) return "takes a number from 1 to 999999999, not \"" + text + "\"";
  return std::string();
}

void addReadCommands(CLI::App& app, Parsed& p, con::Options& options) {
  addCommand(app, p, "status", "the controller, its drivers, versions and limits", cmd::status);
  addCommand(app, p, "list", "every present object: state, health, size, parent and device details", cmd::list);
  CLI::App* show = addCommand(app, p, "show", "one object in full: a handle, a name, a serial number (any letter case when unique)",
                              [&p](Console& c) { return cmd::show(c, p.object); });
  show->add_option("object", p.object, "handle, name or serial")->required();
  show->add_flag("--identify", options.identify, "dump the device's identify data");
  addCommand(app, p, "levels", "the RAID levels the driver supports, their disk counts, strips and migrations", cmd::levels);
  addCommand(app, p, "crc", "the four change checksums", cmd::crc);
  CLI::App* check = addCommand(app, p, "check",
                               "for monitors: exit 0 when all is well, 1 on a warning (degraded, rebuilding, migrating, a missing\n"
                               "spare), 5 when something is critical (a failed volume, a SMART threshold exceeded, a missing\n"
                               "member of a volume that failed, the RAID state unknown); --format nagios prints one plugin line\n"
                               "with the plugin exit codes 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN",
                               [&p, &options] {
                                 options.nagios = p.checkFormat == "nagios";
                                 return Command{Needs::Library, [&p](Console& c) { return cmd::check(c, p.checkFormat); }};
                               });
  check->add_option("--format", p.checkFormat, "text (default) or nagios")->check(CLI::IsMember({"text", "nagios"}));
  // A collector replaces its last file with whatever metrics prints: also when nothing answers.
  addCommand(app, p, "metrics", "the state in the Prometheus text exposition format (for a textfile collector; quor_up 0\n"
                                "when no driver answers, with a non-zero exit status)",
             [] { return Command{Needs::Library, cmd::metrics, [](Console& c) { cmd::metricsUnreachable(c.system()); }}; });
}

void addWatch(CLI::App& app, Parsed& p) {
  CLI::App* watch = addCommand(app, p, "watch", "report every change of the device list (all objects, or the ones named) until Ctrl-C",
                               [&p](Console& c) { return cmd::watch(c, p.watch); });
  watch->add_option("objects", p.watch.objects, "objects to watch (default: all)");
  watch->add_option("--for", p.watch.seconds, "stop within SECONDS (a number from 0 to 31536000)")->check(CLI::Validator(secondsError, "SECONDS"));
  watch->add_option("--count", p.watch.count, "stop after COUNT events (1 or more)")->check(CLI::Validator(countError, "COUNT"));
  watch->add_option("--then", p.watch.then,
                    "a simulator control command to send, the first at once, each further one after a change "
                    "was reported (repeatable)")
      ->take_all();
}

void addActions(CLI::App& app, Parsed& p, con::Options& options) {
  CLI::App* del = addCommand(app, p, "delete", "delete a volume (asks first on a terminal; --yes to skip)",
                             [&p](Console& c) { return cmd::deleteVolume(c, p.object); });
  del->add_option("volume", p.object, "the volume")->required();
  del->add_flag("--yes,-y", options.yes, "do not ask");
  for (const char* family : {"disk", "array", "port", "volume"}) {
    std::string text = std::string(family[0] == 'a' ? "apply an action to an " : "apply an action to a ") + family + " (see 'quorctl help actions')";
    CLI::App* a = addCommand(app, p, family, text, [&p, family](Console& c) { return cmd::action(c, family, p.object, p.action, p.arguments); });
    a->add_option("object", p.object, "handle, name or serial")->required();
    a->add_option("action", p.action, "action name or code (0x1006, 4102)")->required();
    a->add_option("arguments", p.arguments, "what the action takes");
    a->add_flag("--yes,-y", options.yes, "do not ask (delete, and claiming a pass-through disk)");
  }
}

void addCreateAndModify(CLI::App& app, Parsed& p, con::Options& options) {
  CLI::App* create = addCommand(app, p, "create", "create a volume (--check: only check and show the corrections)", [&p] {
    if (p.create.check && p.create.noWait) return alone([](Console& c) { return usageError(c, "--check and --no-wait exclude each other", "create"); });
    return Command{Needs::Library, [&p](Console& c) { return cmd::create(c, p.create); }};
  });
  create->add_option("--level", p.create.level, "raid0, raid1, raid10, raid1e, raid5, cng ...")->required();
  create->add_option("--disks", p.create.disks, "member disks by name or handle")->delimiter(',')->required();
  create->add_option("--size", p.create.size, "size: MiB, or with a binary unit (100G, 1.5T), or max (default)");
  create->add_option("--strip", p.create.strip, "strip size in KiB (64, 64K; default: the level's)");
  create->add_option("--name", p.create.name, "the volume's name (up to 16 characters)");
  create->add_option("--from", p.create.from, "a pass-through disk whose data the volume takes over");
  create->add_option("--second", p.create.second, "a second disk (kept for the driver)");
  create->add_option("--sync", p.create.sync, "sync status for CnG volumes: 1 or 2");
  create->add_flag("--check", p.create.check, "dry run: check everything, create nothing");
  create->add_flag("--no-wait", p.create.noWait, "return while a migration runs");
  create->add_flag("--yes,-y", options.yes, "do not ask before the data on pass-through disks is lost");

  CLI::App* replace = addCommand(app, p, "replace", "put a disk in the place of a volume's missing member and follow the rebuild",
                                 [&p](Console& c) { return cmd::replace(c, p.replace); });
  replace->add_option("target", p.replace.target, "the volume, or a disk of it")->required();
  replace->add_option("--with", p.replace.with, "the disk that takes the member's place (without it: the candidates)");
  replace->add_flag("--check", p.replace.check, "dry run: check everything, change nothing");
  replace->add_flag("--yes,-y", options.yes, "do not ask before the data on a pass-through disk is lost");

  CLI::App* modify = addCommand(app, p, "modify", "rename, migrate or expand a volume (--check: only check)",
                                [&p](Console& c) { return cmd::modify(c, p.modify); });
  modify->add_option("volume", p.modify.volume, "the volume")->required();
  modify->add_option("--name", p.modify.name, "a new name");
  modify->add_option("--level", p.modify.level, "the level to migrate to");
  modify->add_option("--strip", p.modify.strip, "a new strip size in KiB (64, 64K; with a level change)");
  modify->add_option("--add", p.modify.add, "disks to add")->delimiter(',');
  modify->add_option("--sync", p.modify.sync, "sync status for CnG: 1 or 2");
  modify->add_flag("--check", p.modify.check, "dry run: check, change nothing");
  modify->add_flag("--no-wait", p.modify.noWait, "do not wait for the migration to end");
  modify->add_flag("--yes,-y", options.yes, "do not ask before the data on added pass-through disks is lost");
}

void addServe(CLI::App& app, Parsed& p) {
  CLI::App* serve = addCommand(app, p, "serve", "the web console on this machine's loopback address (prints the address to open)",
                               [&p](Console& c) { return cmd::serve(c, p.serve); });
  serve->add_option("--port", p.serve.port, "TCP port, 0 for any free one (default 8080)")->check(CLI::Range(0, 65535));
  serve->add_option("--bind", p.serve.bind, "127.0.0.1 (default) or ::1; other addresses are refused");
  serve->add_option("--token-file", p.serve.tokenFile, "write the access token into FILE (owner-only) for scripts");
  serve->add_flag("--read-only", p.serve.readOnly, "refuse every change");
  serve->add_flag("--allow-sim-control", p.serve.simControl, "accept simulator control commands (POST /api/sim)");
  serve->add_option("--for", p.serve.seconds, "stop after SECONDS")->check(CLI::NonNegativeNumber);
  serve->add_option("--web-root", p.serve.webRoot, "serve index.html, app.js and style.css from DIR (development)");
  serve->add_option("--monitor-config", p.serve.monitorConfig, "also run the monitor (alerts, history) with this configuration");
}

void addHelpAndSimulator(CLI::App& app, Parsed& p) {
  CLI::App* help = addCommand(app, p, "help", "this text, or one command's ('quorctl help actions' lists the actions)",
                              [&app, &p] { return alone([&app, &p](Console& c) { return runHelp(c, app, p.helpTopic); }); });
  help->add_option("command", p.helpTopic, "a command, or 'actions'");
  CLI::App* simulator = addCommand(app, p, "sim", "the simulator: 'quorctl sim scenario' prints the built-in default scenario; "
                                                  "'quorctl sim reset' starts again from the scenario; "
                                                  "'quorctl sim import-identify [FILE|-]' a device object for a drive's identify data",
                                   [&p] { return simulatorCommand(p); });
  simulator->add_option("what", p.simTopic, "scenario, reset or import-identify")
      ->required()
      ->check(CLI::IsMember({"scenario", "reset", "import-identify"}));
  simulator->add_option("file", p.simFile, "import-identify: the dump (words, 512 bytes, or a hex dump); - or none: standard input");
}

std::unique_ptr<CLI::App> makeApp(Parsed& p, con::Options& options) {
  auto app = std::make_unique<CLI::App>(kDescription, "quorctl");
  app->set_version_flag("--version", std::string("quorctl ") + con::kVersion);
  app->require_subcommand(1);
  app->fallthrough();
  addGlobalFlags(*app, options);
  addReadCommands(*app, p, options);
  addWatch(*app, p);
  addActions(*app, p, options);
  addCreateAndModify(*app, p, options);
  addServe(*app, p);
  addHelpAndSimulator(*app, p);
  cmd::addMonitorCommands(*app, p.monitoring, [&p](std::function<int(Console&)> run, bool library) {
    p.command = {library ? Needs::Library : Needs::Nothing, std::move(run)};
  });
  return app;
}

// The first word that is not an option names the command: a mistyped one is answered with the
// closest command there is (0 when the word is a command or there is none).
int rejectUnknownCommand(Console& c, CLI::App& app, int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--sim" || word == "--sim-state") {  // options whose value is a word of its own
      ++i;
      continue;
    }
    if (word.rfind("-", 0) == 0) continue;
    for (const CLI::App* s : app.get_subcommands({}))
      if (s->check_name(word)) return 0;
    return usageError(c, "unknown command '" + word + "'" + closestCommand(app, word), "");
  }
  return 0;
}

// The subcommand the parse reached last ("" for none).
std::string lastCommand(CLI::App& app) {
  std::string command;
  // Without an argument get_subcommands gives the parsed ones in the order they were met, so the
  // last name assigned is the one wanted.
  for (CLI::App* s : app.get_subcommands()) command = s->get_name();
  return command;
}

// "Port 3" typed without quotes reaches the command as two words: the error then says how a port
// is named.
std::string portNameHint(int argc, char** argv) {
  for (int i = 2; i + 1 < argc; ++i) {
    std::string word = argv[i], next = argv[i + 1];
    bool number = !next.empty() && next.size() <= 3 && next.find_first_not_of("0123456789") == std::string::npos;
    if ((word == "Port" || word == "port") && number)
      return " (a port is one word: P" + next + ", or \"Port " + next + "\" in quotes)";
  }
  return "";
}

// Parses the command line; the outcome of a request for help or the version, or of a usage
// error, goes into `ended` and the function answers false.
bool parse(Console& c, CLI::App& app, int argc, char** argv, int& ended) {
  try {
    app.parse(argc, argv);
    return true;
  } catch (const CLI::CallForHelp&) {
    // -h after a subcommand asks for that command's help.
    CLI::App* asked = &app;
    for (CLI::App* s : app.get_subcommands()) asked = s;
    ended = printHelp(c, asked == &app ? app.help() : asked->help("quorctl"));
  } catch (const CLI::CallForAllHelp&) {
    ended = printHelp(c, app.help("", CLI::AppFormatMode::All));
  } catch (const CLI::CallForVersion&) {
    ended = printVersion(c);
  } catch (const CLI::ExtrasError& e) {
    ended = usageError(c, e.what() + portNameHint(argc, argv), lastCommand(app));
  } catch (const CLI::ParseError& e) {
    ended = usageError(c, e.what(), lastCommand(app));
  }
  return false;
}

// ---- The steps of a run --------------------------------------------------------------------

// The system record answers only when the library completed its start-up.
int readSystemRecord(Console& c, Quor& quor) {
  std::vector<uint8_t> system(QuorRecord::System::Size, 0);
  QuorRecord::writeU32(system.data(), QuorRecord::System::recordSize, QuorRecord::System::Size);
  uint32_t result = quor.getTable(Quor::SystemTable, system.data(), nullptr);
  if (result == Quor::NotInitialised) {
    // A simulator without a scenario has said why on standard error already.
    if (simulatorWithoutScenario())
      return c.failConsole(con::kExitSimulator, "simulator", "the driver simulator has no scenario loaded (see its message above)");
    return c.failLibrary(result, "no storage driver answers");
  }
  if (result != Quor::Success) return c.failLibrary(result, "cannot read the system record");
  c.rememberSystem(system);
  return 0;
}

// A command that could not reach the library: its exit status, after what it prints then.
int unreachable(Console& c, const Command& command, int status) {
  if (command.unreachable && !c.options.json) command.unreachable(c);
  return status;
}

int runWithLibrary(Console& c, const Command& command) {
  Quor quor(c.options.noCache);
  c.attach(quor);
  if (int failed = readSystemRecord(c, quor)) return unreachable(c, command, failed);
  return command.run(c);
}

}  // namespace

int main(int argc, char** argv) {
  con::Console console(argc, argv);
  // Known before parsing, so that a usage error is JSON too.
  for (int i = 1; i < argc; ++i) console.options.json = console.options.json || std::strcmp(argv[i], "--json") == 0;

  Parsed p;
  std::unique_ptr<CLI::App> app = makeApp(p, console.options);
  if (int unknown = rejectUnknownCommand(console, *app, argc, argv)) return unknown;
  int ended = 0;
  if (!parse(console, *app, argc, argv, ended)) return ended;
  const Command& command = p.command;
  if (command.needs == Needs::Nothing) return command.run(console);

  // Under --json what the library and the simulator write on standard error is also a message
  // of the document.
  if (console.options.json) term::holdErrors();
  // The state file and the control commands reach the simulator before the library's first read,
  // so that everything the library reads (and caches) already shows them.
  bool resetting = command.needs == Needs::SimulatorState;
  if (int refused = con::attachSimState(console, resetting)) return unreachable(console, command, refused);
  if (resetting) return command.run(console);
  if (int refused = sendSimulatorCommands(console)) return unreachable(console, command, refused);
  return runWithLibrary(console, command);
}
