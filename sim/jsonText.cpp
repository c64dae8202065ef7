#include "sim/jsonText.h"

namespace sim {
namespace {

using nlohmann::json;

// The parser builds the value as its own reader does and hands every error here instead of
// throwing it: a number out of range is reported as an exception of another kind than a syntax
// error, and the parser's own reader would let it escape.
class Reader : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit Reader(json& out) : json_sax_dom_parser(out, false) {}

  bool parse_error(size_t position, const std::string& token, const nlohmann::detail::exception& e) {
    m_failed = true;
    m_position = position;
    m_token = token;
    m_outOfRange = dynamic_cast<const json::out_of_range*>(&e) != nullptr;
    return false;
  }

  bool failed() const { return m_failed; }
  size_t position() const { return m_position; }
  const std::string& token() const { return m_token; }
  bool outOfRange() const { return m_outOfRange; }

 private:
  bool m_failed = false;
  size_t m_position = 0;
  std::string m_token;
  bool m_outOfRange = false;
};

size_t utf8Length(const std::string& t, size_t i) {
  unsigned char c = static_cast<unsigned char>(t[i]);
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 && c >= 0xC2 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E && c <= 0xF4 ? 4 : 0;
  if (n == 0 || t.size() - i < n) return 0;
  uint32_t cp = n == 1 ? c : c & (0x7Fu >> n);
  for (size_t k = 1; k < n; ++k) {
    unsigned char x = static_cast<unsigned char>(t[i + k]);
    if ((x & 0xC0) != 0x80) return 0;
    cp = cp << 6 | (x & 0x3Fu);
  }
  if ((n == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
  return n;
}

}  // namespace

bool parseJsonText(const std::string& text, json& out, JsonFault& fault) {
  json value;
  Reader reader(value);
  bool ok = json::sax_parse(text, &reader) && !reader.failed();
  if (ok) {
    out = std::move(value);
    return true;
  }
  if (reader.outOfRange()) {
    // The parser stands just after the number.
    size_t length = reader.token().size();
    fault.offset = reader.position() >= length ? reader.position() - length : 0;
    fault.what = "the number " + shownText(reader.token()) + " is too large";
    return false;
  }
  // The position counts from 1 and names the character the parser stopped at.
  size_t at = reader.position() == 0 ? 0 : reader.position() - 1;
  if (at >= text.size()) {
    fault.offset = text.size();
    fault.what = "the text ends before the JSON does";
    return false;
  }
  unsigned char c = static_cast<unsigned char>(text[at]);
  fault.offset = at;
  fault.what = std::string("unexpected ") +
               (c >= 0x20 && c < 0x7F ? "'" + std::string(1, static_cast<char>(c)) + "'" : "byte " + std::to_string(c));
  return false;
}

std::string lineAndColumn(const std::string& t, size_t offset) {
  size_t line = 1, column = 1;
  for (size_t i = 0; i < offset && i < t.size(); ++i) {
    if (t[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

std::string shownText(const std::string& t) {
  static const char digits[] = "0123456789ABCDEF";
  std::string shown;
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    size_t n = c < 0x20 || c == 0x7F ? 0 : utf8Length(t, i);
    if (n == 0) {
      shown += "\\x";
      shown += digits[c >> 4];
      shown += digits[c & 15];
      ++i;
    } else {
      shown.append(t, i, n);
      i += n;
    }
  }
  return shown;
}

}  // namespace sim
