// Output of the console: a small JSON value for --json and aligned text tables for people.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace out {

// A JSON value: null, bool, integer, string, array or object (members keep their order).
class Json {
 public:
  enum class Type { Null, Bool, Int, String, Array, Object };

  Json() = default;
  static Json null() { return Json(); }
  static Json boolean(bool b);
  static Json integer(int64_t n);
  static Json string(const std::string& s);
  static Json array();
  static Json object();

  // Object members and array items; both return *this for chaining.
  Json& set(const std::string& key, Json value);
  Json& set(const std::string& key, const std::string& value) { return set(key, string(value)); }
  Json& set(const std::string& key, const char* value) { return set(key, string(value)); }
  Json& set(const std::string& key, int64_t value) { return set(key, integer(value)); }
  Json& set(const std::string& key, uint32_t value) { return set(key, integer(value)); }
  Json& set(const std::string& key, int32_t value) { return set(key, integer(value)); }
  Json& set(const std::string& key, bool value) { return set(key, boolean(value)); }
  Json& push(Json value);

  // Pretty-printed with two-space indentation, ending without a newline.
  std::string dump() const;

 private:
  void write(std::string& text, int indent) const;

  Type m_type = Type::Null;
  bool m_bool = false;
  int64_t m_int = 0;
  std::string m_string;
  std::vector<Json> m_items;
  std::vector<std::pair<std::string, Json>> m_members;
};

std::string escape(const std::string& text);

// A text table: a header row and rows of cells, printed with columns padded to their widest cell.
class Table {
 public:
  explicit Table(std::vector<std::string> header) : m_header(std::move(header)) {}
  void add(std::vector<std::string> row) { m_rows.push_back(std::move(row)); }
  size_t rows() const { return m_rows.size(); }
  std::string render() const;

 private:
  std::vector<std::string> m_header;
  std::vector<std::vector<std::string>> m_rows;
};

// "key   value" lines with the keys padded to the widest key, under section titles.
class Fields {
 public:
  void add(const std::string& key, const std::string& value) { m_lines.emplace_back(key, value); }
  void section(const std::string& title) { m_lines.emplace_back("#" + title, std::string()); }
  // Lines printed as they are (a hex dump under a field).
  void raw(const std::string& text) { m_lines.emplace_back("!", text); }
  std::string render() const;

 private:
  std::vector<std::pair<std::string, std::string>> m_lines;
};

std::string hex(uint32_t value, int digits);
std::string hexDump(const uint8_t* bytes, size_t length, size_t perLine, const std::string& indent);

}  // namespace out
