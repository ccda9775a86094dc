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

// A lock file made by the door is for the board's own users: its owner and
// group may hold the node, nobody else may even open it to try.
constexpr mode_t kLockFileMode = 0660;
// A name replaced between the open and the lock is opened again; a board
// that replaces it faster than that has no lock to give.
constexpr int kMostOpens = 8;

bool StillAtName(int fd, std::string_view dosPath) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::stat(HostPath(dosPath).c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

}  // namespace

NodeLockState LockNode(std::string_view dosPath, std::source_location where) {
  NodeLockReset();
  for (int attempt = 0; attempt < kMostOpens; ++attempt) {
    // Open for writing: an exclusive lock then needs the write right (on NFS,
    // where flock is emulated by fcntl locks, it cannot be had without it),
    // so an account that may only read the file cannot hold the node.
    // O_NOFOLLOW makes it a file the door writes.
    const HostOpen opened = OpenHost(dosPath, O_RDWR | O_CREAT | O_NOFOLLOW);
    if (opened.fd < 0) FileError(opened.code, dosPath, opened.reason, where);
    struct stat st {};
    if (::fstat(opened.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kLockFileMode)
      ::fchmod(opened.fd, kLockFileMode);
    if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(opened.fd);
      if (err == EWOULDBLOCK) return NodeLockState::kInUse;
      FileError(IoErrorFromErrno(err, kAccessDenied), dosPath, std::strerror(err), where);
    }
    // Locked: the lock counts only while the file is the one at the name.
    if (StillAtName(opened.fd, dosPath)) {
      heldFd = opened.fd;
      return NodeLockState::kHeld;
    }
    ::close(opened.fd);
  }
  return NodeLockState::kInUse;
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
