// quorctl alert test: one test alert through each channel at once (not through the queue), so
// that the answer of the other side is there to read.
#include <cstdio>

#include "alerts/alerts.h"
#include "alerts/monitorCommands.h"
#include "alerts/monitorSetup.h"
#include "channels/channels.h"
#include "console.h"

namespace cmd {

// The result is decided by the loop over the channels: the exit code is kExitOk only if each
// channel tried delivered, and one failure turns it into kExitAttention while the remaining
// channels are still tried. Refusals for a bad configuration, name or history return before
// anything is sent.
int alertTest(con::Console& c, const AlertTestArgs& args) {
  cfg::Config config;
  if (int refused = loadMonitorConfig(c, args.config, config)) return refused;
  // An unknown name has to be caught here: the loop below merely skips channels that don't match,
  // so it would send nothing and still report success.
  if (!args.channel.empty() && config.channel(args.channel) == nullptr) {
    std::string names;
    for (const cfg::Channel& channel : config.channels) names += (names.empty() ? "" : ", ") + channel.name;
    return c.failConsole(con::kExitUsage, "usage",
                         "no channel named \"" + args.channel + "\"" + (names.empty() ? " (none is configured)" : " (channels: " + names + ")"));
  }
  if (config.channels.empty())
    return c.failConsole(kExitConfig, "config", "no alert channel is configured" + (config.path.empty() ? std::string() : " in " + config.path));
  hist::History h;
  if (int refused = openHistory(c, config, h)) return refused;
  chan::startUp();

  alert::Alert a;
  a.unixMs = hist::nowMs();
  // The id starts with the milliseconds because alert::fromJson reads the time back from there;
  // the "-test" ending keeps it apart from the tracker's ids, which end in a number.
  a.id = std::to_string(a.unixMs) + "-test";
  a.severity = cfg::Severity::Critical;  // so that every channel takes it
  a.event = "test";
  a.kind = "monitor";
  a.name = "test";
  a.title = "Test alert from quorctl";
  a.reason = "sent by " + actor() + " with quorctl alert test";
  a.next = "nothing: this alert only shows that the channel delivers";

  out::Json results = out::Json::array();
  out::Table t({"CHANNEL", "TYPE", "RESULT", "ANSWER"});
  bool all = true;
  for (const cfg::Channel& channel : config.channels) {
    if (!args.channel.empty() && channel.name != args.channel) continue;
    chan::Outcome o = chan::deliver(channel, a);
    all = all && o.delivered;
    int64_t now = hist::nowMs();
    hist::ChannelHealth before = h.health(channel.name);
    // The fourth argument is true after a delivery and otherwise repeats the channel's earlier
    // state: a failed test on a channel that was up passes true, on one that was down false.
    h.recordAttempt(channel.name, o.delivered, o.answer, o.delivered || before.up, now);
    hist::Entry e;
    e.type = "delivery";
    e.severity = o.delivered ? "info" : "warning";
    e.kind = "channel";
    e.name = channel.name;
    e.text = "test alert " + std::string(o.delivered ? "delivered to " : "not delivered to ") + channel.name + ": " + o.answer;
    e.detail = {{"alert", a.id}, {"channel", channel.name}, {"delivered", o.delivered}, {"answer", o.answer}};
    h.add(e);
    results.push_back({{"channel", channel.name}, {"type", channel.type}, {"delivered", o.delivered}, {"answer", out::utf8(o.answer)}});
    t.add({channel.name, channel.type, o.delivered ? "delivered" : "failed", out::utf8(o.answer)});
  }
  int status = all ? con::kExitOk : con::kExitAttention;
  if (c.options.json) {
    out::Json j = c.envelope(status, Quor::Success, false);
    j["alert_test"] = results;
    std::printf("%s\n", out::dump(j, false).c_str());
  } else {
    std::printf("%s", t.render().c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace cmd
