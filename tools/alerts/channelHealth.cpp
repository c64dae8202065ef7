/*
 * Joins the configured alert channels with what the history database recorded of them, and renders
 * the result as Prometheus text. Channels come from the configuration and their health from the
 * history, so a channel still appears, with its default state, when the history can't be read.
 * Both functions work on a plain ChannelReport, so channelMetrics touches neither file nor
 * database.
 */
#include "alerts/channelHealth.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "config/monitorConfig.h"
#include "history/history.h"

namespace alert {

ChannelReport channelReport() {
  ChannelReport r;
  std::string path = cfg::consoleConfigPath();
  if (!std::ifstream(path)) return r;
  r.config = path;
  cfg::Config config;
  if (!cfg::load(path, true, config, r.error)) return r;
  hist::History h;
  // Asked of the file system, not by opening the file: closing a descriptor of the database drops
  // every lock SQLite holds on it in this process, under another connection's feet.
  std::error_code absent;
  // A database that doesn't exist leaves the error empty; one that exists but fails to open fills
  // it. Either way the channels below keep their defaults: unseen, up, zero counts.
  bool readable = std::filesystem::exists(config.historyPath, absent) && h.openExisting(config.historyPath, r.error);
  for (const cfg::Channel& c : config.channels) {
    ChannelState s;
    s.name = c.name;
    s.type = c.type;
    if (readable) {
      hist::ChannelHealth health = h.health(c.name);
      s.seen = health.lastMs != 0;
      s.up = health.up;
      s.delivered = health.delivered;
      s.failed = health.failed;
      s.answer = health.answer;
    }
    r.channels.push_back(s);
  }
  return r;
}

std::string channelMetrics(const ChannelReport& r) {
  if (r.channels.empty()) return std::string();
  std::string text =
      "# HELP quor_alert_channel_up 1 when the alert channel's last deliveries succeeded, 0 when it is failing\n"
      "# TYPE quor_alert_channel_up gauge\n";
  for (const ChannelState& c : r.channels)
    text += "quor_alert_channel_up{channel=\"" + c.name + "\",type=\"" + c.type + "\"} " + (c.up ? "1" : "0") + "\n";
  text += "# HELP quor_alert_deliveries_total delivery attempts of alerts by result\n# TYPE quor_alert_deliveries_total counter\n";
  // A second pass over the channels, because the text format wants all samples of one metric
  // together under its HELP and TYPE lines.
  for (const ChannelState& c : r.channels) {
    text += "quor_alert_deliveries_total{channel=\"" + c.name + "\",result=\"delivered\"} " + std::to_string(c.delivered) + "\n";
    text += "quor_alert_deliveries_total{channel=\"" + c.name + "\",result=\"failed\"} " + std::to_string(c.failed) + "\n";
  }
  return text;
}

}  // namespace alert
