// The web console's rules that need no socket: which requests may pass (the loopback Host, the
// token, the page's own origin on every change), the Server-Sent Events framing, and the typed
// confirmation of a deletion.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace web {

// The names a browser on this machine reaches the server by ("127.0.0.1:8080", "localhost:8080"),
// and the page's own path: a secret prefix under which the page and its API are served, and the
// only path the token's cookie is sent to or honoured on. A browser sends a host's cookies to
// every port of that host; a program on another port never learns this path, so nothing the
// browser sends it carries the cookie.
struct Site {
  std::string token;
  std::vector<std::string> hosts;
  std::string pagePath;  // "/" and 32 hex digits
};
Site siteFor(const std::string& bindAddress, uint16_t port, const std::string& token, const std::string& pagePath);

struct Request {
  std::string method;  // GET, POST, ...
  std::string path;
  std::string host, origin, contentType, marker;  // Host, Origin, Content-Type, X-Quor-Request
  std::string authorization, cookie;              // Authorization, Cookie
  std::string queryToken;                         // ?token= (the address printed at start-up)
};

enum class Verdict {
  Pass,
  Exchange,   // a valid ?token= on a page: set the cookie, redirect to the page's path
  BadHost,    // 421: not a loopback name of this server (DNS rebinding)
  NoToken,    // 401
  BadOrigin,  // 403: a change without this page's Origin or without the request marker
  NotJson,    // 400: a change whose body is not declared JSON
  BadMethod,  // 405
};
struct Decision {
  Verdict verdict;
  int status;
  const char* message;
};
Decision guard(const Site& site, const Request& request);

constexpr const char* kCookieName = "quor_token";
// The cookie's value in a Cookie header, "" when there is none.
std::string cookieValue(const std::string& header, const std::string& name);
// Equal without an early exit, so the time taken says nothing of where a guess went wrong.
bool sameSecret(const std::string& a, const std::string& b);
std::string hexText(const uint8_t* bytes, size_t count);

// One Server-Sent Events message: an id, an event name and data whose every line gets its own
// "data:" field (a line break inside never ends the message early).
std::string sseMessage(const std::string& event, uint64_t id, const std::string& data);
std::string sseRetry(unsigned milliseconds);
std::string sseKeepAlive();

// A deletion goes ahead only when the typed text is the object's current name, exactly.
bool confirmationMatches(const std::string& typed, const std::string& currentName);

}  // namespace web
