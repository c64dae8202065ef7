// The alert channels: one alert to one channel, and what the other side answered. Each call
// ends within the channel's timeout; calls for different channels may run on different threads
// at once (startUp() first, on one thread).
#pragma once

#include <string>

#include "alerts/alerts.h"
#include "config/monitorConfig.h"

namespace chan {

struct Outcome {
  bool delivered = false;
  std::string answer;  // "250 2.0.0 Ok: queued", "HTTP 500: ...", "exit 1", "timed out after 10 s"
};

// Sets up the transfer library; once per process, before any thread delivers.
void startUp();

Outcome deliver(const cfg::Channel& c, const alert::Alert& a);

// Each kind (curlChannels.cpp, programChannel.cpp, systemLogChannel.cpp).
Outcome sendMail(const cfg::Channel& c, const alert::Alert& a);
Outcome postWebhook(const cfg::Channel& c, const alert::Alert& a);
Outcome runProgram(const cfg::Channel& c, const alert::Alert& a);
Outcome writeSystemLog(const cfg::Channel& c, const alert::Alert& a);

// A text on one line: line breaks and other control characters become spaces (what reaches a
// header, an environment variable or a log record comes partly from the devices).
std::string oneLine(const std::string& text);

}  // namespace chan
