/*
 * Looks up headers and query parameters and joins a stream step's pieces; a name that is absent
 * gives an empty string.
 */
#include "http.h"

#include <cctype>

namespace web {

namespace {

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string HttpRequest::header(const std::string& name) const {
  // Only the name asked for is lowered, so the map's keys must already be in lower case.
  auto it = headers.find(lower(name));
  return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::param(const std::string& name) const {
  auto it = query.find(name);
  return it == query.end() ? std::string() : it->second;
}

std::string StreamStep::text() const {
  std::string all;
  for (const auto& p : pieces) all += *p;
  return all;
}

std::string HttpResponse::header(const std::string& name) const {
  for (const auto& h : headers)
    if (lower(h.first) == lower(name)) return h.second;
  return std::string();
}

}  // namespace web
