// The names the library gives the objects it makes up itself (arrays and ports have no name of
// their own at the driver), and the one way the library compares object names.
#pragma once

#include <cstdint>

namespace objectName {

constexpr uint32_t kSize = 32;

// "Array_000%d" of the array's index: the system's own form, also for indexes of two digits.
void ofArray(char (&out)[kSize], uint32_t index);
// "Port %d" of the port's number.
void ofPort(char (&out)[kSize], uint32_t port);

// Equal but for the case of ASCII letters, whatever the process's locale says of other bytes.
bool equalIgnoringCase(const char* a, const char* b);

}  // namespace objectName
