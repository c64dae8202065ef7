/*
 * Keeps jobs in a map ordered by id, with a queue of the ids still waiting. add files a job, take
 * hands out a copy of the longest waiting one marked running, and store writes such a copy back. A
 * job that started a migration or rebuild stays running with follow set, and followUp then moves
 * it on from one reading of the volume to the next until it is done or failed.
 */
#include "jobs.h"

#include "../records.h"
#include "quor.h"
#include "model.h"

namespace web {

using Json = out::Json;

const char* jobStateName(JobState state) {
  switch (state) {
    case JobState::Queued: return "queued";
    case JobState::Running: return "running";
    case JobState::Done: return "done";
    case JobState::Failed: return "failed";
  }
  return "failed";
}

const char* jobKindName(JobKind kind) {
  switch (kind) {
    case JobKind::Create: return "create";
    case JobKind::Modify: return "modify";
    case JobKind::Delete: return "delete";
    case JobKind::Action: return "action";
    case JobKind::Sim: return "sim";
    case JobKind::Replace: return "replace";
  }
  return "action";
}

Json Job::json() const {
  return {{"id", id},           {"kind", jobKindName(kind)}, {"target", target},         {"state", jobStateName(state)},
          {"result", result},   {"message", message},        {"percent", percent},       {"seconds_left", secondsLeft},
          {"checked", checked}, {"corrections", corrections}, {"object", object},        {"created", created},
          {"left_changed", leftChanged}, {"undo", undo},
          {"started", started.empty() ? Json(nullptr) : Json(started)}, {"ended", ended.empty() ? Json(nullptr) : Json(ended)}};
}

// Leaves percent and secondsLeft as they stood, so a rebuild that stopped at 40 % still shows 40.
// The ended time is the caller's to set, here and in succeed.
void fail(Job& job, uint32_t code, const std::string& message) {
  job.state = JobState::Failed;
  job.result = {{"code", code}, {"name", rec::errorName(code)}};
  job.message = message;
}

void succeed(Job& job, const std::string& message) {
  job.state = JobState::Done;
  job.result = {{"code", 0}, {"name", "Success"}};
  job.message = message;
  job.percent = 100;
  job.secondsLeft = nullptr;
}

bool followUp(Job& job, const Json* o, Job::Clock::time_point now) {
  if (job.follow == 0 || job.state != JobState::Running) return false;
  std::string word = o != nullptr ? stateWord(*o) : "";
  bool replacing = job.kind == JobKind::Replace;
  if (word != "migrating" && word != "rebuilding") {
    // A degraded volume is no failure yet while no rebuild was seen and kRebuildStartSeconds have
    // not passed: at 4 s the job is left alone, at 10 s it fails as having started no rebuild.
    // Once seenRunning is set, degraded ends the job at once.
    if (replacing && !job.seenRunning && word == "degraded" &&
        std::chrono::duration<double>(now - job.followSince).count() < kRebuildStartSeconds)
      return false;
    job.object = o != nullptr ? *o : Json(nullptr);
    // Zero makes a later call return at the first test, so an end is reported once.
    job.follow = 0;
    if (!replacing) {
      succeed(job, o != nullptr ? "finished" : "the volume is gone");
    } else if (word == "online") {
      succeed(job, (*o)["name"].get<std::string>() + " is online");
    } else {
      std::string name = job.target["name"].get<std::string>();
      fail(job, Quor::Failure, std::string(!job.seenRunning ? "the driver took the disk but started no rebuild: " : "the rebuild stopped: ") +
                                   (o != nullptr ? (*o)["name"].get<std::string>() + " is " + (*o)["state"].get<std::string>() : name + " is gone"));
    }
    return true;
  }
  double percent = (*o)["progress_percent"].is_number() ? (*o)["progress_percent"].get<double>() : 0.0;
  job.seenRunning = true;
  // The reading measured the volume's rate; the job shows what it measured.
  Json left = o->contains("seconds_left") ? (*o)["seconds_left"] : Json(nullptr);
  // Compared before the old values are overwritten. The first reading counts as a change even at 0
  // %, since percent starts null; object is refreshed even when the result is false.
  bool moved = job.percent != Json(percent) || job.secondsLeft != left;
  job.percent = percent;
  job.secondsLeft = left;
  job.object = *o;
  return moved;
}

std::string JobBoard::busyReason(const Job& job) const {
  if (!job.change) return std::string();
  for (const auto& j : m_jobs)
    if (j.second.change && j.second.open())
      return "job " + std::to_string(j.first) + " (" + jobKindName(j.second.kind) + ") has not ended yet";
  return std::string();
}

const Job& JobBoard::add(Job job, const std::string& time) {
  job.id = m_next++;
  job.created = time;
  m_queue.push_back(job.id);
  return m_jobs[job.id] = job;
}

bool JobBoard::take(Job& job, const std::string& time) {
  if (m_queue.empty()) return false;
  Job& queued = m_jobs[m_queue.front()];
  m_queue.pop_front();
  queued.state = JobState::Running;
  queued.started = time;
  job = queued;
  return true;
}

void JobBoard::store(const Job& job) {
  // Erasing stops at the oldest job if it is still open, so while job 1 runs the map can grow past
  // kKept, and the store that records its end may drop it at once. Pointers from find last only
  // until their job is erased.
  m_jobs[job.id] = job;
  while (m_jobs.size() > kKept && !m_jobs.begin()->second.open()) m_jobs.erase(m_jobs.begin());
}

const Job* JobBoard::find(uint64_t id) const {
  auto it = m_jobs.find(id);
  return it == m_jobs.end() ? nullptr : &it->second;
}

Json JobBoard::list() const {
  Json list = Json::array();
  for (const auto& j : m_jobs) list.push_back(j.second.json());
  return list;
}

}  // namespace web
