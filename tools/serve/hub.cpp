#include "hub.h"

#include <chrono>

#include "guard.h"

namespace web {

namespace {

using Json = out::Json;
using Clock = std::chrono::steady_clock;

// A stream with nothing to send says so this often, so that proxies and the page see it alive.
constexpr auto kKeepAlive = std::chrono::seconds(15);

}  // namespace

const Json* ObjectsView::object(uint32_t handle) const {
  for (const Json& o : objects)
    if (o["handle"] == handle) return &o;
  return nullptr;
}

Hub::Hub(bool readOnly, bool simControl, std::function<std::string()> clock)
    : m_readOnly(readOnly), m_simControl(simControl), m_clock(std::move(clock)) {}

Published Hub::snapshot() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_current;
}

void Hub::start(Published first) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_current = std::move(first);
}

void Hub::publish(Published next, const std::vector<Json>& objectEvents) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_current = std::move(next);
  for (const Json& e : objectEvents) {
    add("object", e);
    m_recent.push_back(e);
    while (m_recent.size() > kRecentEvents) m_recent.pop_front();
  }
  Clock::time_point now = Clock::now();
  for (auto& j : m_jobs.all()) {
    Job& job = j.second;
    if (!followUp(job, job.follow != 0 ? m_current.view->object(job.follow) : nullptr, now)) continue;
    if (!job.open()) job.ended = m_clock();
    jobChanged(job);
  }
  m_changed.notify_all();
}

bool Hub::take(Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_jobs.take(job, m_clock())) return false;
  jobChanged(job);
  m_changed.notify_all();
  return true;
}

void Hub::finish(const Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_jobs.store(job);
  jobChanged(job);
  m_changed.notify_all();
}

void Hub::stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stopping = true;
  m_changed.notify_all();
}

std::string Hub::queue(Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  std::string busy = m_jobs.busyReason(job);
  if (!busy.empty()) return busy;
  job = m_jobs.add(job, m_clock());
  jobChanged(job);
  m_changed.notify_all();
  return std::string();
}

Json Hub::jobList() {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_jobs.list();
}

bool Hub::findJob(uint64_t id, Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  const Job* j = m_jobs.find(id);
  if (j != nullptr) job = *j;
  return j != nullptr;
}

bool Hub::openStream(int limit) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_streams >= limit) return false;
  ++m_streams;
  return true;
}

void Hub::closeStream() {
  std::lock_guard<std::mutex> lock(m_lock);
  --m_streams;
}

StreamStep Hub::nextForStream(StreamCursor& cursor, const std::function<bool()>& readerAlive) {
  StreamStep step;
  std::unique_lock<std::mutex> lock(m_lock);
  bool snapshot = false;
  if (!cursor.started) {
    cursor.started = true;
    step.text = sseRetry(3000);
    snapshot = true;
  } else {
    // Waits in short slices so that a stream whose reader went away frees its thread within a
    // second or two, not only at the next keep-alive.
    Clock::time_point until = Clock::now() + kKeepAlive;
    bool more = false;
    for (;;) {
      more = m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_stopping || m_sequence > cursor.last; });
      if (more || Clock::now() >= until) break;
      lock.unlock();
      bool alive = readerAlive();
      lock.lock();
      if (!alive) return {StreamStep::Kind::Drop, std::string()};
    }
    if (m_stopping) return {StreamStep::Kind::End, std::string()};
    if (!more) {
      step.text = sseKeepAlive();
    } else if (!m_messages.empty() && m_messages.front().first > cursor.last + 1) {
      snapshot = true;  // the stream fell behind what is kept: it starts again
    } else {
      for (const auto& m : m_messages)
        if (m.first > cursor.last) step.text += m.second;
    }
  }
  if (snapshot) step.text += sseMessage("snapshot", m_sequence, out::dump(snapshotDocument(), true));
  cursor.last = m_sequence;
  return step;
}

void Hub::add(const char* event, const Json& data) {
  ++m_sequence;
  m_messages.emplace_back(m_sequence, sseMessage(event, m_sequence, out::dump(data, true)));
  while (m_messages.size() > kKeptMessages) m_messages.pop_front();
}

Json Hub::snapshotDocument() const {
  Json recentList = Json::array();
  for (const Json& e : m_recent) recentList.push_back(e);
  const ObjectsView& v = *m_current.view;
  return {{"generation", m_current.generation}, {"time", m_clock()},
          {"server", {{"read_only", m_readOnly}, {"sim_control", m_simControl}}},
          {"system", v.system}, {"objects", v.objects}, {"check", v.check},
          {"actions", v.actions}, {"jobs", m_jobs.list()}, {"recent_events", recentList}};
}

}  // namespace web
