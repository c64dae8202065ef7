/*
 * Formats names into the caller's fixed-size buffers and compares names byte by byte, keeping no
 * state.
 */
#include "src/objectNames.h"

#include <cstdio>

namespace objectName {

void ofArray(char (&out)[kSize], uint32_t index) {
  // The zeros are literal, not padding: index 12 gives "Array_00012".
  std::snprintf(out, sizeof(out), "Array_000%d", static_cast<int32_t>(index));
}

void ofPort(char (&out)[kSize], uint32_t port) { std::snprintf(out, sizeof(out), "Port %d", static_cast<int32_t>(port)); }

bool equalIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = *a, cb = *b;
    if (ca >= 'a' && ca <= 'z') ca = static_cast<char>(ca - 'a' + 'A');
    if (cb >= 'a' && cb <= 'z') cb = static_cast<char>(cb - 'a' + 'A');
    if (ca != cb) return false;
    // Both bytes are equal here, so one test ends both strings; a shorter name already differed at
    // its terminator.
    if (ca == '\0') return true;
  }
}

}  // namespace objectName
