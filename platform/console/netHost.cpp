#include <fcntl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/console/net.h"

namespace netos {

bool randomBytes(uint8_t* out, size_t count) {
  while (count > 0) {
    ssize_t got = ::getrandom(out, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

// SO_REUSEADDR on Linux lets a listener bind over connections in TIME_WAIT but still refuses a
// second listener; SO_REUSEPORT, which would let one share the port, is never set.
void exclusiveAddress(uintptr_t socket) {
  int yes = 1;
  ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

void endSending(uintptr_t socket) { ::shutdown(static_cast<int>(socket), SHUT_WR); }

namespace {

bool writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return ::fsync(fd) == 0;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool writePrivateFile(const std::string& path, const std::string& text, std::string& why) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return why = std::strerror(errno), false;
    // O_EXCL: a file (or link) that appears meanwhile is not opened but refused.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return why = std::strerror(errno), false;
    bool ok = writeAll(fd, text);
    if (::close(fd) != 0 || !ok) {
      why = "the file could not be written";
      ::unlink(path.c_str());
      return false;
    }
    return true;
  }
  if (!S_ISREG(st.st_mode)) return why = "it is not a regular file", false;
  if (st.st_uid != ::geteuid()) return why = "it belongs to another user", false;
  // Never written in place: another user may hold it open, or a link to it. A new file beside it,
  // made owner-only and exclusive by mkstemp, takes its name at once.
  std::string fresh = folderOf(path) + "/.quor-token-XXXXXX";
  std::vector<char> name(fresh.begin(), fresh.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return why = std::string("no new file beside it: ") + std::strerror(errno), false;
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, text);
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(name.data(), path.c_str()) != 0) {
    why = std::strerror(errno);
    ::unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace netos
