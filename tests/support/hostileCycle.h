// One console's life against a lying driver: start-up, every read, a rescan, every read again,
// every kind of change and an event, every read once more, and teardown. The long run times each step; a step that takes longer than a few seconds is a hang.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

inline void QUOR_STDCALL ignoreChange(unsigned long, unsigned long) {}

inline uint32_t handleOf(Quor& q, const char* name) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(q.getHandle(name)));
}

// A create (RAID 0 on the two pass-through disks of the default topology), a rename of the mirror,
// the deletion of the stripe, a disk action and an event registered and killed: whatever the
// driver answers, each returns.
inline void changeEverything(Quor& q) {
  namespace R = QuorRecord::VolumeChange;
  uint32_t members[2] = {handleOf(q, "SS512A7K3Q90"), handleOf(q, "HX3T0D2K1A7M55QW8R4Z")};
  uint8_t record[R::Size] = {};
  std::memcpy(record + R::volumeName, "New", 3);
  QuorRecord::writeU32(record, R::memberList, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(members)));
  QuorRecord::writeU32(record, R::memberListSize, sizeof(members));
  q.applyAction(nullptr, QuorAction::VolumeCreate, record);
  uint8_t rename[R::Size] = {};
  QuorRecord::writeU32(rename, R::firstHandle, handleOf(q, "Mirror"));
  std::memcpy(rename + R::volumeName, "Renamed", 7);
  QuorRecord::writeU32(rename, R::raidLevelBit, 1);
  q.applyAction(nullptr, QuorAction::VolumeModify, rename);
  q.applyAction(q.getHandle("Stripe"), QuorAction::VolumeDelete, nullptr);
  q.applyAction(q.getHandle("HD1T7A90215"), QuorAction::DiskDriverAction15, nullptr);
  if (q.createEvent(9, QuorEvent::DeviceListChanged, ignoreChange, nullptr, 0) == Quor::Success) q.killEvent(9);
}

inline CycleTimes cycle(bool noCache) {
  CycleTimes times;
  std::unique_ptr<Quor> q;
  timed(times, [&] { q.reset(new Quor(noCache)); });
  timed(times, [&] { readCalls::readEverything(*q); });
  timed(times, [&] { q->rescan(); });
  timed(times, [&] { readCalls::readEverything(*q); });
  timed(times, [&] { changeEverything(*q); });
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
