// Reading JSON text for the simulator's files and commands, and quoting what was read back in a
// message. The parser's exceptions stop here: a text that cannot be read gives the place where it
// goes wrong and why, in the simulator's words, whatever the parser objected to.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>

namespace sim {

struct JsonFault {
  size_t offset = 0;       // the byte where the text goes wrong (the text's size: it ended early)
  std::string what;        // "unexpected 'x'", "the number 1e400 is too large", ...
};

// False with `fault` for text that is not JSON, or holds a number too large for a double.
bool parseJsonText(const std::string& text, nlohmann::json& out, JsonFault& fault);

// "line L, column C" of a byte of the text (both from 1).
std::string lineAndColumn(const std::string& text, size_t offset);

// A text from outside (a key, a serial, a name, a command) as a message may show it: control
// characters and bytes that are not UTF-8 written as \xNN, so that a message stays one line
// of text whatever it quotes.
std::string shownText(const std::string& text);

}  // namespace sim
