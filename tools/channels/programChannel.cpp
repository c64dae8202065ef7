// The program channel: the command (never through a shell) with the alert as JSON on standard
// input and its essentials in the environment; its exit status is the delivery's result.
#include "channels/channels.h"
#include "alertOs.h"

namespace chan {

Outcome runProgram(const cfg::Channel& c, const alert::Alert& a) {
  std::vector<std::pair<std::string, std::string>> environment = {
      {"QUOR_EVENT", a.event},       {"QUOR_OBJECT", oneLine(a.name)},      {"QUOR_OBJECT_KIND", a.kind},
      {"QUOR_SEVERITY", cfg::severityName(a.severity)}, {"QUOR_ALERT_ID", a.id}, {"QUOR_TITLE", oneLine(a.title)}};
  uint32_t timeoutMs = static_cast<uint32_t>(c.timeoutSeconds * 1000);
  alertos::ProgramOutcome run = alertos::runProgram(c.command, environment, out::dump(a.json(), true) + "\n", timeoutMs);
  if (!run.started) return {false, "cannot start: " + run.error};
  std::string said = oneLine(run.output.substr(0, run.output.find('\n')));
  if (run.timedOut) return {false, "no end within " + alert::durationText(timeoutMs) + "; stopped"};
  std::string answer = "exit " + std::to_string(run.exitStatus) + (said.empty() ? "" : ": " + said);
  return {run.exitStatus == 0, answer};
}

}  // namespace chan
