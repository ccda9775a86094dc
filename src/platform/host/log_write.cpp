#include "platform/host/log_write.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/host/file_open.h"

namespace platform::host::logwrite {
namespace {

constexpr std::string_view kOwnPrefix = "daytally: ";
// A line that long without its end goes out in pieces.
constexpr std::size_t kLongestLine = 4096;

// A socket connected to the system log at `path`, as a datagram socket or,
// where the log takes streams, a stream one (`stream` says which); -1 with
// errno set when nothing listens there.
int ConnectSystemLog(const std::string& path, bool& stream) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  for (int type : {SOCK_DGRAM, SOCK_STREAM}) {
    const int fd = ::socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      stream = type == SOCK_STREAM;
      return fd;
    }
    const int error = errno;
    ::close(fd);
    errno = error;
    if (error != EPROTOTYPE) return -1;
  }
  return -1;
}

// The relay's way to the system log: datagrams on its socket as syslog(3)
// sends them, "<PRI>Mmm dd hh:mm:ss ident: text"; a log that is a stream
// socket takes each message ended by a NUL. A log daemon that restarted is
// found again at the next line.
class SystemLog {
 public:
  SystemLog(std::string path, std::string ident) : path_(std::move(path)), ident_(std::move(ident)) {}
  void Send(std::string_view line) {
    if (line.starts_with(kOwnPrefix)) line.remove_prefix(kOwnPrefix.size());
    if (line.empty()) return;
    // The stamp is a time of day people read in the log.
    const time_t now = ::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    char stamp[32];
    const std::size_t stampSize = std::strftime(stamp, sizeof stamp, "%b %e %H:%M:%S", &tm);
    std::string message = "<" + std::to_string(LOG_USER | LOG_WARNING) + ">" + std::string(stamp, stampSize) + " " +
                          ident_ + ": " + std::string(line);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (fd_ < 0 && !Connect()) return;
      if (stream_) message.push_back('\0');
      if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) return;
      if (stream_) message.pop_back();
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  bool Connect() {
    fd_ = ConnectSystemLog(path_, stream_);
    return fd_ >= 0;
  }

  std::string path_;
  std::string ident_;
  int fd_ = -1;
  bool stream_ = false;
};

// The relay process: each line that comes down `from` goes to the system log
// under the door's name and process id, until the door's end of the pipe
// closes, which it does when the door ends, however it ends. It holds nothing
// of the door's (the caller's socket least of all) and lets the stop signals
// meant for the door pass, so that it outlives the door only by its last lines.
[[noreturn]] void RelayLines(int from, pid_t door, const std::string& socketPath) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::sigaction(signo, &ignore, nullptr);
  ::close_range(3, static_cast<unsigned>(from) - 1, 0);
  ::close_range(static_cast<unsigned>(from) + 1, ~0U, 0);
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);
  SystemLog log(socketPath, "daytally[" + std::to_string(door) + "]");
  std::string line;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char c : std::string_view(buf, static_cast<std::size_t>(n))) {
      if (c != '\n') line += c;
      if (c == '\n' || line.size() >= kLongestLine) {
        log.Send(line);
        line.clear();
      }
    }
  }
  log.Send(line);
  ::_exit(0);
}

}  // namespace

namespace {

// Where a path's last name starts, and the directory before it.
std::pair<std::string, std::string> DirectoryAndName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace

// Only searched, never read: the directory is a place to open names in.
#ifdef O_PATH
constexpr int kLogDirectoryOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kLogDirectoryOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

LogFile::LogFile(const std::string& path) {
  auto [dir, name] = DirectoryAndName(path);
  name_ = std::move(name);
  dir_ = ::open(dir.c_str(), kLogDirectoryOpen);
  if (dir_ < 0) reason_ = dir + ": " + std::strerror(errno);
}

LogFile::~LogFile() {
  if (dir_ >= 0) ::close(dir_);
}

LogFile::LogFile(LogFile&& other) noexcept { *this = std::move(other); }

LogFile& LogFile::operator=(LogFile&& other) noexcept {
  if (this == &other) return *this;
  if (dir_ >= 0) ::close(dir_);
  dir_ = std::exchange(other.dir_, -1);
  name_ = std::move(other.name_);
  reason_ = std::move(other.reason_);
  return *this;
}

std::string LogFile::Append(std::string_view line) const {
  if (dir_ < 0) return reason_.empty() ? std::string("no log file") : reason_;
  const hostfile::Opened opened =
      hostfile::OpenRegular(dir_, name_.c_str(), O_WRONLY | O_APPEND | O_CREAT, hostfile::AtLink::kRefuse, 0644);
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

bool RelayStderrToSyslog(const std::string& socketPath) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return false;
  const pid_t door = ::getpid();
  const pid_t relay = ::fork();
  if (relay == 0) RelayLines(ends[0], door, socketPath);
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

std::string SystemLogProblem(const std::string& socketPath) {
  bool stream = false;
  const int fd = ConnectSystemLog(socketPath, stream);
  if (fd < 0) return socketPath + ": " + std::strerror(errno);
  ::close(fd);
  return {};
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

}  // namespace platform::host::logwrite
