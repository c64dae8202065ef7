// The web console's jobs: what a change asked for and how far it got, and the board that queues
// them. A job's state only moves forward: queued, running, then done or failed. Plain values under
// the hub's lock; running a job is the library thread's (jobRun.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <string>

#include "../output.h"

namespace web {

enum class JobState { Queued, Running, Done, Failed };
enum class JobKind { Create, Modify, Delete, Action, Sim, Replace };
// As the JSON spells them: "queued" ... and "create" ...
const char* jobStateName(JobState state);
const char* jobKindName(JobKind kind);

struct Job {
  using Clock = std::chrono::steady_clock;

  uint64_t id = 0;
  JobKind kind = JobKind::Action;
  out::Json request;
  out::Json target = nullptr;  // {"handle", "name"}
  bool change = true;          // a change of the storage (one at a time); sim commands are not
  JobState state = JobState::Queued;
  out::Json result = nullptr, corrections = nullptr, object = nullptr;
  // After a failed change: what it left changed and the console's commands that undo it.
  out::Json leftChanged = nullptr, undo = nullptr;
  std::string message;
  bool checked = false;
  out::Json percent = nullptr, secondsLeft = nullptr;
  std::string created, started, ended;
  // A migration or rebuild the job started, followed until it ends.
  uint32_t follow = 0;
  bool seenRunning = false;  // the followed volume was seen rebuilding or migrating
  // A replacement's: when the driver took the disk, and {"missing", "with"} for its record.
  Clock::time_point followSince;
  out::Json replaced = nullptr;

  bool open() const { return state == JobState::Queued || state == JobState::Running; }
  out::Json json() const;
};

constexpr double kRebuildStartSeconds = 10;  // a driver may take the spare a moment after the action

void fail(Job& job, uint32_t code, const std::string& message);
void succeed(Job& job, const std::string& message);
// A followed migration's or rebuild's progress, its time left (as the reading measured it) and its
// end, from the object as the newest snapshot shows it (null when it is gone). A replacement waits a
// moment for the driver to start its rebuild and has succeeded only when the volume ends online.
// True when the job changed.
bool followUp(Job& job, const out::Json* object, Job::Clock::time_point now);

class JobBoard {
 public:
  static constexpr size_t kKept = 50;  // ended jobs beyond these are forgotten, oldest first

  // Why the job cannot be queued now ("" when it can): one change at a time.
  std::string busyReason(const Job& job) const;
  // Queues the job with the next id; returns the queued job.
  const Job& add(Job job, const std::string& time);
  // The next queued job, marked running; false when none waits.
  bool take(Job& job, const std::string& time);
  // Stores what a job came to, and forgets the oldest ended jobs beyond kKept.
  void store(const Job& job);
  const Job* find(uint64_t id) const;
  bool waiting() const { return !m_queue.empty(); }
  std::map<uint64_t, Job>& all() { return m_jobs; }
  out::Json list() const;

 private:
  std::map<uint64_t, Job> m_jobs;
  std::deque<uint64_t> m_queue;
  uint64_t m_next = 1;
};

}  // namespace web
