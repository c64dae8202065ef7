// quorctl history: the history database's lines, filtered, newest last.
#include <cstdio>

#include "alerts/monitorCommands.h"
#include "alerts/monitorSetup.h"
#include "console.h"

namespace cmd {

namespace {

// An empty kind or name and a negative port become null, so the keys are there in every entry and
// a reader needs no special values.
out::Json entryJson(const hist::Entry& e) {
  return {{"id", e.id},
          {"time", e.time},
          {"type", e.type},
          {"severity", e.severity},
          {"object", {{"kind", e.kind.empty() ? out::Json(nullptr) : out::Json(e.kind)},
                      {"name", e.name.empty() ? out::Json(nullptr) : out::Json(e.name)},
                      {"port", e.port < 0 ? out::Json(nullptr) : out::Json(e.port)}}},
          {"text", e.text},
          {"detail", e.detail}};
}

}  // namespace

// Parses the time first, so a bad --since is refused before any file is opened. The two loaders
// return a non-zero exit code when they refuse, which is passed on as it is.
int history(con::Console& c, const HistoryArgs& args) {
  hist::Filter filter;
  int64_t now = hist::nowMs();
  if (!hist::parseSince(args.since, now, filter.sinceMs))
    return c.failConsole(con::kExitUsage, "usage", "--since takes 24h, 7d, 30m or a date such as 2026-12-24 or 2026-12-24T10:00, not \"" + args.since + "\"");
  filter.object = args.object;
  filter.severity = args.severity;
  cfg::Config config;
  if (int refused = loadMonitorConfig(c, args.config, config)) return refused;
  hist::History h;
  if (int refused = openHistory(c, config, h)) return refused;
  std::vector<hist::Entry> list = h.entries(filter);
  std::vector<hist::Entry> shown;
  // Delivery attempts are dropped before the limit is applied, so --limit counts lines that are
  // shown, not hidden ones.
  for (hist::Entry& e : list)
    if (args.deliveries || e.type != "delivery") shown.push_back(std::move(e));
  // The newest lines are last, so the surplus goes from the front: 50 lines with a limit of 10
  // lose the first 40. Zero means no limit, and the size test keeps the iterator from landing
  // before the beginning.
  if (args.limit != 0 && shown.size() > args.limit) shown.erase(shown.begin(), shown.end() - static_cast<std::ptrdiff_t>(args.limit));

  if (c.options.json) {
    out::Json lines = out::Json::array();
    for (const hist::Entry& e : shown) lines.push_back(entryJson(e));
    return c.finish({{"history", {{"path", config.historyPath}, {"entries", lines}}}}, Quor::Success);
  }
  if (shown.empty()) {
    std::printf("nothing in the history since %s\n", hist::isoOf(filter.sinceMs).c_str());
  } else {
    out::Table t({"TIME", "TYPE", "SEVERITY", "TEXT"});
    for (const hist::Entry& e : shown) t.add({e.time, e.type, e.severity, out::utf8(e.text)});
    std::printf("%s", t.render().c_str());
  }
  std::fflush(stdout);
  return con::kExitOk;
}

}  // namespace cmd
