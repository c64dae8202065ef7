// The host's code page: the library treats the host's text as single-byte, so no byte leads a
// double-byte character.
#include "platform/os.h"

namespace os {

Bool IsDBCSLeadByte(uint8_t) { return 0; }

uint32_t CharLowerBuffA(char* text, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
  }
  return length;
}

}  // namespace os
