// What the console asks of its terminal, and nothing the library uses: whether a standard stream
// is a terminal (prompts, spinners and progress bars only go to people).
#pragma once

namespace term {

enum class Stream { In, Out, Err };

bool isTerminal(Stream stream);

}  // namespace term
