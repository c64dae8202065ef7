#include "guard.h"

#include <cctype>

namespace web {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool changes(const std::string& method) { return method == "POST" || method == "PATCH" || method == "DELETE"; }

// "application/json", optionally with parameters ("; charset=utf-8").
bool declaredJson(const std::string& contentType) {
  std::string t = lower(contentType.substr(0, contentType.find(';')));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t == "application/json";
}

std::string bearer(const std::string& authorization) {
  const std::string scheme = "bearer ";
  if (authorization.size() <= scheme.size() || lower(authorization.substr(0, scheme.size())) != scheme) return std::string();
  return authorization.substr(scheme.size());
}

}  // namespace

Site siteFor(const std::string& bindAddress, uint16_t port, const std::string& token, const std::string& pagePath) {
  std::string p = ":" + std::to_string(port);
  Site site{token, {}, pagePath};
  site.hosts.push_back((bindAddress == "::1" ? "[::1]" : bindAddress) + p);
  site.hosts.push_back("localhost" + p);
  return site;
}

Decision guard(const Site& site, const Request& r) {
  bool knownHost = false;
  for (const std::string& h : site.hosts) knownHost = knownHost || lower(r.host) == h;
  if (!knownHost) return {Verdict::BadHost, 421, "this server answers only to its loopback address"};
  if (r.method != "GET" && r.method != "HEAD" && !changes(r.method))
    return {Verdict::BadMethod, 405, "method not allowed"};

  // The cookie counts only on the page's path: were it honoured elsewhere, whatever the browser
  // sent to another port of this host would be a token to replay here.
  bool underPage = !site.pagePath.empty() && (r.path == site.pagePath || r.path.rfind(site.pagePath + "/", 0) == 0);
  bool cookie = underPage && sameSecret(cookieValue(r.cookie, kCookieName), site.token);
  bool token = cookie || sameSecret(bearer(r.authorization), site.token);
  // The printed address carries the token once; it is swapped for the cookie at once, so that it
  // stays out of the history, bookmarks and any Referer.
  if (!r.queryToken.empty() && !changes(r.method) && sameSecret(r.queryToken, site.token))
    return {Verdict::Exchange, 303, "signed in"};
  if (!token) return {Verdict::NoToken, 401, "no valid token: open the address quorctl serve printed, or send Authorization: Bearer"};

  if (changes(r.method)) {
    // A page of another origin can make a browser send the cookie, but not this Origin, and not
    // a JSON body or a custom header without a preflight that this server never grants.
    if (r.origin != "http://" + lower(r.host)) return {Verdict::BadOrigin, 403, "a change needs the Origin of this server's page"};
    if (r.marker != "1") return {Verdict::BadOrigin, 403, "a change needs the header X-Quor-Request: 1"};
    if (!declaredJson(r.contentType)) return {Verdict::NotJson, 400, "a change needs Content-Type: application/json"};
  }
  return {Verdict::Pass, 200, ""};
}

std::string cookieValue(const std::string& header, const std::string& name) {
  size_t at = 0;
  while (at < header.size()) {
    size_t end = header.find(';', at);
    if (end == std::string::npos) end = header.size();
    std::string part = header.substr(at, end - at);
    size_t first = part.find_first_not_of(' ');
    if (first != std::string::npos) part = part.substr(first);
    size_t eq = part.find('=');
    if (eq != std::string::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
    at = end + 1;
  }
  return std::string();
}

bool sameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || b.empty()) return false;  // the length is no secret: always 32
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string hexText(const uint8_t* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < count; ++i) {
    s += kDigits[bytes[i] >> 4];
    s += kDigits[bytes[i] & 15];
  }
  return s;
}

std::string sseMessage(const std::string& event, uint64_t id, const std::string& data) {
  std::string m = "id: " + std::to_string(id) + "\nevent: " + event + "\n";
  size_t at = 0;
  for (;;) {
    size_t end = data.find_first_of("\r\n", at);
    m += "data: " + data.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
    if (end == std::string::npos) break;
    at = end + (data.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  return m + "\n";
}

std::string sseRetry(unsigned milliseconds) { return "retry: " + std::to_string(milliseconds) + "\n\n"; }
std::string sseKeepAlive() { return ": keep-alive\n\n"; }

bool confirmationMatches(const std::string& typed, const std::string& currentName) {
  return !currentName.empty() && typed == currentName;
}

}  // namespace web
