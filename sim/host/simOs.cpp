// The simulator's calls to the operating system, POSIX form (the build picks this folder's or
// win32/'s): the state file's lock file, whole-file read and replacement by a flushed temporary
// file renamed over the old one, and what a failed request leaves for its caller.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sim/simOs.h"
#include "sim/stateFile.h"

namespace sim {
namespace {

std::string lastError() { return std::strerror(errno); }

std::string failed(const std::string& what, const std::string& path) { return what + " '" + path + "': " + lastError(); }

}  // namespace

// A host caller reads nothing beyond the failed call's result.
void markRequestFailed() {}

bool StateFileLock::acquire(const std::string& statePath, std::string& error) {
  release();
  std::string path = statePath + ".lock";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return error = failed("cannot open the lock file", path), false;
  // flock belongs to the open file, so two models in one process exclude each other too.
  int r;
  while ((r = flock(fd, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (r != 0) {
    error = failed("cannot lock", path);
    close(fd);
    return false;
  }
  m_handle = fd;
  return true;
}

void StateFileLock::release() {
  if (m_handle == -1) return;
  close(static_cast<int>(m_handle));  // drops the lock
  m_handle = -1;
}

bool readStateFile(const std::string& path, std::string& text, bool& exists, std::string& error) {
  text.clear();
  exists = false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    return error = failed("cannot open", path), false;
  }
  exists = true;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = failed("cannot read", path);
      close(fd);
      return false;
    }
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

bool replaceStateFile(const std::string& path, const std::string& text, StopPoint stop, std::string& error) {
  std::string temp = path + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return error = failed("cannot create", temp), false;
  auto stopHere = [&](StopPoint point) {
    if (stop != point) return false;
    if (fd >= 0) close(fd);  // as the system closes a killed process's files
    error = "stopped";
    return true;
  };
  if (stopHere(StopPoint::Created)) return false;
  size_t done = 0;
  while (done < text.size()) {
    size_t chunk = text.size() - done;
    if (stop == StopPoint::HalfWritten && done < text.size() / 2) chunk = text.size() / 2 - done;
    ssize_t n = write(fd, text.data() + done, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = failed("cannot write", temp);
      close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
    if (done == text.size() / 2 && stopHere(StopPoint::HalfWritten)) return false;
  }
  if (stopHere(StopPoint::Written)) return false;
  if (fsync(fd) != 0) {
    error = failed("cannot flush", temp);
    close(fd);
    return false;
  }
  if (stopHere(StopPoint::Flushed)) return false;
  close(fd);
  fd = -1;
  if (rename(temp.c_str(), path.c_str()) != 0) return error = failed("cannot rename the new state over", path), false;
  // The rename itself lasts once the folder is on the disk.
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return !stopHere(StopPoint::Renamed);
}

}  // namespace sim
