// One console's life against a lying driver: start-up, every read, a rescan, every read again, and
// teardown. The long run times each step; a step that takes longer than a few seconds is a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>

#include "src/quor.h"
#include "support/readCalls.h"

namespace hostile {

struct CycleTimes {
  double longestSeconds = 0;
};

inline void timed(CycleTimes& times, const std::function<void()>& step) {
  auto start = std::chrono::steady_clock::now();
  step();
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (s > times.longestSeconds) times.longestSeconds = s;
}

inline CycleTimes cycle(bool noCache) {
  CycleTimes times;
  std::unique_ptr<Quor> q;
  timed(times, [&] { q.reset(new Quor(noCache)); });
  timed(times, [&] { readCalls::readEverything(*q); });
  timed(times, [&] { q->rescan(); });
  timed(times, [&] { readCalls::readEverything(*q); });
  timed(times, [&] { q.reset(); });
  return times;
}

// The seeds of a long run: QUOR_HOSTILE_RUNS of them from QUOR_HOSTILE_FIRST (default 1).
inline bool longRun(uint64_t* first, uint64_t* runs) {
  const char* r = std::getenv("QUOR_HOSTILE_RUNS");
  if (r == nullptr) return false;
  const char* f = std::getenv("QUOR_HOSTILE_FIRST");
  *runs = std::strtoull(r, nullptr, 10);
  *first = f ? std::strtoull(f, nullptr, 10) : 1;
  return true;
}

}  // namespace hostile
