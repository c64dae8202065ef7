/*
 * Moves alerts from the history database's queue out to the channels. The monitor's side queues a
 * row per channel in send and bumps a counter; each channel's thread loops in run, taking its due
 * rows, trying each one in attempt, and sleeping until the next retry or a wake. The lock guards
 * only the counter, the stop flag and the list of health changes, and is not held during a
 * delivery.
 */
#include "alerts/delivery.h"

#include <chrono>

#include "channels/channels.h"

namespace alert {

bool forChannel(const cfg::Channel& c, const Alert& a) {
  if (a.kind == "channel" && a.name == c.name) return false;
  return static_cast<int>(a.severity) >= static_cast<int>(c.minSeverity);
}

bool Delivery::check(std::string& error) {
  // Opened here once, so that a database the threads could not use stops the monitor at its start.
  hist::History probe;
  return m_config.channels.empty() || probe.open(m_config.historyPath, error);
}

void Delivery::start() {
  if (!m_workers.empty()) return;
  // The thread keeps a reference to the channel inside the configuration, so that list must stay
  // unchanged until stop has joined the threads.
  for (const cfg::Channel& c : m_config.channels) m_workers.push_back({&c, std::thread([this, &c] { run(c); })});
}

void Delivery::send(hist::History& history, const Alert& a) {
  out::Json j = a.json();
  bool queued = false;
  // The queue call stands left of the "or", so it runs for each matching channel even after an
  // earlier one was queued. The rows are written before the counter moves, so a woken thread finds
  // them.
  for (const cfg::Channel& c : m_config.channels)
    if (forChannel(c, a)) queued = history.queue(c.name, a.id, j, a.unixMs) || queued;
  if (!queued) return;
  std::lock_guard<std::mutex> hold(m_lock);
  ++m_sent;
  m_wake.notify_all();
}

std::vector<HealthChange> Delivery::takeHealthChanges() {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<HealthChange> changes;
  changes.swap(m_changes);
  return changes;
}

void Delivery::stop() {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_stopping = true;
    m_wake.notify_all();
  }
  // Joined with the lock released, since the threads need it to see the flag and end.
  for (Worker& w : m_workers)
    if (w.thread.joinable()) w.thread.join();
  m_workers.clear();
}

int64_t Delivery::backoffMs(uint32_t attempts) const {
  double seconds = m_config.backoffSeconds;
  // With a base of 30 s and a bound of 600 s, attempt 1 waits 30 s, attempt 2 60 s, attempt 5 480
  // s, and attempt 6 reaches 960 s and is cut to 600 s. Stopping at the bound keeps the doubling
  // finite for high counts.
  for (uint32_t i = 1; i < attempts && seconds < m_config.backoffMaxSeconds; ++i) seconds *= 2;
  if (seconds > m_config.backoffMaxSeconds) seconds = m_config.backoffMaxSeconds;
  return static_cast<int64_t>(seconds * 1000);
}

void Delivery::attempt(hist::History& h, const cfg::Channel& c, const hist::Pending& p) {
  Alert a = fromJson(p.alert);
  chan::Outcome outcome = chan::deliver(c, a);
  int64_t now = hist::nowMs();
  uint32_t attempts = p.attempts + 1;
  // Read before this attempt is recorded; the +1 below adds it. With failingAfter 3 and 2 earlier
  // failures, a third marks the channel down, and only a delivery brings it up again.
  hist::ChannelHealth before = h.health(c.name);
  bool failing = !outcome.delivered && before.failures + 1 >= m_config.failingAfter;
  bool wasUp = before.up;
  bool isUp = outcome.delivered || (wasUp && !failing);
  h.recordAttempt(c.name, outcome.delivered, outcome.answer, isUp, now);

  hist::Entry e;
  e.unixMs = now;
  e.type = "delivery";
  e.kind = "channel";
  e.name = c.name;
  e.severity = outcome.delivered ? "info" : "warning";
  e.detail = {{"alert", a.id}, {"channel", c.name}, {"attempt", attempts}, {"delivered", outcome.delivered}, {"answer", outcome.answer}};
  if (outcome.delivered) {
    h.done(p.id);
    e.text = "alert " + a.id + " delivered to " + c.name + ": " + outcome.answer;
  } else if (attempts >= m_config.attempts) {
    h.done(p.id);
    e.text = "alert " + a.id + " to " + c.name + " given up after " + std::to_string(attempts) + " attempts: " + outcome.answer;
  } else {
    int64_t wait = backoffMs(attempts);
    h.retryLater(p.id, attempts, now + wait);
    e.text = "alert " + a.id + " to " + c.name + " failed (attempt " + std::to_string(attempts) + ", again in " + durationText(wait) +
             "): " + outcome.answer;
  }
  h.add(e);

  // Only a flip is reported, so repeated failures of a channel already down add nothing.
  if (wasUp != isUp) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_changes.push_back({c.name, !isUp, outcome.answer});
  }
}

void Delivery::run(const cfg::Channel& c) {
  hist::History h;
  std::string error;
  if (!h.open(m_config.historyPath, error)) {
    // The database opened for the monitor a moment ago; a channel that cannot reach it says so.
    std::lock_guard<std::mutex> hold(m_lock);
    m_changes.push_back({c.name, true, "the history cannot be opened: " + error});
    return;
  }
  uint64_t seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> hold(m_lock);
      if (m_stopping) return;
      // Noted before the queue is read: an alert sent during the pass makes the counter differ,
      // and the wait below returns at once.
      seen = m_sent;
    }
    int64_t now = hist::nowMs();
    for (const hist::Pending& p : h.due(c.name, now, 20)) {
      {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_stopping) return;
      }
      attempt(h, c, p);
    }
    int64_t next = h.nextDue(c.name);
    now = hist::nowMs();
    // Wakes for a new alert, for the next retry, and at least every few seconds for what another
    // process may have queued.
    int64_t wait = next < 0 ? 5000 : std::max<int64_t>(0, std::min<int64_t>(next - now, 5000));
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, std::chrono::milliseconds(wait), [&] { return m_stopping || m_sent != seen; });
    if (m_stopping) return;
  }
}

}  // namespace alert
