// The web server's requests and answers as plain values. The route handlers see only these, never
// the HTTP library, so they run in tests without a socket; the adapter (httpAdapter.cpp) turns the
// library's requests into them and them into the library's answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace web {

struct HttpRequest {
  std::string method;  // GET, POST, ...
  std::string path;
  std::string body;
  std::map<std::string, std::string> headers;  // by name in lower case; the first of each name
  std::map<std::string, std::string> query;    // the first value of each parameter
  std::vector<std::string> matches;            // the route pattern's groups; [0] is the whole path

  std::string header(const std::string& name) const;
  std::string param(const std::string& name) const;
  std::string match(size_t group) const { return group < matches.size() ? matches[group] : std::string(); }
};

// One step of an event stream, asked for again and again on the stream's HTTP thread.
struct StreamStep {
  enum class Kind {
    Write,  // send `text` and ask again
    End,    // end the stream as a finished answer
    Drop,   // the reader went away: close the connection
  };
  Kind kind = Kind::Write;
  // What to send, in order. Shared, not copied: a stream's snapshot is mostly the published
  // view's own text, which every stream sends as it is.
  std::vector<std::shared_ptr<const std::string>> pieces;

  void add(std::string text) { pieces.push_back(std::make_shared<const std::string>(std::move(text))); }
  void add(std::shared_ptr<const std::string> text) { pieces.push_back(std::move(text)); }
  std::string text() const;  // the pieces joined
};

struct EventStream {
  // Waits for what there is to send; readerAlive() says whether the connection can still take it.
  std::function<StreamStep(const std::function<bool()>& readerAlive)> next;
  std::function<void()> closed;  // once, however the stream ended (also when it never started)
};

struct HttpResponse {
  int status = 200;
  std::string contentType;  // "" with an empty body: no content
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::shared_ptr<EventStream> stream;  // set: the body is this stream (chunked), not `body`

  void setContent(std::string text, std::string type) {
    body = std::move(text);
    contentType = std::move(type);
  }
  void setHeader(std::string name, std::string value) { headers.emplace_back(std::move(name), std::move(value)); }
  std::string header(const std::string& name) const;
};

}  // namespace web
