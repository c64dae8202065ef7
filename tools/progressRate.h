// The rate and the time left of a rebuild or a migration, measured from the progress the driver
// reports (in 1/10000) at the readings the console makes. The driver gives no rate of its own, and
// it may report its progress in coarse steps, so the estimate rests on two readings kept of the
// operation: where it was first seen, and where its progress last moved. A reader that stays
// (watch, the monitor, serve, replace) keeps them in memory; a one-shot command finds them beside
// the history (progressReading.h).
//
// No clock here: every time is handed in (seconds since 1970, so that marks left by another
// process mean the same).
#pragma once

#include <cstdint>
#include <string>

#include "monitor.h"
#include "output.h"

namespace rate {

// One reading of an operation's progress.
struct Reading {
  double at = 0;         // seconds since 1970
  int32_t progress = 0;  // 0 to 10000
};

// What is kept of one running operation between readings.
struct Marks {
  std::string operation;  // "rebuild" or "migration"; "" while none runs
  uint64_t bytes = 0;     // what the operation covers
  Reading start;          // the first reading of it
  Reading moved;          // the reading at which its progress last moved (start until it moves)
  bool running() const { return !operation.empty(); }
  bool operator==(const Marks& o) const {
    return operation == o.operation && bytes == o.bytes && start.at == o.start.at && start.progress == o.start.progress &&
           moved.at == o.moved.at && moved.progress == o.moved.progress;
  }
  bool operator!=(const Marks& o) const { return !(*this == o); }
};

struct Estimate {
  double bytesPerSecond = -1;  // -1: not measured yet
  double secondsLeft = -1;
  bool known() const { return bytesPerSecond >= 0; }
};

// The marks after one more reading. An empty operation (or a negative progress) means none runs:
// the marks are dropped. Another operation, another size, a progress that went back or a clock
// that went back start the measuring again from this reading; a progress that stands still keeps
// the marks as they are.
Marks next(const Marks& was, const std::string& operation, uint64_t bytes, Reading now);

// The rate from the first reading to the last move, and the time left from then on. A progress that
// has stood still for longer than the whole measured span lowers the rate as the wait goes on, so
// that an operation that stopped moving does not go on promising its end.
Estimate estimate(const Marks& m, double now);

// What a volume's running operation covers: a rebuild writes the volume's share of one member (the
// rebuilt disk), a migration moves the whole volume. Empty operation when none runs.
struct Operation {
  std::string operation;
  uint64_t bytes = 0;
};
Operation operationOf(const mon::Object& volume);

// "4.7 GiB/s, 3 min left", "measuring" before the first move.
std::string text(const Estimate& e, bool exactBytes);
// "45 s", "12 min", "2.5 h".
std::string durationText(double seconds);

// Writes rate_bytes_per_second and seconds_left beside progress_percent (null when not known).
void putInto(out::Json& volume, const Estimate& e);
// The estimate a volume's JSON holds (unknown when it holds none).
Estimate estimateIn(const out::Json& volume);

}  // namespace rate
