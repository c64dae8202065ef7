// The library thread's reader of the monitor's history and channel health for the page: the
// newest lines from before this server started, the lines other writers (this server's monitor
// among them) add while it runs, and the channels' health. The history is opened for reading once
// it exists; a server whose history is not there yet looks for it again at each poll.
//
// Used from the library thread alone (one connection).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "../output.h"
#include "config/monitorConfig.h"
#include "history/history.h"
#include "monitorView.h"

namespace web {

class HistoryFeed {
 public:
  // Lines written before `startMs` are the earlier ones.
  explicit HistoryFeed(int64_t startMs) : m_startMs(startMs) {}

  // The channels and history of the monitor this server runs.
  void useMonitor(const cfg::Config& config);
  // Those of the configuration check reads (QUOR_MONITOR_CONFIG, else the system's), which a
  // monitor of its own may be delivering through.
  void useConfigured();

  // The newest `most` listed lines from before the start, oldest first, each marked earlier.
  std::vector<out::Json> earlier(size_t most);
  // The alerts, resolutions and actions written since the last call (at most `most`), oldest
  // first. Object events are left out: this server reports those it sees itself, and its
  // monitor writes the same ones.
  std::vector<out::Json> since(size_t most);
  // The channels' section as the history now has it.
  out::Json channels();

 private:
  bool opened();

  ChannelSource m_source;
  std::vector<std::pair<std::string, std::string>> m_channels;  // name, type
  std::string m_path;
  std::unique_ptr<hist::History> m_history;  // once the history is there
  std::string m_openError;  // why the history that is there cannot be opened
  int64_t m_startMs;
  int64_t m_lastId = 0;
};

}  // namespace web
