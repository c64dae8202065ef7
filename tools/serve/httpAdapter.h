// The web server's one contact with the HTTP library: it listens, turns each request into an
// HttpRequest, hands it to the screen and then to the first route whose method and pattern match,
// and sends back the HttpResponse they filled in. Nothing else in the console sees the library.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http.h"

namespace web {

class HttpServer {
 public:
  using Handler = std::function<void(const HttpRequest&, HttpResponse&)>;
  // Sees every request before any route; true when it answered the request itself.
  using Screen = std::function<bool(const HttpRequest&, HttpResponse&)>;

  struct Options {
    size_t maxBody = 16 * 1024;  // a larger body is answered 413 before any handler runs
    int keepAliveSeconds = 5;
    std::vector<std::pair<std::string, std::string>> headers;  // on every answer
  };

  explicit HttpServer(const Options& options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  void setScreen(Screen screen);
  // method is GET, POST, PATCH or DELETE; pattern is a regular expression for the whole path.
  // Within a method the route added first wins.
  void addRoute(const std::string& method, const std::string& pattern, Handler handler);

  // The port bound (the one chosen when asked for 0), or -1; every route is added before.
  int bind(const std::string& address, int port);
  // Answers requests on the caller's thread until stop() is called from another.
  void listen();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace web
