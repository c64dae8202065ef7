// Output of the console: JSON values (nlohmann's, members in insertion order), aligned text tables
// and "key  value" blocks for people, and the units people read sizes in.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace out {

using Json = nlohmann::ordered_json;

// One line of JSON (watch events) or the indented document (every other command). Texts that
// are not valid UTF-8 never reach here: device texts go through utf8() first.
std::string dump(const Json& j, bool oneLine);

// A device text (single bytes of no stated code page) as UTF-8: a text that already is valid
// UTF-8 stays; in any other, every byte above 0x7F is taken as Latin-1, so the output is always
// valid and nothing is lost.
std::string utf8(const std::string& bytes);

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
  // Lines printed as they are (a hex dump or a table under a field).
  void raw(const std::string& text) { m_lines.emplace_back("!", text); }
  // A line right after the first line of `key` (at the end when there is none).
  void addAfter(const std::string& key, const std::string& newKey, const std::string& value);
  // The value of the first line of `key`; false when there is none.
  bool replace(const std::string& key, const std::string& value);
  std::string render() const;

 private:
  std::vector<std::pair<std::string, std::string>> m_lines;
};

std::string hex(uint32_t value, int digits);
std::string hexDump(const uint8_t* bytes, size_t length, size_t perLine, const std::string& indent);

// Sizes: binary units with one decimal ("476.9 GiB"), or the exact byte count when exact is set.
std::string size(uint64_t bytes, bool exact);
constexpr uint64_t kMiB = 1024ull * 1024ull;
// A fraction of 10000 as a percentage with one decimal ("40.0 %").
std::string percent(uint32_t tenThousandths);

}  // namespace out
