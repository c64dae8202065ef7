// The end of a quorctl run that a test started with popen: what it printed, what it wrote to
// standard error (sent to a file of the test's own) and its exit status.
#pragma once

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace consoleRun {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Reads the console's output to its end, waits for it, and takes (and removes) its error file.
inline Outcome finish(FILE* pipe, const std::string& errFile) {
  Outcome run;
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.out.append(buffer, n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::ifstream err(errFile, std::ios::binary);
  run.err.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  unlink(errFile.c_str());
  return run;
}

}  // namespace consoleRun
