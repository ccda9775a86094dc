#include "platform/host/log_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host/file_open.h"

namespace platform::logwrite {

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
