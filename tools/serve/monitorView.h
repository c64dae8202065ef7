// What the page shows of the monitor, without the database: the alert channels' section of the
// snapshot and the history's lines as the event list shows them. The history keeps what happened
// before this server started; its lines go into the same list as the object events this server
// sees itself, in the same shape where they are object events.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../output.h"
#include "history/history.h"

namespace web {

// The history's types the event list shows: object events, alerts, their resolutions and the
// consoles' actions. Delivery attempts are the channels' section's business, and reminders repeat
// an alert the list already holds.
const std::vector<std::string>& listedTypes();

// One line of the list from the history, null for a line the list does not show (the monitor's
// own notes, a line whose detail cannot be read). Object events keep the shape of the stream's
// object events ({"time", "event", "object", "was", "text"}); the others are {"time", "event":
// "alert" | "resolved" | "action", "severity", "object": {"kind", "name", "port"} or null, "text"}.
// `earlier` marks a line written before this server started.
out::Json historyLine(const hist::Entry& e, bool earlier);

// A channel as the page shows it: its name and type and what the history knows of its deliveries.
// Nothing of its configuration beyond these reaches the page: addresses, headers and passwords
// stay in the file.
struct ChannelShown {
  std::string name, type;
  bool up = true;
  uint32_t failuresInARow = 0;
  uint64_t delivered = 0, failed = 0;
  std::string answer;       // what the other side said last, "" before the first attempt
  std::string lastAttempt;  // ISO 8601, "" before the first attempt
};

// Whose channels these are.
struct ChannelSource {
  bool monitor = false;  // this server runs the monitor that delivers through them
  std::string config;    // the configuration file, "" when there is none
  std::string error;     // why the channels cannot be known, "" when they can
};

// {"monitor", "config", "error", "channels": [{"name", "type", "up", "failures_in_a_row",
// "delivered", "failed", "answer", "last_attempt"}]}
out::Json channelsSection(const ChannelSource& source, const std::vector<ChannelShown>& channels);

}  // namespace web
