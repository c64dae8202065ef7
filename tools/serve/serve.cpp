// quorctl serve: the controller in a browser. One thread (the caller's, which owns the library)
// reads the objects about once a second, publishes them as a snapshot with the events since the
// last one, and runs the queued changes one at a time; the HTTP library's threads only read the
// published snapshot and queue jobs, so no library call ever runs on them.
#include "serve.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "../alerts/monitorRun.h"
#include "../console.h"
#include "../monitor.h"
#include "handlers.h"
#include "history/history.h"
#include "historyFeed.h"
#include "httpAdapter.h"
#include "hub.h"
#include "jobRun.h"
#include "net.h"
#include "process.h"
#include "publisher.h"

namespace web {
// The page, built into the program (webAssets.cpp, made from web/ at build time).
extern const Asset kAssets[];
extern const size_t kAssetCount;
}  // namespace web

namespace cmd {

namespace {

using Json = out::Json;
using Clock = std::chrono::steady_clock;
using con::Console;

constexpr int kExitListen = 6;
constexpr size_t kMaxBody = 16 * 1024;  // the largest change request is a few hundred bytes
constexpr auto kReadInterval = std::chrono::milliseconds(1000);
constexpr auto kWakeInterval = std::chrono::milliseconds(200);

// Process-wide, not the console's: a signal handler may touch nothing but a lock-free atomic.
std::atomic<bool> g_interrupted{false};
extern "C" void onServeInterrupt(int) { g_interrupted = true; }

// Job times; the monitor's clock reads the C library's shared time buffers, so one thread at a time.
std::string isoTime() {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  return mon::isoTime();
}

std::string hostPart(const ServeArgs& args) { return args.bind == "::1" ? "[::1]" : args.bind; }

// The address to open, with its token.
void announce(Console& c, const ServeArgs& args, int port, const std::string& token) {
  std::string url = "http://" + hostPart(args) + ":" + std::to_string(port) + "/?token=" + token;
  if (c.options.json) {
    Json j = c.envelope(0, 0, true);
    j["serve"] = {{"url", url}, {"address", args.bind}, {"port", port}, {"read_only", args.readOnly}, {"sim_control", args.simControl},
                  {"token_file", args.tokenFile.empty() ? Json(nullptr) : Json(args.tokenFile)}};
    std::printf("%s\n", out::dump(j, true).c_str());
  } else {
    std::printf("quorctl serve: %s\n", url.c_str());
  }
  std::fflush(stdout);
}

// Every route under the page's path (the browser's) and without it (scripts with the bearer
// token); the path is hex digits, nothing a pattern reads specially.
void addRoutes(web::HttpServer& server, web::Handlers& handlers, const std::string& pagePath) {
  server.setScreen([&handlers](const web::HttpRequest& req, web::HttpResponse& res) { return handlers.screen(req, res); });
  for (const web::Handlers::Route& r : web::Handlers::routes()) {
    web::Handlers::Handle handle = r.handle;
    server.addRoute(r.method, "(?:" + pagePath + ")?" + r.pattern, [&handlers, handle](const web::HttpRequest& req, web::HttpResponse& res) {
      (handlers.*handle)(req, res);
    });
  }
}

// A reading, and the history's records of the replacements whose rebuild it saw end.
void readAndPublish(web::Hub& hub, web::Publisher& publisher) {
  publisher.readAndPublish();
  for (const web::Job& ended : hub.takeEndedReplacements()) web::recordReplacement(ended);
}

// The objects are read again before the job's end is shown: a client that acts on what the job
// made (or renamed) as soon as it sees the job done finds it in the snapshot.
void runJob(Console& c, web::Hub& hub, web::Job& job, con::SimControl sim, web::Publisher& publisher) {
  web::execute(c, job, sim);
  if (!job.open()) job.ended = isoTime();
  readAndPublish(hub, publisher);
  hub.finish(job);
}

// What the history gained since the last reading and the channels' health, with each reading.
void readHistory(web::HistoryFeed& feed, web::Hub& hub) {
  hub.addLines(feed.since(web::Hub::kRecentEvents));
  hub.publishChannels(feed.channels());
}

// Until interrupted or the time given is up. One queued job at a time: a change whose migration
// is still followed keeps further changes out (they are refused as busy), not dry runs or
// simulator commands. Between readings the thread sleeps until a job is queued, waking a few
// times a second to see whether it was interrupted and to run the library's due timers.
void runUntilStopped(Console& c, web::Hub& hub, web::Publisher& publisher, web::HistoryFeed& feed, const ServeArgs& args,
                     con::SimControl sim) {
  Clock::time_point start = Clock::now(), nextRead = start + kReadInterval;
  auto deadline = start + std::chrono::milliseconds(static_cast<int64_t>(args.seconds * 1000));
  while (!g_interrupted && (args.seconds < 0 || Clock::now() < deadline)) {
    web::Job job;
    Clock::time_point now = Clock::now();
    if (hub.take(job)) {
      runJob(c, hub, job, sim, publisher);
      nextRead = Clock::now() + kReadInterval;
    } else if (now >= nextRead) {
      readAndPublish(hub, publisher);
      readHistory(feed, hub);
      nextRead = Clock::now() + kReadInterval;
    } else {
      auto until = std::min({nextRead, now + kWakeInterval, args.seconds < 0 ? nextRead : deadline});
      hub.waitForJob(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) + std::chrono::milliseconds(1));
    }
    procos::pumpMessages(0);
  }
}

// Open event streams end before the server stops, so none holds a thread it waits for.
void stopServing(web::Hub& hub, web::HttpServer& server, std::thread& listener) {
  hub.stop();
  server.stop();
  listener.join();
}

}  // namespace

int serve(Console& c, const ServeArgs& args) {
  auto usage = [&c](const std::string& m) { return c.failConsole(con::kExitUsage, "usage", m + "; try 'quorctl help serve'"); };
  if (args.bind != "127.0.0.1" && args.bind != "::1") return usage("--bind takes 127.0.0.1 or ::1: addresses other than loopback are refused");
  if (args.port < 0 || args.port > 65535) return usage("--port takes 0 to 65535");

  uint8_t secret[16], page[16];
  if (!netos::randomBytes(secret, sizeof secret) || !netos::randomBytes(page, sizeof page))
    return c.failConsole(kExitListen, "serve", "the system's random source gave no bytes");
  std::string token = web::hexText(secret, sizeof secret);
  std::string pagePath = "/" + web::hexText(page, sizeof page);
  con::SimControl sim = args.simControl ? con::simulatorControl() : nullptr;
  if (args.simControl && sim == nullptr) return c.failConsole(con::kExitSimulator, "simulator", "--allow-sim-control needs the driver simulator beside the library");

  // What the history holds from before this moment is what happened before this server.
  const int64_t startMs = hist::nowMs();
  // The monitor, when given its configuration, sees every reading the page gets.
  alert::MonitorRun monitor(c);
  if (!args.monitorConfig.empty())
    if (int refused = monitor.open(args.monitorConfig, "serve")) return refused;
  web::Hub hub(args.readOnly, args.simControl, isoTime);
  web::Publisher publisher(c, hub, args.readOnly);
  if (!args.monitorConfig.empty()) {
    monitor.printAlerts(false);
    monitor.begin(publisher.last());
    publisher.onReading([&monitor](const mon::Snapshot& s) { monitor.observe(s); });
  }
  // The page's alert channels and the start of its event list: the monitor's, else those of the
  // configuration check reads.
  web::HistoryFeed feed(startMs);
  if (!args.monitorConfig.empty())
    feed.useMonitor(monitor.config());
  else
    feed.useConfigured();
  hub.addEarlier(feed.earlier(web::Hub::kRecentEvents));
  readHistory(feed, hub);
  // The envelope is made here, on the library thread: the console's own envelope gathers what was
  // said on standard error, which is this thread's.
  web::Handlers handlers(hub, args, c.envelope(0, 0, true), web::kAssets, web::kAssetCount);
  web::HttpServer::Options options;
  options.maxBody = kMaxBody;
  options.keepAliveSeconds = 5;
  options.headers = web::Handlers::securityHeaders();
  web::HttpServer server(options);
  addRoutes(server, handlers, pagePath);
  // Before the port is bound: a token file that cannot be written safely stops the server before
  // any client can reach it.
  std::string why;
  if (!args.tokenFile.empty() && !netos::writePrivateFile(args.tokenFile, token + "\n", why))
    return c.failConsole(kExitListen, "serve", "cannot write the token file " + args.tokenFile + ": " + why);
  int port = server.bind(args.bind, args.port);
  if (port <= 0)
    return c.failConsole(kExitListen, "serve", "cannot listen on " + hostPart(args) + ":" + std::to_string(args.port) + " (is another server on that port?)");
  handlers.setSite(web::siteFor(args.bind, static_cast<uint16_t>(port), token, pagePath));
  // Before the address is out: a stop that follows it at once must find the handlers in place.
  std::signal(SIGINT, onServeInterrupt);
  std::signal(SIGTERM, onServeInterrupt);
  announce(c, args, port, token);

  std::thread listener([&server] { server.listen(); });
  runUntilStopped(c, hub, publisher, feed, args, sim);
  stopServing(hub, server, listener);
  return con::kExitOk;
}

}  // namespace cmd
