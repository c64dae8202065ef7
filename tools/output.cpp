// Output of the console: JSON writer and aligned text tables.
#include "output.h"

#include <algorithm>
#include <cstdio>

namespace out {

Json Json::boolean(bool b) {
  Json j;
  j.m_type = Type::Bool;
  j.m_bool = b;
  return j;
}

Json Json::integer(int64_t n) {
  Json j;
  j.m_type = Type::Int;
  j.m_int = n;
  return j;
}

Json Json::string(const std::string& s) {
  Json j;
  j.m_type = Type::String;
  j.m_string = s;
  return j;
}

Json Json::array() {
  Json j;
  j.m_type = Type::Array;
  return j;
}

Json Json::object() {
  Json j;
  j.m_type = Type::Object;
  return j;
}

Json& Json::set(const std::string& key, Json value) {
  m_type = Type::Object;
  m_members.emplace_back(key, std::move(value));
  return *this;
}

Json& Json::push(Json value) {
  m_type = Type::Array;
  m_items.push_back(std::move(value));
  return *this;
}

std::string escape(const std::string& text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\r': quoted += "\\r"; break;
      case '\t': quoted += "\\t"; break;
      default:
        // Device texts are single-byte texts of no stated code page: anything outside printable
        // ASCII is written as its byte value, so the output stays valid JSON.
        if (c < 0x20 || c >= 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof(buffer), "\\u%04x", c);
          quoted += buffer;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  quoted += "\"";
  return quoted;
}

void Json::write(std::string& text, int indent) const {
  std::string pad(static_cast<size_t>(indent + 2), ' ');
  std::string closePad(static_cast<size_t>(indent), ' ');
  switch (m_type) {
    case Type::Null: text += "null"; break;
    case Type::Bool: text += m_bool ? "true" : "false"; break;
    case Type::Int: text += std::to_string(m_int); break;
    case Type::String: text += escape(m_string); break;
    case Type::Array:
      if (m_items.empty()) {
        text += "[]";
        break;
      }
      text += "[\n";
      for (size_t i = 0; i < m_items.size(); ++i) {
        text += pad;
        m_items[i].write(text, indent + 2);
        text += i + 1 < m_items.size() ? ",\n" : "\n";
      }
      text += closePad + "]";
      break;
    case Type::Object:
      if (m_members.empty()) {
        text += "{}";
        break;
      }
      text += "{\n";
      for (size_t i = 0; i < m_members.size(); ++i) {
        text += pad + escape(m_members[i].first) + ": ";
        m_members[i].second.write(text, indent + 2);
        text += i + 1 < m_members.size() ? ",\n" : "\n";
      }
      text += closePad + "}";
      break;
  }
}

std::string Json::dump() const {
  std::string text;
  write(text, 0);
  return text;
}

std::string Table::render() const {
  std::vector<size_t> widths(m_header.size(), 0);
  auto widen = [&widths](const std::vector<std::string>& row) {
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
      if (i + 1 < widths.size()) l += std::string(widths[i] - cell.size() + 2, ' ');
    }
    while (!l.empty() && l.back() == ' ') l.pop_back();
    text += l + "\n";
  };
  line(m_header);
  for (const auto& row : m_rows) line(row);
  return text;
}

std::string Fields::render() const {
  size_t width = 0;
  for (const auto& l : m_lines)
    if (l.first.empty() || (l.first[0] != '#' && l.first[0] != '!')) width = std::max(width, l.first.size());
  std::string text;
  bool first = true;
  for (const auto& l : m_lines) {
    if (l.first == "!") {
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
  std::snprintf(buffer, sizeof(buffer), "0x%0*X", digits, value);
  return buffer;
}

std::string hexDump(const uint8_t* bytes, size_t length, size_t perLine, const std::string& indent) {
  std::string text;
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

}  // namespace out
