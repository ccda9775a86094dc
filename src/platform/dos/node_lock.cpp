#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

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

bool NodeHeldNow(std::string_view dosPath) {
  struct stat st {};
  if (::stat(HostPath(dosPath).c_str(), &st) != 0) return false;
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  // "1: FLOCK  ADVISORY  WRITE 4321 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
    // The lock a door holds belongs to its open file: flock(2)'s, or an open file's fcntl lock.
    if ((kind == "FLOCK" || kind == "OFDLCK") && file == id) return true;
  }
  return false;
}

void NodeLockReset() {
  if (heldFd >= 0) ::close(heldFd);
  heldFd = -1;
}

}  // namespace platform
