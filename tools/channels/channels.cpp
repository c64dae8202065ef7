/*
 * Hands an alert to the sender that matches the channel's type, and flattens text to one line by
 * replacing each control character with a space.
 */
#include "channels/channels.h"

namespace chan {

std::string oneLine(const std::string& text) {
  std::string line = text;
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

Outcome deliver(const cfg::Channel& c, const alert::Alert& a) {
  if (c.type == "mail") return sendMail(c, a);
  if (c.type == "webhook") return postWebhook(c, a);
  if (c.type == "program") return runProgram(c, a);
  if (c.type == "syslog") return writeSystemLog(c, a);
  return {false, "no channel of type " + c.type};
}

}  // namespace chan
