// What every reader promises whatever it is given, checked after each input: a refusal is one line
// of printable UTF-8 (the console prints it as it is and puts it in JSON), and what was let in
// is written out and read back to the same text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/stateFile.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz: %s: %s\n", what, detail.c_str());
  std::abort();
}

inline bool printableUtf8(const std::string& t) {
  for (size_t i = 0; i < t.size();) {
    unsigned char c = static_cast<unsigned char>(t[i]);
    if (c < 0x20 || c == 0x7F) return false;
    size_t n = c < 0x80 ? 0 : (c >> 5) == 0x6 && c >= 0xC2 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E && c <= 0xF4 ? 3 : 9;
    if (n == 9 || t.size() - i <= n) return false;
    uint32_t cp = n == 0 ? c : c & (0x3Fu >> n);
    for (size_t k = 1; k <= n; ++k) {
      unsigned char x = static_cast<unsigned char>(t[i + k]);
      if ((x & 0xC0) != 0x80) return false;
      cp = cp << 6 | (x & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += n + 1;
  }
  return true;
}

inline void checkRefusal(const std::string& message) {
  if (message.empty()) fail("a refusal without a reason", "");
  if (!printableUtf8(message)) fail("a refusal that is not one line of printable UTF-8", message);
}

// The state as the state file keeps it must read back to the same text.
inline void checkRoundTrip(const sim::State& s, const char* from) {
  std::string text = sim::stateToText(s, 1, "", true);
  sim::State back;
  uint64_t savedAt = 0;
  std::string error;
  if (!sim::stateFromText(text, back, savedAt, error)) fail(from, "its state file is refused: " + error);
  std::string again = sim::stateToText(back, 1, "", true);
  if (again != text) fail(from, "its state file reads back as another state");
}

}  // namespace fuzz
