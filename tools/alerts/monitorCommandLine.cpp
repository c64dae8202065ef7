// The monitor's commands on the command line.
#include "alerts/monitorCommands.h"
#include "alertOs.h"

namespace cmd {

namespace {

// Follows CLI11's convention for validators: an empty string accepts the value, any other text is
// the error message.
std::string secondsCheck(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  // The character test refuses forms strtod would take, such as "1e3", "0x10", "+5" or a leading
  // space; the end pointer catches "1.2.3", where parsing stops at the second dot.
  if (text.empty() || *end != '\0' || !(v >= 0 && v <= 31536000.0) || text.find_first_not_of("0123456789.") != std::string::npos)
    return "takes seconds from 0 to 31536000, not \"" + text + "\"";
  return std::string();
}

}  // namespace

// Options write straight into args and the callbacks keep a reference to it, so args must outlive
// both the parsing and the command that decide is given. decide itself is copied into each
// callback.
void addMonitorCommands(CLI::App& app, MonitorCommandArgs& args, const Decide& decide) {
  std::string configHelp = "the configuration file (default: " + alertos::defaultConfigPath() + " when there is one)";
  CLI::App* monitor = app.add_subcommand(
      "monitor",
      "the long-running monitor: raises an alert for every object that is not healthy (at start, and when\n"
      "one gets worse), a resolution when it recovers and a reminder while it stays so; delivers them\n"
      "through the configured channels (mail, webhook, program, system log) and keeps the history");
  monitor->add_option("--config", args.monitor.config, configHelp);
  // Watch reads a negative value as running without an end, and the check refuses a minus sign, so
  // that can't be asked for here. A value of 0 still reports what is unhealthy at the start, then
  // stops.
  monitor->add_option("--for", args.monitor.seconds, "stop within SECONDS")->check(CLI::Validator(secondsCheck, "SECONDS"));
  CLI::Option* install = monitor->add_flag("--install-service", args.monitor.installService,
                                           "register the monitor (with this --config) as a service that starts with the system");
  CLI::Option* remove = monitor->add_flag("--remove-service", args.monitor.removeService, "stop and remove the monitor's service");
  install->excludes(remove);
  // What the registered service runs; not for people.
  monitor->add_flag("--as-service", args.monitor.asService)->group("")->excludes(install)->excludes(remove);
  // Runs after parsing, when the flags are filled in. The second argument to decide is true only
  // when the monitor itself will run; installing or removing the service passes false, as history
  // and the test alert do.
  monitor->callback([&args, decide] {
    bool service = args.monitor.installService || args.monitor.removeService;
    decide([&args](con::Console& c) { return cmd::monitor(c, args.monitor); }, !service);
  });

  CLI::App* history = app.add_subcommand("history", "what the monitor saw, the alerts it raised and the actions consoles performed, newest last");
  history->add_option("--config", args.history.config, configHelp);
  history->add_option("--since", args.history.since, "24h, 7d, 30m or a date (2026-12-24, 2026-12-24T10:00); default 24h");
  history->add_option("--object", args.history.object, "only lines about this object (a name, any letter case)");
  history->add_option("--severity", args.history.severity, "at least this severity")->check(CLI::IsMember({"info", "warning", "critical"}));
  // A count of 0 shows all lines, as the command skips its trimming then.
  history->add_option("--limit", args.history.limit, "only the newest COUNT lines");
  history->add_flag("--deliveries", args.history.deliveries, "also every delivery attempt");
  history->callback([&args, decide] { decide([&args](con::Console& c) { return cmd::history(c, args.history); }, false); });

  CLI::App* alert = app.add_subcommand("alert", "'quorctl alert test [CHANNEL]' sends a test alert through each channel (or the one named)");
  // "alert" alone does nothing, so the parser insists on a subcommand.
  alert->require_subcommand(1);
  CLI::App* test = alert->add_subcommand("test", "send a test alert through each channel and say what the other side answered");
  // Without leading dashes the name makes this a positional argument, and it may be left out.
  test->add_option("channel", args.test.channel, "only this channel");
  test->add_option("--config", args.test.config, configHelp);
  test->callback([&args, decide] { decide([&args](con::Console& c) { return cmd::alertTest(c, args.test); }, false); });
}

}  // namespace cmd
