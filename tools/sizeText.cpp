/*
 * Reads sizes in integer arithmetic, with no floating point. readSizeMb settles "max" first,
 * leaves the rest to parseSizeMb and turns its outcome into a sentence.
 */
#include "sizeText.h"

#include <cctype>

namespace sizes {

SizeText parseSizeMb(const std::string& text, uint32_t& mb) {
  size_t i = 0;
  uint64_t whole = 0, fraction = 0, scale = 1;
  bool huge = false;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
    // Digits stop being added above 2^40, so a long number cannot overflow 64 bits; `huge` is
    // acted on after the unit, so bad text stays unreadable.
    if (whole <= (1ull << 40)) whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    huge = huge || whole > (1ull << 40);
    ++i;
  }
  if (i == 0) return SizeText::Unreadable;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t digits = 0;
    // A seventh decimal falls into the unit and makes the text unreadable.
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 6) {
      fraction = fraction * 10 + static_cast<uint64_t>(text[i++] - '0');
      scale *= 10;
      ++digits;
    }
    if (digits == 0) return SizeText::Unreadable;
  }
  std::string unit;
  for (; i < text.size(); ++i) unit += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
  uint64_t factor = 0;
  if (unit.empty() || unit == "m" || unit == "mib" || unit == "mb") factor = 1;
  if (unit == "g" || unit == "gib" || unit == "gb") factor = 1024;
  if (unit == "t" || unit == "tib" || unit == "tb") factor = 1024 * 1024;
  if (factor == 0) return SizeText::Unreadable;
  if (huge) return SizeText::TooLarge;
  // 1.5T is 1 * 1048576 + 5 * 1048576 / 10 = 1572864 MiB; remainders are dropped.
  uint64_t value = whole * factor + fraction * factor / scale;
  // 0 stands for max in readSizeMb, so a typed 0, or 0.5M rounded down to it, must not pass.
  if (value == 0) return SizeText::Unreadable;
  if (value > 0xFFFFFFFFull) return SizeText::TooLarge;
  mb = static_cast<uint32_t>(value);
  return SizeText::Read;
}

bool isMax(const std::string& text) {
  std::string l;
  for (char c : text) l += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return l == "max";
}

std::string readSizeMb(const std::string& field, const std::string& text, uint32_t& mb) {
  // Cleared first because parseSizeMb writes it only on success.
  mb = 0;
  SizeText size = isMax(text) ? SizeText::Read : parseSizeMb(text, mb);
  if (size == SizeText::TooLarge)
    return field + " " + text + " is too large: a volume holds at most 4294967295 MiB (4 PiB); max takes the largest the disks allow";
  if (size == SizeText::Unreadable) return field + " takes a size (100G, 1.5T; MiB without a unit) or max, not \"" + text + "\"";
  return std::string();
}

}  // namespace sizes
