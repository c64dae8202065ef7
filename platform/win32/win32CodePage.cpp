// The process's ANSI code page, as Windows knows it.
#include <windows.h>

#include "platform/os.h"

namespace os {

Bool IsDBCSLeadByte(uint8_t byte) { return ::IsDBCSLeadByte(byte) ? 1 : 0; }

uint32_t CharLowerBuffA(char* text, uint32_t length) { return ::CharLowerBuffA(text, length); }

}  // namespace os
