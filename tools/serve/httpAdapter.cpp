// The only unit that includes the HTTP library. Its thread pool is not used: a fixed pool lets a
// few slow clients hold every thread while the token holder's request waits in the queue. Each
// connection gets a thread of its own instead, and the connection gate (connectionGate.h) bounds
// how many there are and how long one may take to send its request.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>

#include "httpAdapter.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "connectionGate.h"

#include "net.h"

namespace web {

namespace {

constexpr size_t kSlice = 16 * 1024;

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

HttpRequest plainRequest(const httplib::Request& req) {
  HttpRequest r;
  r.method = req.method;
  r.path = req.path;
  r.body = req.body;
  for (const auto& h : req.headers) r.headers.emplace(lower(h.first), h.second);
  for (const auto& p : req.params) r.query.emplace(p.first, p.second);
  for (const auto& m : req.matches) r.matches.push_back(m.str());
  return r;
}

void send(const HttpResponse& from, httplib::Response& res) {
  res.status = from.status;
  for (const auto& h : from.headers) res.set_header(h.first, h.second);
  if (from.stream) {
    std::shared_ptr<EventStream> stream = from.stream;
    res.set_chunked_content_provider(
        from.contentType,
        [stream](size_t, httplib::DataSink& sink) {
          StreamStep step = stream->next([&sink] { return sink.is_writable(); });
          if (step.kind == StreamStep::Kind::Drop) return false;
          if (step.kind == StreamStep::Kind::End) {
            sink.done();
            return true;
          }
          // In slices: the library copies each write into a chunk of its own, and a thread that
          // once copied a whole snapshot would keep that much memory to itself.
          for (const auto& piece : step.pieces)
            for (size_t at = 0; at < piece->size(); at += kSlice)
              if (!sink.write(piece->data() + at, std::min(kSlice, piece->size() - at))) return false;
          return true;
        },
        [stream](bool) {
          if (stream->closed) stream->closed();
        });
  } else if (!from.body.empty() || !from.contentType.empty()) {
    res.set_content(from.body, from.contentType);
  }
}

// The connection this thread serves (each connection has a thread of its own), and whether its
// answer must close it (a body left unread).
thread_local uintptr_t t_connection = 0;
thread_local bool t_closeAfter = false;

// The answer says so, and the connection ends after it.
void closeAfter(httplib::Response& res) {
  res.set_header("Connection", "close");
  t_closeAfter = true;
}

bool hasBody(const httplib::Request& req) {
  const std::string length = req.get_header_value("Content-Length");
  return req.has_header("Transfer-Encoding") || (!length.empty() && length != "0");
}

// A thread for every task, at once; shutdown waits for them all.
class ThreadPerTask : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      ++m_running;
    }
    auto run = [this, fn] {
      fn();
      std::lock_guard<std::mutex> lock(m_lock);
      --m_running;
      m_ended.notify_all();
    };
    try {
      std::thread(run).detach();
    } catch (const std::system_error&) {
      run();  // no thread to be had: served here, as the task alone closes its connection
    }
  }
  void shutdown() override {
    std::unique_lock<std::mutex> lock(m_lock);
    m_ended.wait(lock, [this] { return m_running == 0; });
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_ended;
  size_t m_running = 0;
};

// After an answer to a request whose body was left unread: closing at once, with that body still
// arriving, would make the system reset the connection and the client lose the answer. The
// answer is ended, and what still arrives is dropped (never kept) until the client has read the
// answer and stopped: for a second and 16 MiB at most.
void dropUnread(socket_t sock) {
  netos::endSending(static_cast<uintptr_t>(sock));
  char buffer[16 * 1024];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  size_t dropped = 0;
  while (dropped < 16 * 1024 * 1024 && std::chrono::steady_clock::now() < until) {
    if (httplib::detail::select_read(sock, 0, 100000) <= 0) continue;
    ssize_t n = httplib::detail::read_socket(sock, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    dropped += static_cast<size_t>(n);
  }
}

// The HTTP library's server with every connection passed through the gate: admitted or refused
// when it arrives, a deadline while it waits for a request, none while it is answered.
class GatedServer : public httplib::Server {
 public:
  GatedServer() : gate([](uintptr_t s) { httplib::detail::shutdown_socket(static_cast<socket_t>(s)); }) {
    new_task_queue = [] { return new ThreadPerTask; };
  }
  ConnectionGate gate;

 private:
  bool process_and_close_socket(socket_t sock) override {
    const uintptr_t id = static_cast<uintptr_t>(sock);
    std::string address;
    int port = 0;
    httplib::detail::get_remote_ip_and_port(sock, address, port);
    bool ret = false;
    if (gate.admit(id, address, ConnectionGate::Clock::now())) {
      t_connection = id;
      ret = httplib::detail::process_server_socket(
          svr_sock_, sock, keep_alive_max_count_, keep_alive_timeout_sec_, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
          write_timeout_usec_, [this, id](httplib::Stream& strm, bool closeConnection, bool& connectionClosed) {
            t_closeAfter = false;
            bool ok = process_request(strm, closeConnection, connectionClosed, nullptr);
            gate.awaiting(id, ConnectionGate::Clock::now());
            if (t_closeAfter) connectionClosed = true;
            return ok;
          });
      if (t_closeAfter) dropUnread(sock);  // still counted, and cut with the rest when the server stops
      gate.leave(id);
    }
    httplib::detail::shutdown_socket(sock);
    httplib::detail::close_socket(sock);
    return ret;
  }
};

}  // namespace

struct HttpServer::Impl {
  GatedServer http;
  size_t maxBody = 0;
  std::atomic<bool> listenReturned{false};
  // Cuts the connections whose requests are overdue, ten times a second.
  bool watching = true;
  std::mutex watchLock;
  std::condition_variable watchWake;
  std::thread watchdog;

  Impl() : watchdog([this] { watch(); }) {}
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(watchLock);
      watching = false;
    }
    watchWake.notify_all();
    watchdog.join();
  }
  void watch() {
    std::unique_lock<std::mutex> lock(watchLock);
    while (watching) {
      watchWake.wait_for(lock, std::chrono::milliseconds(100));
      http.gate.cutExpired(ConnectionGate::Clock::now());
    }
  }

  void answering() { http.gate.answering(t_connection); }

  // The body of a change, read up to the limit however it is framed (a length, chunks, or until
  // the connection ends); false (answered 413, the connection closed) beyond it.
  bool readBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& reader, std::string& body) {
    bool tooLarge = false;
    const std::string length = req.get_header_value("Content-Length");
    if (!length.empty() && std::strtoull(length.c_str(), nullptr, 10) > maxBody) {
      tooLarge = true;
    } else {
      bool read = reader([&](const char* data, size_t size) {
        if (size > maxBody - body.size()) {
          tooLarge = true;
          return false;
        }
        body.append(data, size);
        return true;
      });
      if (!read && !tooLarge) {
        res.status = 400;
        closeAfter(res);
        return false;
      }
    }
    if (!tooLarge) return true;
    res.status = 413;
    res.set_content("quorctl serve: a request body is at most " + std::to_string(maxBody) + " bytes\n", "text/plain; charset=utf-8");
    closeAfter(res);
    return false;
  }
};

HttpServer::HttpServer(const Options& options) : m_impl(new Impl) {
  httplib::Server& http = m_impl->http;
  m_impl->maxBody = options.maxBody;
  http.set_payload_max_length(options.maxBody);
  http.set_keep_alive_timeout(options.keepAliveSeconds);
  http.set_socket_options([](socket_t s) { netos::exclusiveAddress(static_cast<uintptr_t>(s)); });
  // Set on the listener, the option passes to every connection it accepts. Without it an answer
  // written in two parts (headers, then body) waits for the client's delayed acknowledgement of
  // the first: some 40 ms for every small answer on a kept-alive connection.
  http.set_tcp_nodelay(true);
  httplib::Headers headers;
  for (const auto& h : options.headers) headers.emplace(h.first, h.second);
  http.set_default_headers(headers);
}

HttpServer::~HttpServer() = default;

void HttpServer::setScreen(Screen screen) {
  Impl* impl = m_impl.get();
  impl->http.set_pre_routing_handler([screen, impl](const httplib::Request& req, httplib::Response& res) {
    HttpResponse r;
    if (!screen(plainRequest(req), r)) return httplib::Server::HandlerResponse::Unhandled;
    impl->answering();
    send(r, res);
    // The body of a request answered here is never read: it must not be taken for a request.
    if (hasBody(req)) closeAfter(res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

void HttpServer::addRoute(const std::string& method, const std::string& pattern, Handler handler) {
  Impl* impl = m_impl.get();
  httplib::Server& http = impl->http;
  if (method == "GET") {
    http.Get(pattern, [handler, impl](const httplib::Request& req, httplib::Response& res) {
      impl->answering();
      HttpResponse r;
      handler(plainRequest(req), r);
      send(r, res);
    });
    return;
  }
  // A change's body is read here, through the limit, not by the library (which bounds only a
  // body with a length).
  httplib::Server::HandlerWithContentReader h = [handler, impl](const httplib::Request& req, httplib::Response& res,
                                                                const httplib::ContentReader& reader) {
    HttpRequest r = plainRequest(req);
    if (!impl->readBody(req, res, reader, r.body)) return;
    impl->answering();
    HttpResponse out;
    handler(r, out);
    send(out, res);
  };
  if (method == "POST") {
    http.Post(pattern, h);
  } else if (method == "PATCH") {
    http.Patch(pattern, h);
  } else {
    http.Delete(pattern, h);
  }
}

int HttpServer::bind(const std::string& address, int port) {
  // After every route: a change to no route is answered without reading its body (the library
  // would read it whole), and its connection closes.
  httplib::Server::HandlerWithContentReader none = [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader&) {
    res.status = 404;
    closeAfter(res);
  };
  httplib::Server& http = m_impl->http;
  http.Post(".*", none);
  http.Patch(".*", none);
  http.Delete(".*", none);
  if (port == 0) return http.bind_to_any_port(address);
  return http.bind_to_port(address, port) ? port : -1;
}

void HttpServer::listen() {
  m_impl->http.listen_after_bind();
  m_impl->listenReturned = true;
}

// The library stops only a server already listening: a stop that comes before the listening
// thread got there waits for it. Connections still open (idle, or slow to send) end at once
// rather than at their deadlines.
void HttpServer::stop() {
  Impl& impl = *m_impl;
  while (!impl.listenReturned && !impl.http.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!impl.listenReturned) impl.http.stop();
  impl.http.gate.cutAll();
}

}  // namespace web
