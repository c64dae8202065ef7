#include <io.h>

#include "platform/console/terminal.h"

namespace term {

bool isTerminal(Stream stream) {
  int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
  return ::_isatty(fd) != 0;
}

}  // namespace term
