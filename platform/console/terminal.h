// What the console asks of its terminal, and nothing the library uses: whether a standard stream
// is a terminal (prompts, spinners and progress bars only go to people), and standard error held
// for a JSON document.
#pragma once

#include <string>

namespace term {

enum class Stream { In, Out, Err };

bool isTerminal(Stream stream);

// From here on, standard error goes to a file of the console's own, so that what the library and
// the simulator say there can also be carried in a JSON document. False when it cannot be held.
bool holdErrors();
// What was written to standard error since the last call; it is also passed on to the real
// standard error. Empty when nothing is held.
std::string takeHeldErrors();

}  // namespace term
