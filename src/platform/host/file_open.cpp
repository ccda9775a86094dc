#include "platform/host/file_open.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform::host::hostfile {
namespace {

std::string_view KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "not a plain file";
}

Opened Refused(int err, std::string reason) { return {-1, err, std::move(reason)}; }

// An open that failed because of what is at the name rather than a right or
// a missing file says what it found there: a FIFO opened for writing without
// a reader (ENXIO), a directory (EISDIR), a link not followed (ELOOP).
Opened Failed(int dirfd, const char* name, AtLink atLink, int err) {
  struct stat st {};
  const bool found = (err == ENXIO || err == EISDIR || err == ELOOP) &&
                     ::fstatat(dirfd, name, &st, atLink == AtLink::kRefuse ? AT_SYMLINK_NOFOLLOW : 0) == 0;
  if (found && S_ISLNK(st.st_mode)) return Refused(EACCES, std::string(kLinkRefused));
  if (found && !S_ISREG(st.st_mode)) return Refused(EACCES, NotRegular(st.st_mode));
  return Refused(err, std::strerror(err));
}

}  // namespace

std::string NotRegular(mode_t mode) { return "not a regular file (" + std::string(KindOf(mode)) + ")"; }

Opened OpenUnlooked(int dirfd, const char* name, int flags, AtLink atLink, mode_t mode) {
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (atLink == AtLink::kRefuse) flags |= O_NOFOLLOW;
  int fd;
  do {
    fd = ::openat(dirfd, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failed(dirfd, name, atLink, errno);
  return {fd, 0, {}};
}

Opened OpenRegular(int dirfd, const char* name, int flags, AtLink atLink, mode_t mode) {
  const Opened opened = OpenUnlooked(dirfd, name, flags, atLink, mode);
  if (opened.fd < 0) return opened;
  const int fd = opened.fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return Refused(err, std::strerror(err));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Refused(EACCES, NotRegular(st.st_mode));
  }
  return {fd, 0, {}};
}

}  // namespace platform::host::hostfile
