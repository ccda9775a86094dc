#include "platform/host/log_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/host/file_open.h"

namespace platform::logwrite {
namespace {

constexpr std::string_view kOwnPrefix = "daytally: ";
// A line that long without its end goes out in pieces.
constexpr std::size_t kLongestLine = 4096;

void SyslogStderrLine(std::string_view line) {
  if (line.starts_with(kOwnPrefix)) line.remove_prefix(kOwnPrefix.size());
  if (!line.empty()) ::syslog(LOG_WARNING, "%.*s", static_cast<int>(line.size()), line.data());
}

// The relay process: each line that comes down `from` goes to syslog under
// the door's name and process id, until the door's end of the pipe closes,
// which it does when the door ends, however it ends. It holds nothing of the
// door's (the caller's socket least of all) and lets the stop signals meant
// for the door pass, so that it outlives the door only by its last lines.
[[noreturn]] void RelayLines(int from, pid_t door) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) ::sigaction(signo, &ignore, nullptr);
  ::close_range(3, static_cast<unsigned>(from) - 1, 0);
  ::close_range(static_cast<unsigned>(from) + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  const std::string ident = "daytally[" + std::to_string(door) + "]";
  ::openlog(ident.c_str(), 0, LOG_USER);
  std::string line;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char c : std::string_view(buf, static_cast<std::size_t>(n))) {
      if (c != '\n') line += c;
      if (c == '\n' || line.size() >= kLongestLine) {
        SyslogStderrLine(line);
        line.clear();
      }
    }
  }
  SyslogStderrLine(line);
  ::_exit(0);
}

}  // namespace

std::string AppendLogLine(const std::string& path, std::string_view line) {
  const hostfile::Opened opened =
      hostfile::OpenRegular(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT, hostfile::AtLink::kRefuse, 0644);
  if (opened.fd < 0) return opened.reason;
  const int fd = opened.fd;
  std::string reason;
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    reason = std::strerror(errno);
  } else if (static_cast<std::size_t>(n) < line.size()) {
    reason = "the disk took only part of the line";
    // Our part ends where the file ends now, unless another node has appended since.
    struct stat st {};
    off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end) {
      [[maybe_unused]] int r = ::ftruncate(fd, end - n);
    }
  }
  ::close(fd);
  return reason;
}

void SyslogLine(std::string_view line, bool problem) {
  ::openlog("daytally", LOG_PID, LOG_USER);
  ::syslog(problem ? LOG_WARNING : LOG_INFO, "%.*s", static_cast<int>(line.size()), line.data());
  ::closelog();
}

bool RelayStderrToSyslog() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t door = ::getpid();
  const pid_t relay = ::fork();
  if (relay == 0) RelayLines(ends[0], door);
  ::close(ends[0]);
  bool moved = false;
  if (relay > 0) {
    // The door never waits for its log: a relay that falls behind loses lines.
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    moved = ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
  }
  ::close(ends[1]);
  return moved;
}

std::string LogPathProblem(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return dir + ": " + std::strerror(ENOTDIR);
  if (::lstat(path.c_str(), &st) != 0) {
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return dir + ": " + std::strerror(errno);
    return {};
  }
  if (S_ISLNK(st.st_mode)) return path + ": " + std::string(hostfile::kLinkRefused);
  if (!S_ISREG(st.st_mode)) return path + ": " + hostfile::NotRegular(st.st_mode);
  if (::access(path.c_str(), W_OK) != 0) return path + ": " + std::strerror(errno);
  return {};
}

}  // namespace platform::logwrite
