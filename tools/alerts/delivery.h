// The delivery of alerts: every alert is queued in the history database for each channel it is
// for, and one thread per channel works through its queue, so that a slow or hanging channel
// holds up neither the others nor the monitor. A failed attempt is tried again after a back-off
// that doubles up to its bound, for the configured number of attempts; the queue outlives the
// process, so a restarted monitor goes on where the last one stopped.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "alerts/alerts.h"
#include "config/monitorConfig.h"
#include "history/history.h"

namespace alert {

// A channel that started or stopped failing, for the monitor to raise or resolve.
struct HealthChange {
  std::string channel;
  bool failing = false;
  std::string answer;
};

class Delivery {
 public:
  explicit Delivery(const cfg::Config& config) : m_config(config) {}
  ~Delivery() { stop(); }
  Delivery(const Delivery&) = delete;
  Delivery& operator=(const Delivery&) = delete;

  // False with `error` when the database cannot be opened for the channels' threads.
  bool check(std::string& error);
  // Starts one thread per channel, each with a connection of its own. Started only once the
  // monitor knows which channels the last run left failing: a thread delivers what is due at
  // once, and a channel that is mended before then would never be resolved.
  void start();
  // Queues the alert for every channel whose minimum severity it reaches (a channel's own
  // failure goes to the others only) and wakes their threads.
  void send(hist::History& history, const Alert& a);
  // The channels whose health changed since the last call.
  std::vector<HealthChange> takeHealthChanges();
  // Lets every thread end once its attempt under way ends (each is bounded by its timeout).
  void stop();

 private:
  struct Worker {
    const cfg::Channel* channel;
    std::thread thread;
  };
  void run(const cfg::Channel& c);
  void attempt(hist::History& h, const cfg::Channel& c, const hist::Pending& p);
  int64_t backoffMs(uint32_t attempts) const;

  const cfg::Config& m_config;
  std::vector<Worker> m_workers;
  std::mutex m_lock;
  std::condition_variable m_wake;
  uint64_t m_sent = 0;  // alerts queued so far: a thread that saw fewer looks again at once
  bool m_stopping = false;
  std::vector<HealthChange> m_changes;
};

bool forChannel(const cfg::Channel& c, const Alert& a);

}  // namespace alert
