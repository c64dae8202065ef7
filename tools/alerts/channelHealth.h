// The alert channels' health as the monitor's history last recorded it, for check and metrics.
// The configuration is the one QUOR_MONITOR_CONFIG names, else the system's; without one there
// are no channels to report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace alert {

struct ChannelState {
  std::string name, type;
  bool seen = false;  // the history has an attempt of it
  bool up = true;
  uint64_t delivered = 0, failed = 0;
  std::string answer;
};

struct ChannelReport {
  std::string config;  // the file read, "" when there is none
  std::string error;   // why the configuration or the history could not be read
  std::vector<ChannelState> channels;
};

ChannelReport channelReport();
// The report's samples in the Prometheus text format ("" without channels).
std::string channelMetrics(const ChannelReport& r);

}  // namespace alert
