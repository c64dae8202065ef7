// The simulator's state file: the controller's lasting state as versioned JSON (stateCodec.cpp)
// and the file operations that keep it whole when several processes share it (simOs.cpp of the
// build's host/ or win32/ folder, see simOs.h).
#pragma once

#include <cstdint>
#include <string>

#include "sim/simState.h"

namespace sim {

constexpr uint32_t kStateVersion = 1;

// ---- The format --------------------------------------------------------------------------------

// The lasting part of the state as JSON text: devices (with their identify words), ports, the RAID
// configuration, timing and faults. What a driver client has written towards its next trigger
// (check boxes, the new-volume record, a trigger under way) is the client's own and is left out.
// `withCounters` adds the faults' match counters, which change without anything else changing.
std::string stateToText(const State& s, uint64_t savedAtMs, const std::string& scenario, bool withCounters);
// The reverse; false with `error` saying where and what ("raid.volumes[1].array: ...").
bool stateFromText(const std::string& text, State& out, uint64_t& savedAtMs, std::string& error);
// Carries over to `fresh` (just read from the file) what `old` had of a client's work in progress,
// matched by disk serial, array index and volume name, and the faults' counters.
void keepClientWork(State& fresh, const State& old);
// Milliseconds since 1970 by the wall clock.
uint64_t wallClockMs();

// ---- The file ----------------------------------------------------------------------------------

// Where a write of the state file can be stopped, leaving the files as a process killed at that
// moment leaves them: the temporary file created, half written, written, flushed, or renamed over
// the state file with the lock still held.
enum class StopPoint { None, Created, HalfWritten, Written, Flushed, Renamed };
bool stopPointNamed(const std::string& name, StopPoint& out);

// An exclusive lock on FILE.lock beside the state file, held from acquire() until release() or
// destruction; the operating system drops it when the process ends.
class StateFileLock {
 public:
  StateFileLock() = default;
  ~StateFileLock() { release(); }
  StateFileLock(const StateFileLock&) = delete;
  StateFileLock& operator=(const StateFileLock&) = delete;
  bool acquire(const std::string& statePath, std::string& error);
  void release();

 private:
  intptr_t m_handle = -1;
};

// The whole file. `exists` is false (and the call succeeds) when there is no such file.
bool readStateFile(const std::string& path, std::string& text, bool& exists, std::string& error);
// Replaces the file with `text` so that a reader sees the old or the new text whole: FILE.tmp in
// the same folder, flushed to the disk, renamed over FILE. Stopped at `stop`, it leaves the files as
// they are at that point and returns false.
bool replaceStateFile(const std::string& path, const std::string& text, StopPoint stop, std::string& error);

}  // namespace sim
