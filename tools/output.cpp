/*
 * Turns values into the text the console prints: JSON, padded tables, key and value blocks, hex
 * and sizes. Table and Fields only collect lines; their render() measures the column widths first
 * and writes afterwards, so content can still be added until then. The free functions keep no
 * state between calls.
 */
#include "output.h"

#include <algorithm>
#include <cstdio>

namespace out {

// nlohmann's dump() throws on a string that is not UTF-8, so a device text stored without utf8()
// would end in an exception here.
std::string dump(const Json& j, bool oneLine) { return oneLine ? j.dump() : j.dump(2); }

namespace {
bool validUtf8(const std::string& bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // n is how many continuation bytes the lead byte promises; 4 marks a byte that cannot lead,
    // such as a stray 0x80.
    size_t n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
    // 0xC0 and 0xC1 could only spell ASCII in two bytes. A sequence cut off by the end is refused
    // before its bytes are read: 0xC3 as the last of 5 bytes gives 4 + 1 >= 5.
    if (n == 4 || (n == 1 && c < 0xC2) || i + n >= bytes.size() + (n == 0 ? 1 : 0)) return false;
    for (size_t k = 1; k <= n; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) >> 6) != 2) return false;
    i += n + 1;
  }
  return true;
}
}  // namespace

std::string utf8(const std::string& bytes) {
  if (validUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      text += static_cast<char>(c);
    } else {
      // The top two bits go into the lead byte and the low six into the second: 0xE9 becomes 0xC3
      // 0xA9.
      text += static_cast<char>(0xC0 | (c >> 6));
      text += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return text;
}

std::string Table::render() const {
  std::vector<size_t> widths(m_header.size(), 0);
  auto widen = [&widths](const std::vector<std::string>& row) {
    // The header fixes the number of columns; cells beyond it are neither measured nor printed.
    for (size_t i = 0; i < row.size() && i < widths.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  };
  widen(m_header);
  for (const auto& row : m_rows) widen(row);

  std::string text;
  auto line = [&](const std::vector<std::string>& row) {
    std::string l;
    for (size_t i = 0; i < widths.size(); ++i) {
      std::string cell = i < row.size() ? row[i] : std::string();
      l += cell;
      // Every printed cell was measured above, so the subtraction cannot wrap below zero. The last
      // column gets no padding.
      if (i + 1 < widths.size()) l += std::string(widths[i] - cell.size() + 2, ' ');
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    text += l + "\n";
  };
  line(m_header);
  for (const auto& row : m_rows) line(row);
  return text;
}

void Fields::addAfter(const std::string& key, const std::string& newKey, const std::string& value) {
  auto at = std::find_if(m_lines.begin(), m_lines.end(), [&key](const std::pair<std::string, std::string>& l) { return l.first == key; });
  // emplace inserts before its position, hence the step past the found line; end() must not be
  // stepped past.
  m_lines.emplace(at == m_lines.end() ? at : at + 1, newKey, value);
}

bool Fields::replace(const std::string& key, const std::string& value) {
  for (auto& line : m_lines)
    if (line.first == key) {
      line.second = value;
      return true;
    }
  return false;
}

std::string Fields::render() const {
  size_t width = 0;
  // Titles and raw blocks share the list under keys that start with # and !, and a long title must
  // not widen the key column.
  for (const auto& l : m_lines)
    if (l.first.empty() || (l.first[0] != '#' && l.first[0] != '!')) width = std::max(width, l.first.size());
  std::string text;
  bool first = true;
  for (const auto& l : m_lines) {
    if (l.first == "!") {
      // Raw text has to bring its own line ends; none is added.
      text += l.second;
    } else if (!l.first.empty() && l.first[0] == '#') {
      if (!first) text += "\n";
      text += l.first.substr(1) + "\n";
    } else {
      std::string lineText = "  " + l.first + std::string(width - l.first.size() + 2, ' ') + l.second;
      while (!lineText.empty() && lineText.back() == ' ') lineText.pop_back();
      text += lineText + "\n";
    }
    first = false;
  }
  return text;
}

std::string hex(uint32_t value, int digits) {
  char buffer[16];
  // digits is a minimum width: 0x1F with 4 digits gives 0x001F, and a longer value is not cut to
  // it.
  std::snprintf(buffer, sizeof(buffer), "0x%0*X", digits, value);
  return buffer;
}

std::string hexDump(const uint8_t* bytes, size_t length, size_t perLine, const std::string& indent) {
  std::string text;
  // perLine must be above zero, because the offset advances by it.
  for (size_t offset = 0; offset < length; offset += perLine) {
    char head[16];
    std::snprintf(head, sizeof(head), "%03x:", static_cast<unsigned>(offset));
    text += indent + head;
    for (size_t i = offset; i < offset + perLine && i < length; ++i) {
      char cell[4];
      std::snprintf(cell, sizeof(cell), " %02x", bytes[i]);
      text += cell;
    }
    text += "\n";
  }
  return text;
}

std::string size(uint64_t bytes, bool exact) {
  if (exact) return std::to_string(bytes) + " B";
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  // Tenths of the unit, rounded, in integers: no binary fraction ever shows as 476.89999.
  int unit = 0;
  uint64_t scale = 1;
  while (unit < 5 && bytes >= scale * 1024) {
    scale *= 1024;
    ++unit;
  }
  // Adding half the scale rounds to the nearest tenth: 1600 bytes give (16000 + 512) / 1024 = 16,
  // shown as 1.6 KiB.
  uint64_t tenths = (bytes * 10 + scale / 2) / scale;
  if (tenths >= 10240 && unit < 5) {  // 1023.96 GiB rounds to 1024.0: show 1.0 TiB instead
    scale *= 1024;
    ++unit;
    tenths = (bytes * 10 + scale / 2) / scale;
  }
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " " + kUnits[unit];
}

// 4567 gives 456 tenths and reads 45.6 %; 9999 reads 99.9 %.
std::string percent(uint32_t tenThousandths) {
  // Rounded down: a migration that is not finished never reads 100.0 %.
  uint32_t tenths = tenThousandths / 10;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " %";
}

}  // namespace out
