// What the console's web server asks of the system beyond sockets (which the HTTP library opens):
// random bytes for its token, a listening address no other program may share, and a file only its
// owner can read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace netos {

// Bytes from the system's random source; false when it cannot give them.
bool randomBytes(uint8_t* out, size_t count);

// Options on a listening socket before its bind: the address may be taken again once its last
// connection lingers no more, but never by a second listener while this one runs.
void exclusiveAddress(uintptr_t socket);

// Creates or replaces a file readable and writable by its owner only.
bool writePrivateFile(const std::string& path, const std::string& text);

}  // namespace netos
