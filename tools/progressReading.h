// The rates of the rebuilds and migrations in every reading of the objects: the comparison unit
// hands each snapshot over, and each running volume's JSON gets rate_bytes_per_second and
// seconds_left (progressRate.h). The marks live in memory for as long as the process reads, and
// beside the history when the monitor made one, so that one-shot commands measure from what an
// earlier reading saw; a history that is missing, read-only or locked is passed over, never
// failing the reading.
//
// Process-wide, like the console's library object: used from the one thread that reads.
#pragma once

#include <string>

#include "monitor.h"

namespace rate {

// From here on the marks are kept in this history (the monitor run in this process). Without it,
// the first reading takes the history of the configuration QUOR_MONITOR_CONFIG names, else the
// system's.
void useHistory(const std::string& historyPath);

void measure(mon::Snapshot& s);

}  // namespace rate
