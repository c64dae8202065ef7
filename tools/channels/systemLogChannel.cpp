// The system log channel: one record per alert, at the level of its severity, so that the
// journal (or whatever reads the socket) has it.
#include "channels/channels.h"
#include "alertOs.h"

namespace chan {

Outcome writeSystemLog(const cfg::Channel& c, const alert::Alert& a) {
  // crit, warning, notice (a resolution), info.
  int level = a.event == "resolved" ? 5 : a.severity == cfg::Severity::Critical ? 2 : a.severity == cfg::Severity::Warning ? 4 : 6;
  std::string text = a.title + (a.reason.empty() ? "" : "; " + a.reason) + (a.next.empty() ? "" : "; next: " + a.next) + " [alert " +
                     a.id + "]";
  std::string why;
  if (!alertos::sendToSystemLog(c.socket, c.facility * 8 + level, c.ident, oneLine(text), why)) return {false, why};
  return {true, "logged"};
}

}  // namespace chan
