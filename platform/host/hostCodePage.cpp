// The host's code page: the library treats the host's text as single-byte, so no byte leads a
// double-byte character.
#include "platform/os.h"

namespace os {

Bool IsDBCSLeadByte(uint8_t) { return 0; }

}  // namespace os
