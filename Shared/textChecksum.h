// The library's one checksum routine: every change-detection value it exports is made with it.
#pragma once

#include <cstdint>

// 32-bit checksum of the first length bytes of text; length 0 means the whole zero-terminated text.
uint32_t textChecksum(const char* text, uint32_t length);
