/*
 * Points descriptor 2 at a temporary file so that writes to standard error can be collected. A
 * take reads that file from the start, empties it and copies the text to the saved original
 * descriptor.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/console/terminal.h"

namespace term {

namespace {
std::FILE* g_held = nullptr;
int g_realErr = -1;
}  // namespace

bool isTerminal(Stream stream) {
  int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
  return ::isatty(fd) == 1;
}

bool holdErrors() {
  if (g_held != nullptr) return true;
  // tmpfile opens for reading and writing, so descriptor 2 can later be read back.
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return false;
  std::fflush(stderr);
  int real = ::dup(2);
  if (real < 0 || ::dup2(::fileno(file), 2) < 0) {
    if (real >= 0) ::close(real);
    std::fclose(file);
    return false;
  }
  g_held = file;
  g_realErr = real;
  return true;
}

std::string takeHeldErrors() {
  if (g_held == nullptr) return std::string();
  std::fflush(stderr);
  std::string text;
  char buffer[4096];
  ::lseek(2, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(2, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  if (::ftruncate(2, 0) != 0) return text;
  ::lseek(2, 0, SEEK_SET);
  // A write may be partial: if 4096 of 5000 bytes go out, the next starts at 4096 with 904 left.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(g_realErr, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return text;
}

}  // namespace term
