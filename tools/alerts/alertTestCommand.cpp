// quorctl alert test: one test alert through each channel at once (not through the queue), so
// that the answer of the other side is there to read.
#include <cstdio>

#include "alerts/alerts.h"
#include "alerts/monitorCommands.h"
#include "alerts/monitorSetup.h"
#include "channels/channels.h"
#include "console.h"

namespace cmd {

int alertTest(const AlertTestArgs& args) {
  cfg::Config config;
  if (int refused = loadMonitorConfig(args.config, config)) return refused;
  if (!args.channel.empty() && config.channel(args.channel) == nullptr) {
    std::string names;
    for (const cfg::Channel& c : config.channels) names += (names.empty() ? "" : ", ") + c.name;
    return con::failConsole(con::kExitUsage, "usage",
                            "no channel named \"" + args.channel + "\"" + (names.empty() ? " (none is configured)" : " (channels: " + names + ")"));
  }
  if (config.channels.empty())
    return con::failConsole(kExitConfig, "config", "no alert channel is configured" + (config.path.empty() ? std::string() : " in " + config.path));
  hist::History h;
  if (int refused = openHistory(config, h)) return refused;
  chan::startUp();

  alert::Alert a;
  a.unixMs = hist::nowMs();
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
  for (const cfg::Channel& c : config.channels) {
    if (!args.channel.empty() && c.name != args.channel) continue;
    chan::Outcome o = chan::deliver(c, a);
    all = all && o.delivered;
    int64_t now = hist::nowMs();
    hist::ChannelHealth before = h.health(c.name);
    h.recordAttempt(c.name, o.delivered, o.answer, o.delivered || before.up, now);
    hist::Entry e;
    e.type = "delivery";
    e.severity = o.delivered ? "info" : "warning";
    e.kind = "channel";
    e.name = c.name;
    e.text = "test alert " + std::string(o.delivered ? "delivered to " : "not delivered to ") + c.name + ": " + o.answer;
    e.detail = {{"alert", a.id}, {"channel", c.name}, {"delivered", o.delivered}, {"answer", o.answer}};
    h.add(e);
    results.push_back({{"channel", c.name}, {"type", c.type}, {"delivered", o.delivered}, {"answer", out::utf8(o.answer)}});
    t.add({c.name, c.type, o.delivered ? "delivered" : "failed", out::utf8(o.answer)});
  }
  int status = all ? con::kExitOk : con::kExitAttention;
  if (con::console().options.json) {
    out::Json j = con::envelope(status, Quor::Success, false);
    j["alert_test"] = results;
    std::printf("%s\n", out::dump(j, false).c_str());
  } else {
    std::printf("%s", t.render().c_str());
  }
  std::fflush(stdout);
  return status;
}

}  // namespace cmd
