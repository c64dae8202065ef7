#include "historyFeed.h"

#include <cstdlib>
#include <memory>


namespace web {

using Json = out::Json;

void HistoryFeed::useMonitor(const cfg::Config& config) {
  m_source = {true, config.path, ""};
  for (const cfg::Channel& c : config.channels) m_channels.emplace_back(c.name, c.type);
  m_path = config.historyPath;
}

void HistoryFeed::useConfigured() {
  std::string path = cfg::consoleConfigPath();
  cfg::Config config;
  std::string error;
  // As the consoles' actions find their history: without a file, the default one.
  if (!cfg::load(path, false, config, error)) {
    m_source = {false, path, error};
    return;
  }
  m_source = {false, config.path, ""};
  for (const cfg::Channel& c : config.channels) m_channels.emplace_back(c.name, c.type);
  m_path = config.historyPath;
}

bool HistoryFeed::opened() {
  if (m_history) return true;
  // Only a history a monitor made: opening it creates nothing. It is not looked at as a file
  // first: closing a descriptor of the database releases every lock this process's connections
  // (its monitor's) hold on it, and another process could then check the database out from under
  // them.
  if (m_path.empty() || !m_openError.empty()) return false;
  auto history = std::make_unique<hist::History>();
  std::string error;
  if (!history->openExisting(m_path, error)) {
    // Not there (yet): a monitor may make it later. There, but not readable: said once, and not
    // tried again at every poll.
    if (error.find("unable to open") == std::string::npos) m_openError = error;
    return false;
  }
  m_history = std::move(history);
  return true;
}

std::vector<Json> HistoryFeed::earlier(size_t most) {
  std::vector<Json> lines;
  if (!opened()) return lines;
  hist::Filter f;
  f.types = listedTypes();
  f.untilMs = m_startMs;
  // The monitor's notes are among the listed type "event" but not listed: ask for a few more.
  f.limit = most * 2;
  for (const hist::Entry& e : m_history->entries(f)) {
    if (e.id > m_lastId) m_lastId = e.id;
    Json line = historyLine(e, true);
    if (!line.is_null()) lines.push_back(std::move(line));
  }
  if (lines.size() > most) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(most));
  return lines;
}

std::vector<Json> HistoryFeed::since(size_t most) {
  std::vector<Json> lines;
  if (!opened()) return lines;
  hist::Filter f;
  f.types = {"alert", "resolved", "action"};
  f.afterId = m_lastId;
  f.limit = most;
  std::vector<hist::Entry> entries = m_history->entries(f);
  for (const hist::Entry& e : entries) {
    if (e.id > m_lastId) m_lastId = e.id;
    // A line another writer dated before this server's start is no news of this run.
    Json line = historyLine(e, e.unixMs < m_startMs);
    if (!line.is_null()) lines.push_back(std::move(line));
  }
  return lines;
}

Json HistoryFeed::channels() {
  std::vector<ChannelShown> shown;
  bool readable = opened();
  // As check says it: a history that is there but cannot be read leaves the channels unknown.
  ChannelSource source = m_source;
  if (!readable && !m_openError.empty() && !m_channels.empty() && source.error.empty()) source.error = m_openError;
  for (const auto& c : m_channels) {
    ChannelShown s;
    s.name = c.first;
    s.type = c.second;
    if (readable) {
      hist::ChannelHealth h = m_history->health(c.first);
      s.up = h.up;
      s.failuresInARow = h.failures;
      s.delivered = h.delivered;
      s.failed = h.failed;
      s.answer = h.answer;
      if (h.lastMs != 0) s.lastAttempt = hist::isoOf(h.lastMs);
    }
    shown.push_back(s);
  }
  return channelsSection(source, shown);
}

}  // namespace web
