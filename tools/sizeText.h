// Volume sizes as people write them, read the same way wherever a size is typed: the console's
// --size and the web console's size field.
#pragma once

#include <cstdint>
#include <string>

namespace sizes {

// MiB by default, or with a binary unit (M, G, T, with or without "iB"); one decimal point;
// always base ten, so "010" is ten. A size the record's 32-bit MiB field cannot hold is too large
// rather than unreadable.
enum class SizeText { Read, Unreadable, TooLarge };
SizeText parseSizeMb(const std::string& text, uint32_t& mb);
// "max" in any case: the largest the disks allow.
bool isMax(const std::string& text);
// Reads `text` into MiB (0 for max); "" when it reads, else the sentence that says why not, naming
// the field as `field` ("--size").
std::string readSizeMb(const std::string& field, const std::string& text, uint32_t& mb);

}  // namespace sizes
