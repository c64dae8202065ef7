/*
 * Keeps the current reading, the job board and a numbered log of framed messages under one mutex,
 * and makes event stream text from them. A change is added to the log under the next sequence
 * number, and one condition variable then wakes the streams and the job runner alike. A stream's
 * cursor holds the last number it has covered, so it is sent just the later messages, or a whole
 * snapshot when it is new or too far behind. The first view must be in place before a stream
 * starts, since the snapshot dereferences it.
 */
#include "hub.h"

#include <chrono>

#include "guard.h"
#include "monitorView.h"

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

// Call once the parts are filled and before the view is published: snapshots send these texts,
// which do not follow a later change to the parts.
void ObjectsView::render() {
  texts.system = std::make_shared<const std::string>(out::dump(system, true));
  texts.objects = std::make_shared<const std::string>(out::dump(objects, true));
  texts.check = std::make_shared<const std::string>(out::dump(check, true));
  texts.actions = std::make_shared<const std::string>(out::dump(actions, true));
}

// The clock is also called with m_lock held, so it must not call back into the hub: the mutex is
// not recursive.
Hub::Hub(bool readOnly, bool simControl, std::function<std::string()> clock)
    : m_readOnly(readOnly),
      m_simControl(simControl),
      m_clock(std::move(clock)),
      m_channels(std::make_shared<const std::string>(out::dump(channelsSection({}, {}), true))) {}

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
  // Set before the jobs are looked at, so that followUp() judges them by the new reading; it gets
  // null when the followed object is gone from it.
  m_current = std::move(next);
  for (const Json& e : objectEvents) addRecent("object", e);
  Clock::time_point now = Clock::now();
  for (auto& j : m_jobs.all()) {
    Job& job = j.second;
    if (job.follow == 0) continue;
    // Without progress only the stored text is renewed: the next snapshot shows it, but open
    // streams get no job event.
    if (!followUp(job, m_current.view->object(job.follow), now)) {
      // The object it shows may have changed in what is no progress.
      m_jobTexts[job.id] = std::make_shared<const std::string>(out::dump(job.json(), true));
      continue;
    }
    if (!job.open()) job.ended = m_clock();
    // A copy is kept until takeEndedReplacements() collects it, so the history can be written
    // without holding the lock.
    if (!job.open() && job.kind == JobKind::Replace) m_endedReplacements.push_back(job);
    jobChanged(job);
  }
  m_changed.notify_all();
}

void Hub::addEarlier(const std::vector<Json>& lines) {
  std::lock_guard<std::mutex> lock(m_lock);
  // Walks from the newest line back, pushing to the front, which keeps the order and drops the
  // oldest when room runs out: with 48 lines held and 5 given, the last two go in.
  for (auto it = lines.rbegin(); it != lines.rend() && m_recent.size() < kRecentEvents; ++it)
    m_recent.push_front(std::make_shared<const std::string>(out::dump(*it, true)));
}

void Hub::addLines(const std::vector<Json>& lines) {
  if (lines.empty()) return;
  std::lock_guard<std::mutex> lock(m_lock);
  for (const Json& line : lines) addRecent("history", line);
  m_changed.notify_all();
}

void Hub::publishChannels(const Json& section) {
  std::string text = out::dump(section, true);
  std::lock_guard<std::mutex> lock(m_lock);
  if (text == *m_channels) return;
  m_channels = std::make_shared<const std::string>(std::move(text));
  add("channels", *m_channels);
  m_changed.notify_all();
}

std::vector<Job> Hub::takeEndedReplacements() {
  std::lock_guard<std::mutex> lock(m_lock);
  std::vector<Job> ended;
  ended.swap(m_endedReplacements);
  return ended;
}

bool Hub::take(Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_jobs.take(job, m_clock())) return false;
  jobChanged(job);
  m_changed.notify_all();
  return true;
}

void Hub::waitForJob(std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> lock(m_lock);
  // Streams wait on the same condition variable, so notifiers use notify_all: notify_one could
  // wake a stream and leave a queued job waiting. This may also return on timeout or stop, so the
  // caller still has to ask take().
  m_changed.wait_for(lock, most, [this] { return m_stopping || m_jobs.waiting(); });
}

void Hub::finish(const Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_jobs.store(job);
  jobChanged(job);
  // Texts of jobs the board no longer holds go too, or snapshots would go on listing them.
  for (auto it = m_jobTexts.begin(); it != m_jobTexts.end();) it = m_jobs.find(it->first) ? std::next(it) : m_jobTexts.erase(it);
  m_changed.notify_all();
}

void Hub::stop() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_stopping = true;
  m_changed.notify_all();
}

std::string Hub::queue(Job& job) {
  std::lock_guard<std::mutex> lock(m_lock);
  // The check and the add share one lock, so two requests cannot both find the board free.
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

// A true result must be paired with one closeStream(); a refusal took no place and must not be.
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
    step.add(sseRetry(3000));
    snapshot = true;
  } else {
    // Waits in short slices so that a stream whose reader went away frees its thread within a
    // second or two, not only at the next keep-alive.
    Clock::time_point until = Clock::now() + kKeepAlive;
    bool more = false;
    for (;;) {
      more = m_changed.wait_for(lock, std::chrono::seconds(1), [&] { return m_stopping || m_sequence > cursor.last; });
      if (more || Clock::now() >= until) break;
      // The connection is probed without the lock, so a slow probe holds up no publisher. A
      // message added meanwhile is not missed, as the next wait tests its condition before
      // sleeping.
      lock.unlock();
      bool alive = readerAlive();
      lock.lock();
      if (!alive) return {StreamStep::Kind::Drop, {}};
    }
    if (m_stopping) return {StreamStep::Kind::End, {}};
    // The log's numbers have no gaps, so its first one tells what was lost. With 600 the newest
    // and 512 kept, the oldest is 89: a cursor at 88 can catch up, one at 87 has lost 88 and gets
    // the snapshot.
    if (!more) {
      step.add(sseKeepAlive());
    } else if (!m_messages.empty() && m_messages.front().first > cursor.last + 1) {
      snapshot = true;  // the stream fell behind what is kept: it starts again
    } else {
      std::string text;
      for (const auto& m : m_messages)
        if (m.first > cursor.last) text += m.second;
      step.add(std::move(text));
    }
  }
  if (snapshot) addSnapshot(step);
  // Still under the lock that covered the text, so no message falls between the two or is sent
  // twice.
  cursor.last = m_sequence;
  return step;
}

void Hub::add(const char* event, const std::string& data) {
  ++m_sequence;
  m_messages.emplace_back(m_sequence, sseMessage(event, m_sequence, data));
  while (m_messages.size() > kKeptMessages) m_messages.pop_front();
}

void Hub::addRecent(const char* event, const Json& line) {
  Text text = std::make_shared<const std::string>(out::dump(line, true));
  add(event, *text);
  m_recent.push_back(text);
  while (m_recent.size() > kRecentEvents) m_recent.pop_front();
}

void Hub::jobChanged(const Job& job) {
  Text text = std::make_shared<const std::string>(out::dump(job.json(), true));
  m_jobTexts[job.id] = text;
  add("job", *text);
}

// The very text of sseMessage("snapshot", ...) over the document {"generation", "time", "server",
// "system", "objects", "check", "actions", "alert_channels", "jobs", "recent_events"}, whose one
// line holds no line break; built of the shared parts rather than copied into one.
void Hub::addSnapshot(StreamStep& step) const {
  const ObjectsView& v = *m_current.view;
  std::string head = out::dump({{"generation", m_current.generation}, {"time", m_clock()},
                                {"server", {{"read_only", m_readOnly}, {"sim_control", m_simControl}}}},
                               true);
  // Drops the closing brace of the head, so that ,"system": and the rest continue the same object.
  head.pop_back();  // the document goes on
  step.add("id: " + std::to_string(m_sequence) + "\nevent: snapshot\ndata: " + head + ",\"system\":");
  step.add(v.texts.system);
  step.add(",\"objects\":");
  step.add(v.texts.objects);
  step.add(",\"check\":");
  step.add(v.texts.check);
  step.add(",\"actions\":");
  step.add(v.texts.actions);
  step.add(",\"alert_channels\":");
  step.add(m_channels);
  auto list = [&step](const char* key, const auto& texts) {
    step.add(std::string(key));
    const char* separator = "";
    for (const auto& t : texts) {
      step.add(std::string(separator));
      step.add(t);
      separator = ",";
    }
  };
  std::vector<Text> jobs;
  for (const auto& j : m_jobTexts) jobs.push_back(j.second);
  list(",\"jobs\":[", jobs);
  // The key text first closes the jobs array, just as the last piece closes this one, the document
  // and, with its blank line, the event.
  list("],\"recent_events\":[", m_recent);
  step.add("]}\n\n");
}

}  // namespace web
