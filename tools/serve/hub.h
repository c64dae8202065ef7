// What the web console's two sides share: the library thread publishes each reading of the objects
// and the jobs' progress here, and the HTTP threads answer from it and queue jobs into it. One lock
// guards it all; a published view is never changed, so a reader keeps it without the lock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "../output.h"
#include "http.h"
#include "jobs.h"

namespace web {

// The objects as the API shows them. Never changed once published: a reading that finds nothing
// changed publishes the same view again under its own generation.
struct ObjectsView {
  out::Json system, levels;
  out::Json objects = out::Json::array();  // as list --json shows them
  std::map<uint32_t, std::shared_ptr<const out::Json>> details;  // as show --json shows them; kept while unchanged
  out::Json check;
  out::Json actions = out::Json::object();  // by handle (as text)
  // Of each volume: the disks that may take its missing member's place as replace --json lists
  // them, or {"refused": {"code", "name", "message"}} when replace would refuse the volume.
  std::map<uint32_t, out::Json> replacements;
  std::string metrics;
  // The parts of an event stream's snapshot as text, made once with the view (render()).
  struct Texts {
    std::shared_ptr<const std::string> system, objects, check, actions;
  } texts;

  const out::Json* object(uint32_t handle) const;
  void render();
};

// One reading of the objects.
struct Published {
  uint64_t generation = 0;
  std::shared_ptr<const ObjectsView> view;
};

// Where one event stream has got to.
struct StreamCursor {
  uint64_t last = 0;  // the sequence number of the last message it was sent
  bool started = false;
};

class Hub {
 public:
  static constexpr size_t kRecentEvents = 50;   // the page's event list
  static constexpr size_t kKeptMessages = 512;  // events a slow stream may still catch up on

  // clock gives the time jobs and snapshots are stamped with.
  Hub(bool readOnly, bool simControl, std::function<std::string()> clock);

  bool readOnly() const { return m_readOnly; }
  bool simControl() const { return m_simControl; }
  std::string now() const { return m_clock(); }
  Published snapshot();

  // The library thread's side.
  // The first snapshot, before any HTTP thread runs.
  void start(Published first);
  // A new reading with the object events that led to it; the jobs following a migration learn its
  // progress from it.
  void publish(Published next, const std::vector<out::Json>& objectEvents);
  // Lines of the monitor's history from before this server started: they go before every line
  // of the event list, and no stream is sent them but in its snapshot.
  void addEarlier(const std::vector<out::Json>& lines);
  // Lines the history gained while this server runs (alerts, resolutions, actions), for the event
  // list and the streams ("history" events).
  void addLines(const std::vector<out::Json>& lines);
  // The alert channels' section; the streams are sent it ("channels") only when it changed.
  void publishChannels(const out::Json& section);
  // The next queued job, marked running; false when none waits.
  bool take(Job& job);
  // Until a job is queued, the hub stops or `most` has passed.
  void waitForJob(std::chrono::milliseconds most);
  // What a job that ran came to.
  void finish(const Job& job);
  // The replacements whose rebuild ended since the last call, to be recorded in the history.
  std::vector<Job> takeEndedReplacements();
  // Ends every open stream.
  void stop();

  // The HTTP threads' side.
  // Queues the job (its id and time set); "" or why it cannot be queued now.
  std::string queue(Job& job);
  out::Json jobList();
  bool findJob(uint64_t id, Job& job);
  // Counts an event stream in; false when the streams' places are all taken.
  bool openStream(int limit);
  void closeStream();
  // A stream's next text: its retry and the snapshot at first, then the messages it has not seen,
  // or a keep-alive when nothing came; the snapshot again when it fell behind what is kept.
  StreamStep nextForStream(StreamCursor& cursor, const std::function<bool()>& readerAlive);

 private:
  using Text = std::shared_ptr<const std::string>;
  // Callers hold m_lock.
  void add(const char* event, const std::string& data);
  // A line of the event list, sent to the streams as `event`.
  void addRecent(const char* event, const out::Json& line);
  void jobChanged(const Job& job);
  // The snapshot message: the view's texts with the jobs and the recent events between them.
  void addSnapshot(StreamStep& step) const;

  std::mutex m_lock;
  std::condition_variable m_changed;
  const bool m_readOnly, m_simControl;
  const std::function<std::string()> m_clock;
  Published m_current;
  uint64_t m_sequence = 0;
  std::deque<std::pair<uint64_t, std::string>> m_messages;  // framed object and job events
  std::deque<Text> m_recent;                                // the event list's last lines
  Text m_channels;                                          // the alert channels' section
  JobBoard m_jobs;
  std::vector<Job> m_endedReplacements;
  std::map<uint64_t, Text> m_jobTexts;                      // of each job on the board
  int m_streams = 0;
  bool m_stopping = false;
};

}  // namespace web
