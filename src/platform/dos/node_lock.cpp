#include "platform/dos/node_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <fstream>
#include <sstream>

#include "platform/dos/files.h"
#include "platform/host/host_wait.h"

namespace platform::dos {
namespace {

int heldFd = -1;
std::string heldPath;  // the DOS path of the name the lock is kept at

// A lock file made by the door is for the board's own users: its owner and
// group may hold the node, nobody else may even open it to try.
constexpr mode_t kLockFileMode = 0660;
// A name replaced between the open and the lock is opened again; a board
// that replaces it faster than that has no lock to give.
constexpr int kMostOpens = 8;

// Looked up as every file of the door is, in the pinned data directory, and
// never through a link at the name.
bool StillAtName(int fd, std::string_view dosPath) {
  const HostOpen named = OpenHost(dosPath, O_RDONLY | O_NOFOLLOW);
  if (named.fd < 0) return false;
  struct stat held {}, now {};
  const bool same = ::fstat(fd, &held) == 0 && ::fstat(named.fd, &now) == 0 && held.st_dev == now.st_dev &&
                    held.st_ino == now.st_ino;
  ::close(named.fd);
  return same;
}

// Names leaving the lock's directory (removed, renamed away) and names
// arriving by a rename over them (a file moved in from elsewhere replaces
// the lock file with no event of its own) wake the holder's waits, so that
// it takes the name again at once.
int watchFd = -1;
// A name may have left between the lock and the watch's start: the first
// wait looks at it whatever the watch says.
bool lookBeforeWatched = true;

void WatchLockDirectory(std::string_view dosPath) {
  const std::string host = AbsoluteHostPath(dosPath);
  const std::size_t slash = host.find_last_of('/');
  watchFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watchFd < 0) return;
  const std::string dir = slash == 0 ? "/" : host.substr(0, slash);
  if (::inotify_add_watch(watchFd, dir.c_str(), IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR) < 0) {
    ::close(watchFd);
    watchFd = -1;
    return;
  }
  host::AddWaitDescriptor(watchFd, nullptr);
  lookBeforeWatched = true;
}

void TakeWatchEvents() {
  if (watchFd < 0) return;
  alignas(inotify_event) char events[4096];
  while (::read(watchFd, events, sizeof events) > 0) {
  }
}

// The lock file opened as the door opens it: for writing, made if missing,
// never through a link; the mode the board's users share. -1 when it cannot be.
int OpenLockFile(std::string_view dosPath, HostOpen& opened) {
  opened = OpenHost(dosPath, O_RDWR | O_CREAT | O_NOFOLLOW);
  if (opened.fd < 0) return -1;
  struct stat st {};
  if (::fstat(opened.fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 07777) != kLockFileMode)
    ::fchmod(opened.fd, kLockFileMode);
  return opened.fd;
}

// Before each wait of the visit: a lock file removed or renamed away leaves
// the name free for a second door, so the holder takes the name again (the
// file now there, made anew if none is). The old file is let go once the new
// one is held; a door that took the name first keeps it.
void KeepLockAtName(void*) {
  if (heldFd < 0) return;
  // The watch reports every name that leaves the directory or is renamed
  // over, and a wait that saw none of them leaves the name as it was: no
  // look at it then. Without a watch the name is looked at before every wait.
  const bool reported = host::TakeInputSeen(watchFd);
  if (watchFd >= 0 && !reported && !std::exchange(lookBeforeWatched, false)) return;
  TakeWatchEvents();
  if (StillAtName(heldFd, heldPath)) return;
  HostOpen opened;
  const int fd = OpenLockFile(heldPath, opened);
  if (fd < 0) return;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !StillAtName(fd, heldPath)) {
    ::close(fd);
    return;
  }
  ::close(heldFd);
  heldFd = fd;
}

// The process that holds a flock(2) or open file lock on the file with
// device and inode `id` ("08:01:1234"), from the kernel's table; 0 for none.
pid_t LockHolder(const std::string& id) {
  // "1: FLOCK  ADVISORY  WRITE 4321 08:01:1234 0 EOF"; a waiter's line has "->" after the number.
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    std::istringstream fields(line);
    std::string number, kind, mode, access, pid, file;
    if (!(fields >> number >> kind >> mode >> access >> pid >> file)) continue;
    // The lock a door holds belongs to its open file: flock(2)'s, or an open file's fcntl lock.
    if ((kind == "FLOCK" || kind == "OFDLCK") && file == id) return static_cast<pid_t>(std::atol(pid.c_str()));
  }
  return 0;
}

std::string LockId(const struct stat& st) {
  char id[64];
  std::snprintf(id, sizeof id, "%02x:%02x:%llu", ::major(st.st_dev), ::minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return id;
}

}  // namespace

NodeLockState LockNode(std::string_view dosPath, std::source_location where) {
  NodeLockReset();
  for (int attempt = 0; attempt < kMostOpens; ++attempt) {
    // Open for writing: an exclusive lock then needs the write right (on NFS,
    // where flock is emulated by fcntl locks, it cannot be had without it),
    // so an account that may only read the file cannot hold the node.
    // O_NOFOLLOW makes it a file the door writes.
    HostOpen opened;
    if (OpenLockFile(dosPath, opened) < 0) FileError(opened.code, dosPath, opened.reason, where);
    if (::flock(opened.fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(opened.fd);
      if (err == EWOULDBLOCK) return NodeLockState::kInUse;
      FileError(IoErrorFromErrno(err, kAccessDenied), dosPath, std::strerror(err), where);
    }
    // Locked: the lock counts only while the file is the one at the name.
    if (StillAtName(opened.fd, dosPath)) {
      heldFd = opened.fd;
      heldPath = dosPath;
      host::AddBeforeWait(&KeepLockAtName, &heldFd);
      WatchLockDirectory(dosPath);
      return NodeLockState::kHeld;
    }
    ::close(opened.fd);
  }
  return NodeLockState::kInUse;
}

bool NodeHeldNow(std::string_view dosPath) { return NodeHolderNow(dosPath) != 0; }

pid_t NodeHolderNow(std::string_view dosPath) {
  struct stat st {};
  if (::stat(HostPath(dosPath).c_str(), &st) != 0) return 0;
  return LockHolder(LockId(st));
}

std::string HolderText(pid_t pid) {
  if (pid <= 0) return {};
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  return " (process " + std::to_string(pid) + (name.empty() ? "" : ", " + name) + ")";
}

void NodeLockReset() {
  host::RemoveBeforeWait(&heldFd);
  if (watchFd >= 0) {
    host::RemoveWaitDescriptor(watchFd);
    ::close(watchFd);
  }
  watchFd = -1;
  if (heldFd >= 0) ::close(heldFd);
  heldFd = -1;
}

}  // namespace platform::dos
