#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dos/files.h"

namespace platform {
namespace {

int heldFd = -1;

}  // namespace

NodeLockState LockNode(std::string_view dosPath) {
  NodeLockReset();
  const std::string host = HostPath(dosPath);
  // Read-only and without waiting: a FIFO put in the file's place neither
  // blocks the open nor takes the lock.
  const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return NodeLockState::kUnlocked;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NodeLockState::kUnlocked;
  }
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
