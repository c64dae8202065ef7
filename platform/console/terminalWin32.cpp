/*
 * Tells consoles from other devices, and diverts descriptor 2 into a temporary file. holdErrors
 * must succeed before takeHeldErrors has anything to return; they share the file pointer, which
 * marks that errors are held, and the duplicate descriptor, which leads back to the real stream.
 */
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <cstdio>

#include "platform/console/terminal.h"

namespace term {

namespace {
std::FILE* g_held = nullptr;
int g_realErr = -1;
}  // namespace

bool isTerminal(Stream stream) {
  int fd = stream == Stream::In ? 0 : stream == Stream::Out ? 1 : 2;
  // _isatty is true for any character device, the NUL device too: only a console asks people.
  if (::_isatty(fd) == 0) return false;
  DWORD mode = 0;
  return GetConsoleMode(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)), &mode) != 0;
}

bool holdErrors() {
  if (g_held != nullptr) return true;
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return false;
  // Text already buffered belongs to the real stream, so it must leave before descriptor 2
  // changes.
  std::fflush(stderr);
  int real = ::_dup(2);
  if (real < 0 || ::_dup2(::_fileno(file), 2) < 0) {
    if (real >= 0) ::_close(real);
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
  ::_lseek(2, 0, SEEK_SET);
  for (int n; (n = ::_read(2, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  // Emptying the file keeps the next call from returning this text again.
  if (::_chsize(2, 0) != 0) return text;
  ::_lseek(2, 0, SEEK_SET);
  for (size_t done = 0; done < text.size();) {
    int n = ::_write(g_realErr, text.data() + done, static_cast<unsigned>(text.size() - done));
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return text;
}

}  // namespace term
