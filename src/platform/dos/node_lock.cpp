#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/files.h"
#include "platform/host/file_open.h"

namespace platform {
namespace {

int heldFd = -1;

}  // namespace

NodeLockState LockNode(std::string_view dosPath) {
  NodeLockReset();
  const std::string host = HostPath(dosPath);
  // Read-only and without waiting: a FIFO put in the file's place neither
  // blocks the open nor takes the lock.
  const hostfile::Opened opened = hostfile::OpenRegular(AT_FDCWD, host.c_str(), O_RDONLY, hostfile::AtLink::kFollow);
  if (opened.fd < 0) return NodeLockState::kUnlocked;
  const int fd = opened.fd;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool inUse = errno == EWOULDBLOCK;
    ::close(fd);
    return inUse ? NodeLockState::kInUse : NodeLockState::kUnlocked;
  }
  heldFd = fd;
  return NodeLockState::kHeld;
}

void NodeLockReset() {
  if (heldFd >= 0) ::close(heldFd);
  heldFd = -1;
}

}  // namespace platform
