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

// Ends the sending half of a connection: the peer reads the end of what was sent, while what it
// still sends can be read and dropped, so that closing does not reset the answer away.
void endSending(uintptr_t socket);

// Writes a file only its owner can read: a new regular file created exclusively, or one that
// replaces, whole and at once, a regular file this user owns. Anything else at the path (a file of
// another user, a link, a pipe, a device) is left alone and refused. False with the reason.
bool writePrivateFile(const std::string& path, const std::string& text, std::string& why);

}  // namespace netos
