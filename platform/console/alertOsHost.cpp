// The monitor's system calls on Linux: POSIX spawn with pipes, the syslog socket, stat.
#include "platform/console/alertOs.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace alertos {

namespace {

constexpr size_t kOutputKept = 1024;

std::string environmentOr(const char* name, const std::string& otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? std::string(value) : otherwise;
}

long long millisecondsNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void closeBoth(int pipe[2]) {
  if (pipe[0] >= 0) close(pipe[0]);
  if (pipe[1] >= 0) close(pipe[1]);
  pipe[0] = pipe[1] = -1;
}

// The environment of the program: ours with the extra variables replacing any of the same name.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> list;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& v : extra) replaced = replaced || entry.compare(0, v.first.size() + 1, v.first + "=") == 0;
    if (!replaced) list.push_back(entry);
  }
  for (const auto& v : extra) list.push_back(v.first + "=" + v.second);
  return list;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& t : texts) list.push_back(&t[0]);
  list.push_back(nullptr);
  return list;
}

int statusOf(int waited) {
  if (WIFEXITED(waited)) return WEXITSTATUS(waited);
  if (WIFSIGNALED(waited)) return 128 + WTERMSIG(waited);
  return -1;
}

}  // namespace

std::string defaultConfigPath() { return "/etc/quor/monitor.toml"; }

std::string defaultHistoryPath() {
  std::string home = environmentOr("HOME", "/tmp");
  return environmentOr("XDG_STATE_HOME", home + "/.local/state") + "/quor/history.db";
}

bool ownerOnly(const std::string& path, std::string& why) {
  struct stat s {};
  if (stat(path.c_str(), &s) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if ((s.st_mode & 077) == 0) return true;
  char mode[8];
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(s.st_mode & 07777));
  why = std::string("the file's mode is ") + mode + ", not 0600";
  return false;
}

std::string ownerOnlyRemedy(const std::string& path) { return "chmod 600 " + path; }

bool makeParentFolder(const std::string& path, std::string& why) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    std::string folder = path.substr(0, slash);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      why = folder + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

ProgramOutcome runProgram(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& extra,
                          const std::string& input, uint32_t timeoutMs) {
  ProgramOutcome outcome;
  if (argv.empty()) {
    outcome.error = "no command";
    return outcome;
  }
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    outcome.error = std::strerror(errno);
    closeBoth(in);
    closeBoth(out);
    return outcome;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so that a timeout ends whatever the program started too; and the default
  // signal dispositions, whatever the monitor set for itself.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, static_cast<short>(POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
  std::vector<std::string> args(argv), env = environmentWith(extra);
  std::vector<char*> argp = pointers(args), envp = pointers(env);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  close(out[1]);
  in[0] = out[1] = -1;
  if (spawned != 0) {
    outcome.error = argv[0] + ": " + std::strerror(spawned);
    closeBoth(in);
    closeBoth(out);
    return outcome;
  }
  outcome.started = true;
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  if (input.empty()) closeBoth(in);
  long long deadline = millisecondsNow() + timeoutMs;
  bool outputOpen = true;
  int waited = 0;
  bool ended = false;
  while (!ended) {
    pollfd fds[2];
    nfds_t count = 0;
    if (outputOpen) fds[count++] = {out[0], POLLIN, 0};
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    long long left = deadline - millisecondsNow();
    if (left <= 0) {
      kill(-pid, SIGKILL);
      outcome.timedOut = true;
      break;
    }
    // Without pipes left to watch, the wait for its end polls every 10 ms.
    long long wait = left < 100 ? left : 100;
    if (count == 0 && wait > 10) wait = 10;
    poll(fds, count, static_cast<int>(wait));
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].fd == out[0] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        char buffer[512];
        ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got > 0 && outcome.output.size() < kOutputKept)
          outcome.output.append(buffer, std::min(static_cast<size_t>(got), kOutputKept - outcome.output.size()));
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) outputOpen = false;
      }
      if (fds[i].fd == in[1] && (fds[i].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
        ssize_t put = write(in[1], input.data() + written, input.size() - written);
        if (put > 0) written += static_cast<size_t>(put);
        if ((put < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) closeBoth(in);
      }
    }
    if (!outputOpen) {
      pid_t done = waitpid(pid, &waited, WNOHANG);
      ended = done == pid;
    }
  }
  closeBoth(in);
  closeBoth(out);
  if (outcome.timedOut) {
    waitpid(pid, &waited, 0);
    outcome.exitStatus = statusOf(waited);
  } else {
    outcome.exitStatus = statusOf(waited);
  }
  return outcome;
}

bool sendToSystemLog(const std::string& socketPath, int priority, const std::string& ident, const std::string& text,
                     std::string& why) {
  std::string path = socketPath.empty() ? "/dev/log" : socketPath;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    why = "the socket's path is too long";
    return false;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    why = std::strerror(errno);
    return false;
  }
  // The local form syslog(3) sends: "<PRI>Mmm dd hh:mm:ss ident[pid]: text".
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &local);
  std::string record = "<" + std::to_string(priority) + ">" + stamp + " " + ident + "[" + std::to_string(getpid()) + "]: " + text;
  ssize_t sent = sendto(s, record.data(), record.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  if (sent < 0) why = path + ": " + std::strerror(errno);
  close(s);
  return sent >= 0;
}

std::tm localCalendar(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  localtime_r(&t, &out);
  return out;
}

std::tm utcCalendar(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string userName() {
  passwd entry{};
  passwd* found = nullptr;
  char buffer[1024];
  if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr) return found->pw_name;
  return "uid " + std::to_string(getuid());
}

unsigned long processId() { return static_cast<unsigned long>(getpid()); }

}  // namespace alertos
