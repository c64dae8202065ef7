// The only unit that includes the HTTP library.
#define CPPHTTPLIB_THREAD_POOL_COUNT 8
#define CPPHTTPLIB_LISTEN_BACKLOG 16
#include <httplib.h>

#include "httpAdapter.h"

#include <algorithm>
#include <cctype>

#include "platform/console/net.h"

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

}  // namespace

struct HttpServer::Impl {
  httplib::Server http;
};

HttpServer::HttpServer(const Options& options) : m_impl(new Impl) {
  httplib::Server& http = m_impl->http;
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
  m_impl->http.set_pre_routing_handler([screen](const httplib::Request& req, httplib::Response& res) {
    HttpResponse r;
    if (!screen(plainRequest(req), r)) return httplib::Server::HandlerResponse::Unhandled;
    send(r, res);
    return httplib::Server::HandlerResponse::Handled;
  });
}

void HttpServer::addRoute(const std::string& method, const std::string& pattern, Handler handler) {
  httplib::Server::Handler h = [handler](const httplib::Request& req, httplib::Response& res) {
    HttpResponse r;
    handler(plainRequest(req), r);
    send(r, res);
  };
  httplib::Server& http = m_impl->http;
  if (method == "GET") {
    http.Get(pattern, h);
  } else if (method == "POST") {
    http.Post(pattern, h);
  } else if (method == "PATCH") {
    http.Patch(pattern, h);
  } else {
    http.Delete(pattern, h);
  }
}

int HttpServer::bind(const std::string& address, int port) {
  if (port == 0) return m_impl->http.bind_to_any_port(address);
  return m_impl->http.bind_to_port(address, port) ? port : -1;
}

void HttpServer::listen() { m_impl->http.listen_after_bind(); }
void HttpServer::stop() { m_impl->http.stop(); }

}  // namespace web
