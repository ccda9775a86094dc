#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/files.h"

namespace platform {
namespace {

int heldFd = -1;

}  // namespace

NodeLockState LockNode(std::string_view dosPath, std::source_location where) {
  NodeLockReset();
  // Read-only is enough for the lock, so a door of another user who may read
  // the file shares it; O_NOFOLLOW makes it a file the door writes.
  const HostOpen opened = OpenHost(dosPath, O_RDONLY | O_CREAT | O_NOFOLLOW);
  if (opened.fd < 0) FileError(opened.code, dosPath, opened.reason, where);
  if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(opened.fd);
    if (err == EWOULDBLOCK) return NodeLockState::kInUse;
    FileError(IoErrorFromErrno(err, kAccessDenied), dosPath, std::strerror(err), where);
  }
  heldFd = opened.fd;
  return NodeLockState::kHeld;
}

void NodeLockReset() {
  if (heldFd >= 0) ::close(heldFd);
  heldFd = -1;
}

}  // namespace platform
