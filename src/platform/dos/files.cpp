#include "platform/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/dos/number.h"
#include "platform/dos/process.h"
#include "platform/host/file_open.h"

namespace platform::dos {
namespace {

// Host errno to DOS error number; anything not listed takes the caller's fallback.
struct ErrnoMapping {
  int err;
  int dos;
};
constexpr ErrnoMapping kErrnoTable[] = {
    {ENOENT, kFileNotFound},     {ENOTDIR, kPathNotFound},   {ENAMETOOLONG, kPathNotFound},
    {ELOOP, kPathNotFound},      {EMFILE, kTooManyOpenFiles}, {ENFILE, kTooManyOpenFiles},
    {EACCES, kAccessDenied},     {EPERM, kAccessDenied},      {EROFS, kAccessDenied},
    {EISDIR, kAccessDenied},     {EEXIST, kAccessDenied},     {ETXTBSY, kAccessDenied},
    {EBADF, kFileNotOpen},       {ENOSPC, kDiskWriteError},  {EFBIG, kDiskWriteError},
    {EDQUOT, kDiskWriteError},
};

constexpr std::size_t kRecordBufferSize = RecordFile::kBufferBytes;
constexpr std::size_t kTextBufferSize = 128;
// A file of the door's own is read by nobody while it is written: it goes to
// the disk in writes this large, a listing of thousands of names in one.
constexpr std::size_t kOwnTextBufferSize = 64 << 10;
// A read of this much or more, with nothing buffered, is not buffered.
constexpr std::size_t kDirectRead = 4096;
constexpr std::uint8_t kCtrlZ = 0x1A;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Finds `name` in `dir` (relative to the directory `at`), first as written,
// then ignoring case.
std::string MatchComponent(int at, const std::string& dir, const std::string& name) {
  std::string direct = dir + name;
  struct stat st {};
  if (::fstatat(at, direct.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  const int fd = ::openat(at, dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return name;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return name;
  }
  std::string found = name;
  while (dirent* e = readdir(d)) {
    if (strcasecmp(e->d_name, name.c_str()) == 0) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

// A DOS path taken apart: the host directory its drive or leading separator
// stands for, and the names below it.
struct DosPathParts {
  std::string root;
  std::vector<std::string> parts;
};

DosPathParts Parse(std::string_view dosPath) {
  DosPathParts p;
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    auto mapped = GetEnv(std::string("DOOR_DRIVE_") + drive);
    p.root = mapped && !mapped->empty() ? *mapped : "/";
    if (p.root.back() != '/') p.root += '/';
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    p.root = "/";
  }
  for (std::size_t at = 0; at < rest.size();) {
    std::size_t end = at;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    if (end > at) p.parts.emplace_back(rest.substr(at, end - at));
    at = end + 1;
  }
  return p;
}

// The parts joined below the root, each as `name` gives it for the path so far.
template <typename Name>
std::string Joined(const DosPathParts& p, Name name) {
  std::string path = p.root;
  for (std::size_t i = 0; i < p.parts.size(); ++i) {
    path += name(path, p.parts[i]);
    if (i + 1 < p.parts.size()) path += '/';
  }
  return path.empty() ? "." : path;
}

std::string AsWritten(const DosPathParts& p) {
  return Joined(p, [](const std::string&, const std::string& part) { return part; });
}

std::string Matched(int at, const DosPathParts& p) {
  return Joined(p, [at](const std::string& dir, const std::string& part) {
    return part == "." || part == ".." ? part : MatchComponent(at, dir, part);
  });
}

// A directory opened once, when the visit starts: the files below its DOS
// path are found in it from then on, wherever its host path leads later.
struct PinnedDirectory {
  DosPathParts dos;
  std::string host;  // absolute, as it was found, for messages
  int fd = -1;
};

std::vector<PinnedDirectory>& Pinned() {
  static std::vector<PinnedDirectory> pinned;
  return pinned;
}

// Whether the DOS path `p` starts with the parts of `dir` (DOS names are
// the same in any case).
bool IsBelow(const DosPathParts& p, const DosPathParts& dir, bool orSame) {
  if (p.root != dir.root || p.parts.size() < dir.parts.size() + (orSame ? 0 : 1)) return false;
  for (std::size_t i = 0; i < dir.parts.size(); ++i)
    if (strcasecmp(p.parts[i].c_str(), dir.parts[i].c_str()) != 0) return false;
  return true;
}

// Where the file a DOS path names is looked for: the names below a
// directory, `at` (a pinned directory, or the working directory for a path
// that is below none).
struct Located {
  int at = AT_FDCWD;
  DosPathParts below;
  const PinnedDirectory* pinned = nullptr;

  std::string Written() const { return AsWritten(below); }
  // As written when the name is there so, else as found ignoring case.
  std::string Resolved() const {
    std::string path = Written();
    struct stat st {};
    if (::fstatat(at, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return path;
    return Matched(at, below);
  }
  // The directories found as Resolved finds them, the last name as written.
  std::string ResolvedDirectory() const {
    if (below.parts.size() <= 1) return Written();
    DosPathParts dir = below;
    dir.parts.pop_back();
    const Located up{at, std::move(dir), pinned};
    return up.Resolved() + "/" + below.parts.back();
  }
  // The host path of `name` (one of the above), for people.
  std::string Shown(const std::string& name) const { return pinned ? pinned->host + "/" + name : name; }
};

Located Locate(std::string_view dosPath) {
  DosPathParts p = Parse(dosPath);
  const PinnedDirectory* best = nullptr;
  for (const PinnedDirectory& dir : Pinned())
    if (IsBelow(p, dir.dos, false) && (!best || dir.dos.parts.size() > best->dos.parts.size())) best = &dir;
  if (!best) return {AT_FDCWD, std::move(p), nullptr};
  Located l{best->fd, {}, best};
  l.below.parts.assign(p.parts.begin() + static_cast<std::ptrdiff_t>(best->dos.parts.size()), p.parts.end());
  return l;
}

// A path that is there as written needs no search: one look, not one a
// component, for every file the door opens.
std::string Resolve(std::string_view dosPath) {
  const Located l = Locate(dosPath);
  return l.Shown(l.Resolved());
}

int OpenFlags(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return O_RDONLY;
    case FileAccess::kReadOwn: return O_RDONLY | O_NOFOLLOW;
    case FileAccess::kWrite: return O_WRONLY;
    case FileAccess::kReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

// A file the door writes, or wrote and reads back, is reached through no
// link at its name; one it only reads may be kept elsewhere by the board.
host::hostfile::AtLink AtLinkFor(int flags) {
  const bool follow = (flags & O_ACCMODE) == O_RDONLY && !(flags & O_NOFOLLOW);
  return follow ? host::hostfile::AtLink::kFollow : host::hostfile::AtLink::kRefuse;
}

// Opens the file a DOS path names: only a regular file, without waiting (see
// hostfile::OpenRegular). An existing file is opened as written first and
// searched for only when that fails, which costs a board's 255 statistics
// files no look before each open. A file that may be created is looked for
// first, so that an existing name in another case is the one used, unless
// the file is the door's own (`exact`): nobody else names it, so it is
// created at its name as written, and no directory is listed for it.
host::hostfile::Opened OpenDos(std::string_view dosPath, int flags, bool exact = false) {
  const Located l = Locate(dosPath);
  if (flags & O_CREAT) {
    const std::string name = exact ? l.ResolvedDirectory() : l.Resolved();
    return host::hostfile::OpenRegular(l.at, name.c_str(), flags, AtLinkFor(flags));
  }
  const std::string written = l.Written();
  host::hostfile::Opened opened = host::hostfile::OpenRegular(l.at, written.c_str(), flags, AtLinkFor(flags));
  if (opened.fd >= 0 || (opened.err != ENOENT && opened.err != ENOTDIR)) return opened;
  const std::string matched = Matched(l.at, l.below);
  if (matched == written) return opened;
  return host::hostfile::OpenRegular(l.at, matched.c_str(), flags, AtLinkFor(flags));
}

// The host's reason for the errno of a failed call, then the DOS number.
[[noreturn]] void FailErrno(int fallback, std::string_view dosPath, std::source_location where) {
  const int err = errno;
  FileError(IoErrorFromErrno(err, fallback), dosPath, std::strerror(err), where);
}

// One read(2) into `into`, retried when a signal interrupts it; 0 at the end
// of the file. Each read is a point where a stop signal is looked at, so a
// long scan ends in time.
std::size_t ReadHost(int fd, std::span<std::uint8_t> into, std::string_view dosPath,
                     std::source_location where) {
  ssize_t n;
  do {
    n = ::read(fd, into.data(), into.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) FailErrno(kDiskReadError, dosPath, where);
  CheckStopSignal();
  return static_cast<std::size_t>(n);
}

// Writes all of `data` at `offset`; false with errno set when it cannot.
bool WriteAllAt(int fd, std::span<const std::uint8_t> data, std::int64_t offset) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The descriptor of a directory, for creating and renaming names in it: only
// searched, never read, where the host can open it so.
#ifdef O_PATH
constexpr int kDirectoryOpen = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int kDirectoryOpen = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// Names tried for a replacement before the directory counts as unwritable:
// another process would have to hold every one of them.
constexpr int kReplacementNames = 100;

// A hidden name beside `name` that no board's "KVDOOR.*" matches while it
// exists, and that nobody can guess in advance to put something there.
std::string ReplacementName(const std::string& name) {
  char suffix[9];
  std::snprintf(suffix, sizeof suffix, "%08X", static_cast<unsigned>(::arc4random()));
  return "." + name + "." + suffix;
}

}  // namespace

int IoErrorFromErrno(int err, int fallback) {
  for (const auto& m : kErrnoTable)
    if (m.err == err) return m.dos;
  return fallback;
}

std::string HostPath(std::string_view dosPath) { return Resolve(dosPath); }
std::string HostPathForCreate(std::string_view dosPath) { return Resolve(dosPath); }

void PinDirectory(std::string_view dosDir) {
  if (dosDir.empty()) return;
  DosPathParts dos = Parse(dosDir);
  for (const PinnedDirectory& dir : Pinned())
    if (IsBelow(dos, dir.dos, true) && dir.dos.parts.size() == dos.parts.size()) return;
  // Found as any other name, below a directory already pinned where it is
  // one; links on the way are the sysop's and followed, this once.
  const Located l = Locate(dosDir);
  const std::string name = l.Resolved();
  const int fd = ::openat(l.at, name.c_str(), kDirectoryOpen);
  if (fd < 0) return;
  std::string host = AbsoluteHostPath(dosDir);
  while (host.size() > 1 && host.ends_with('/')) host.pop_back();
  Pinned().push_back({std::move(dos), std::move(host), fd});
}

void UnpinDirectories() {
  for (const PinnedDirectory& dir : Pinned()) ::close(dir.fd);
  Pinned().clear();
}

HostOpen OpenHost(std::string_view dosPath, int flags) {
  host::hostfile::Opened opened = OpenDos(dosPath, flags, true);
  if (opened.fd >= 0) return {opened.fd, kIoOk, {}};
  return {-1, IoErrorFromErrno(opened.err, kAccessDenied), std::move(opened.reason)};
}

RegularLook LookForRegularFile(std::string_view dosPath) {
  const HostOpen look = OpenHost(dosPath, O_RDONLY | O_NOFOLLOW);
  if (look.fd >= 0) {
    ::close(look.fd);
    return {};
  }
  return {look.code, look.reason == host::hostfile::kLinkRefused, look.reason};
}

NameLook LookAtName(std::string_view dosPath) {
  const std::string host = AbsoluteHostPath(dosPath);
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode) && ::stat(host.c_str(), &st) != 0) {
    char to[4096];
    const ssize_t len = ::readlink(host.c_str(), to, sizeof to - 1);
    to[len > 0 ? len : 0] = '\0';
    return {NameLook::Kind::kLinkToNothing, to};
  }
  if (!S_ISREG(st.st_mode)) return {NameLook::Kind::kNotRegular, host::hostfile::NotRegular(st.st_mode)};
  if (::access(host.c_str(), R_OK) != 0) return {NameLook::Kind::kUnreadable, std::strerror(errno)};
  return {NameLook::Kind::kRegular, {}};
}

std::string AbsoluteHostPath(std::string_view dosPath) {
  std::string host = Resolve(dosPath);
  if (host.starts_with('/')) return host;
  char cwd[PATH_MAX];
  if (!::getcwd(cwd, sizeof cwd)) return host;
  std::string base = cwd;
  if (host == ".") return base;
  if (host.starts_with("./")) host.erase(0, 2);
  return base + (base.ends_with('/') ? "" : "/") + host;
}

void FileError(int code, std::string_view dosPath, std::string_view reason, std::source_location where) {
  const std::string host = AbsoluteHostPath(dosPath);
  std::string line = ProgramName() + ": " + host;
  if (host != dosPath) line += " (DOS path " + std::string(dosPath) + ")";
  line += ": ";
  line += reason;
  RunError(code, line, where);
}

PathParts SplitPath(std::string_view path) {
  PathParts p;
  std::size_t cut = path.find_last_of("\\:");
  std::string_view rest = path;
  if (cut != std::string_view::npos) {
    p.dir = std::string(path.substr(0, cut + 1));
    rest = path.substr(cut + 1);
  }
  std::size_t dot = rest.find('.');
  std::string_view name = rest.substr(0, dot);
  p.name = std::string(name.substr(0, 8));
  if (dot != std::string_view::npos) p.ext = std::string(rest.substr(dot, 4));
  return p;
}

bool FileExists(std::string_view dosPath) {
  const Located l = Locate(dosPath);
  struct stat st {};
  return ::fstatat(l.at, l.Resolved().c_str(), &st, 0) == 0 && !S_ISDIR(st.st_mode);
}

int TryDeleteFile(std::string_view dosPath) {
  const Located l = Locate(dosPath);
  if (::unlinkat(l.at, l.Resolved().c_str(), 0) == 0) return kIoOk;
  return IoErrorFromErrno(errno, kAccessDenied);
}

int TryDeleteOwnFile(std::string_view dosPath) {
  const Located l = Locate(dosPath);
  if (::unlinkat(l.at, l.ResolvedDirectory().c_str(), 0) == 0) return kIoOk;
  return IoErrorFromErrno(errno, kAccessDenied);
}

void DeleteOwnFile(std::string_view dosPath, std::source_location where) {
  const Located l = Locate(dosPath);
  if (::unlinkat(l.at, l.ResolvedDirectory().c_str(), 0) != 0) FailErrno(kAccessDenied, dosPath, where);
}

namespace {

// Opens, reads and closes a record file (see TryReadRecordFile): kIoOk, or
// the error and the reason of a file that would not open.
std::pair<int, std::string> ReadRecordOnce(std::string_view dosPath, std::span<std::uint8_t> out,
                                           std::source_location where) {
  const Located l = Locate(dosPath);
  const std::string written = l.Written();
  host::hostfile::Opened opened = host::hostfile::OpenUnlooked(l.at, written.c_str(), O_RDONLY, host::hostfile::AtLink::kFollow);
  if (opened.fd < 0 && (opened.err == ENOENT || opened.err == ENOTDIR)) {
    const std::string matched = Matched(l.at, l.below);
    if (matched != written)
      opened = host::hostfile::OpenUnlooked(l.at, matched.c_str(), O_RDONLY, host::hostfile::AtLink::kFollow);
  }
  if (opened.fd < 0) return {IoErrorFromErrno(opened.err, kAccessDenied), std::move(opened.reason)};
  const int fd = opened.fd;
  ssize_t n;
  do {
    n = ::pread(fd, out.data(), out.size(), 0);
  } while (n < 0 && errno == EINTR);
  const int err = errno;
  if (n != static_cast<ssize_t>(out.size())) {
    // Only now is the file looked at: what is not a regular file is one that
    // does not open, as it would be for RecordFile::TryOpen.
    struct stat st {};
    const bool looked = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (looked && !S_ISREG(st.st_mode)) return {kAccessDenied, host::hostfile::NotRegular(st.st_mode)};
    if (n < 0) FileError(IoErrorFromErrno(err, kDiskReadError), dosPath, std::strerror(err), where);
    FileError(kDiskReadError, dosPath,
              "short record of " + std::to_string(n) + " bytes where " + std::to_string(out.size()) +
                  " were expected",
              where);
  }
  ::close(fd);
  CheckStopSignal();
  return {kIoOk, {}};
}

}  // namespace

int TryReadRecordFile(std::string_view dosPath, std::span<std::uint8_t> out, std::source_location where) {
  return ReadRecordOnce(dosPath, out, where).first;
}

void ReadRecordFile(std::string_view dosPath, std::span<std::uint8_t> out, std::source_location where) {
  const auto [code, reason] = ReadRecordOnce(dosPath, out, where);
  if (code != kIoOk) FileError(code, dosPath, reason, where);
}

// ---- RecordFile ----

RecordFile::RecordFile() = default;
RecordFile::~RecordFile() { Forget(); }

void RecordFile::Forget() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!replacement_.empty()) ::unlinkat(dirFd_, replacement_.c_str(), 0);
  if (dirFd_ >= 0) ::close(dirFd_);
  dirFd_ = -1;
  replacement_.clear();
  replaced_.clear();
  bufPos_ = bufLen_ = 0;
  filePos_ = 0;
}

void RecordFile::Fail(int fallback, std::source_location where) const {
  FailErrno(fallback, dosPath_, where);
}

int RecordFile::TryOpen(std::string_view dosPath, FileAccess access, FileShare) {
  Forget();
  dosPath_ = dosPath;
  host::hostfile::Opened opened = OpenDos(dosPath, OpenFlags(access));
  fd_ = opened.fd;
  openReason_ = std::move(opened.reason);
  if (fd_ < 0) return IoErrorFromErrno(opened.err, kAccessDenied);
  return kIoOk;
}

void RecordFile::Open(std::string_view dosPath, FileAccess access, FileShare share,
                      std::source_location where) {
  if (int err = TryOpen(dosPath, access, share); err != kIoOk) FileError(err, dosPath, openReason_, where);
}

void RecordFile::Create(std::string_view dosPath, std::source_location where) {
  Forget();
  dosPath_ = dosPath;
  host::hostfile::Opened opened = OpenDos(dosPath, O_RDWR | O_CREAT | O_TRUNC);
  fd_ = opened.fd;
  if (fd_ < 0) FileError(IoErrorFromErrno(opened.err, kAccessDenied), dosPath, opened.reason, where);
}

void RecordFile::Replace(std::string_view dosPath, Replacement kind, std::source_location where) {
  Forget();
  dosPath_ = dosPath;
  durable_ = kind == Replacement::kDurable;
  // The name in its directory is what is replaced, whatever is there: a link
  // at the name gives way to the new file, and the file it pointed to is left
  // alone. Creating and renaming relative to the directory's descriptor keeps
  // both in the one directory, however its path changes meanwhile.
  const Located l = Locate(dosPath);
  const std::string target = l.Resolved();
  const std::size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  dirFd_ = ::openat(l.at, dir.c_str(), kDirectoryOpen);
  if (dirFd_ < 0) Fail(kPathNotFound, where);
  struct stat old {};
  const bool there = ::fstatat(dirFd_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  bool oldFile = there && S_ISREG(old.st_mode);
  if (there && S_ISDIR(old.st_mode)) FileError(kAccessDenied, dosPath, host::hostfile::NotRegular(old.st_mode), where);
  // An old file is replaced only where it could have been written over: the
  // rename alone would need no right to it. Another node may remove the old
  // file in between (the shared listing): then the name is a new one.
  if (oldFile && ::faccessat(dirFd_, name.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno != ENOENT) Fail(kAccessDenied, where);
    oldFile = false;
  }
  for (int tries = 1; fd_ < 0; ++tries) {
    std::string temp = ReplacementName(name);
    fd_ = ::openat(dirFd_, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, oldFile ? 0600 : 0666);
    if (fd_ >= 0) {
      replacement_ = std::move(temp);
    } else if (errno != EEXIST || tries == kReplacementNames) {
      Fail(kAccessDenied, where);
    }
  }
  replaced_ = name;
  // The new file gets the old one's permissions (and owner, where that may be
  // given), so that the board can go on reading and writing it; a new name
  // gets the usual mode of a new file.
  if (oldFile) {
    ::fchmod(fd_, old.st_mode & 07777);
    if (::geteuid() == 0 && ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      // Left to the door's own user: the file is still whole and readable.
    }
  }
}

std::span<std::uint8_t> RecordFile::Buffer() {
  if (!buffer_) buffer_ = std::make_unique_for_overwrite<std::uint8_t[]>(kRecordBufferSize);
  return {buffer_.get(), kRecordBufferSize};
}

std::size_t RecordFile::ReadSome(std::span<std::uint8_t> out, std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  std::size_t done = 0;
  while (done < out.size()) {
    if (bufPos_ == bufLen_ && out.size() - done >= kDirectRead) {
      // A large read goes straight into the caller's bytes: a file copied
      // through them needs no read buffer.
      bufPos_ = bufLen_ = 0;
      const std::size_t got = ReadHost(fd_, out.subspan(done), dosPath_, where);
      filePos_ += static_cast<std::int64_t>(got);
      if (got == 0) break;
      done += got;
      continue;
    }
    if (bufPos_ == bufLen_) {
      bufPos_ = 0;
      bufLen_ = ReadHost(fd_, Buffer(), dosPath_, where);
      filePos_ += static_cast<std::int64_t>(bufLen_);
      if (bufLen_ == 0) break;
    }
    std::size_t take = std::min(out.size() - done, bufLen_ - bufPos_);
    std::memcpy(out.data() + done, buffer_.get() + bufPos_, take);
    bufPos_ += take;
    done += take;
  }
  return done;
}

std::span<const std::uint8_t> RecordFile::ReadView(std::size_t n, std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  if (n > kRecordBufferSize) FileError(kDiskReadError, dosPath_, "record larger than the read buffer", where);
  if (bufLen_ - bufPos_ < n) {
    // Keep what is left of the buffer, then fill up behind it.
    const std::span<std::uint8_t> buffer = Buffer();
    std::memmove(buffer.data(), buffer.data() + bufPos_, bufLen_ - bufPos_);
    bufLen_ -= bufPos_;
    bufPos_ = 0;
    while (bufLen_ < n) {
      const std::size_t got = ReadHost(fd_, buffer.subspan(bufLen_), dosPath_, where);
      if (got == 0) break;
      bufLen_ += got;
      filePos_ += static_cast<std::int64_t>(got);
    }
  }
  const std::size_t take = std::min(n, bufLen_ - bufPos_);
  const std::span<const std::uint8_t> view(buffer_.get() + bufPos_, take);
  bufPos_ += take;
  return view;
}

std::span<const std::uint8_t> RecordFile::ReadRecords(std::size_t size, std::source_location where) {
  // A scan reads on to the end of the file: told so, the kernel reads further
  // ahead of it, and a log not yet in memory comes in while the door tests
  // the records it has.
  if (filePos_ == 0 && fd_ >= 0) ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  const std::span<const std::uint8_t> first = ReadView(size, where);
  if (first.size() < size) {
    // Not a whole record: it stays unread, as the end of the file.
    bufPos_ -= first.size();
    return {};
  }
  const std::size_t more = (bufLen_ - bufPos_) / size * size;
  bufPos_ += more;
  return {first.data(), size + more};
}

void RecordFile::Read(std::span<std::uint8_t> out, std::source_location where) {
  const std::size_t got = ReadSome(out, where);
  if (got != out.size()) {
    FileError(kDiskReadError, dosPath_,
              "short record of " + std::to_string(got) + " bytes where " + std::to_string(out.size()) +
                  " were expected",
              where);
  }
}

void RecordFile::Write(std::span<const std::uint8_t> data, std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  if (bufPos_ != bufLen_) {
    // Drop the read-ahead so the write lands where the reader stands.
    std::int64_t here = Position();
    if (::lseek(fd_, here, SEEK_SET) < 0) Fail(kDiskWriteError, where);
    filePos_ = here;
  }
  bufPos_ = bufLen_ = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = ENOSPC;
    if (n <= 0) Fail(kDiskWriteError, where);
    done += static_cast<std::size_t>(n);
  }
  filePos_ += static_cast<std::int64_t>(done);
}

void RecordFile::Seek(std::int64_t position, std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  // A seek inside the buffered data moves in the buffer only.
  std::int64_t bufStart = filePos_ - static_cast<std::int64_t>(bufLen_);
  if (position >= bufStart && position <= filePos_ && bufLen_ > 0) {
    bufPos_ = static_cast<std::size_t>(position - bufStart);
    return;
  }
  if (position < 0) FileError(kDiskReadError, dosPath_, "seek before the start of the file", where);
  if (::lseek(fd_, position, SEEK_SET) < 0) Fail(kDiskReadError, where);
  bufPos_ = bufLen_ = 0;
  filePos_ = position;
}

std::int64_t RecordFile::Position() const {
  return filePos_ - static_cast<std::int64_t>(bufLen_ - bufPos_);
}

std::int64_t RecordFile::Size(std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  struct stat st {};
  if (fstat(fd_, &st) != 0) Fail(kDiskReadError, where);
  return st.st_size;
}

bool RecordFile::Eof(std::source_location where) { return Position() >= Size(where); }

void RecordFile::Close(std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  if (!replacement_.empty() && durable_ && ::fsync(fd_) != 0) Fail(kDiskWriteError, where);
  int rc = ::close(fd_);
  fd_ = -1;
  bufPos_ = bufLen_ = 0;
  if (rc != 0 && errno != EINTR) Fail(kDiskWriteError, where);
  if (replacement_.empty()) return;
  if (::renameat(dirFd_, replacement_.c_str(), dirFd_, replaced_.c_str()) != 0) Fail(kAccessDenied, where);
  replacement_.clear();
  replaced_.clear();
  ::close(dirFd_);
  dirFd_ = -1;
}

// ---- TextFile ----

TextFile::TextFile() = default;
TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

void TextFile::Fail(int fallback, std::source_location where) const { FailErrno(fallback, dosPath_, where); }

int TextFile::OpenWith(std::string_view dosPath, int flags, bool exact) {
  if (fd_ >= 0) ::close(fd_);
  dosPath_ = dosPath;
  host::hostfile::Opened opened = OpenDos(dosPath, flags, exact);
  fd_ = opened.fd;
  openReason_ = std::move(opened.reason);
  writing_ = (flags & O_ACCMODE) != O_RDONLY;
  writeBuffer_ = kTextBufferSize;
  writePos_ = 0;
  atEnd_ = false;
  line_ = 1;
  cutAt_.reset();
  bufPos_ = bufLen_ = 0;
  if (fd_ < 0) return IoErrorFromErrno(opened.err, kAccessDenied);
  return kIoOk;
}

int TextFile::TryReset(std::string_view dosPath) { return OpenWith(dosPath, O_RDONLY); }

void TextFile::Reset(std::string_view dosPath, FileAccess access, std::source_location where) {
  if (int err = OpenWith(dosPath, OpenFlags(access)); err != kIoOk) FileError(err, dosPath, openReason_, where);
}

void TextFile::Rewrite(std::string_view dosPath, std::source_location where) {
  if (int err = OpenWith(dosPath, O_WRONLY | O_CREAT | O_TRUNC); err != kIoOk)
    FileError(err, dosPath, openReason_, where);
}

void TextFile::RewriteOwn(std::string_view dosPath, std::source_location where) {
  if (int err = OpenWith(dosPath, O_WRONLY | O_CREAT | O_TRUNC, true); err != kIoOk)
    FileError(err, dosPath, openReason_, where);
  writeBuffer_ = kOwnTextBufferSize;
}

void TextFile::Append(std::string_view dosPath, std::source_location where) {
  if (int err = OpenWith(dosPath, O_RDWR); err != kIoOk) FileError(err, dosPath, openReason_, where);
  off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) Fail(kDiskReadError, where);
  off_t tailStart = size > 128 ? size - 128 : 0;
  std::uint8_t tail[128];
  ssize_t n = ::pread(fd_, tail, static_cast<std::size_t>(size - tailStart), tailStart);
  if (n < 0) Fail(kDiskReadError, where);
  writePos_ = size;
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] == kCtrlZ) {
      cutAt_ = tailStart + i;
      break;
    }
  }
}

void TextFile::Fill(std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  if (buffer_.size() < 4096) buffer_.resize(4096);
  bufPos_ = 0;
  bufLen_ = ReadHost(fd_, buffer_, dosPath_, where);
  if (bufLen_ == 0) atEnd_ = true;
}

int TextFile::Peek(std::source_location where) {
  if (fd_ < 0 || writing_) FileError(kFileNotOpen, dosPath_, "file not open for reading", where);
  if (atEnd_) return -1;
  if (bufPos_ == bufLen_) Fill(where);
  if (atEnd_) return -1;
  std::uint8_t c = buffer_[bufPos_];
  if (c == kCtrlZ) {
    atEnd_ = true;
    return -1;
  }
  return c;
}

std::string TextFile::Read(std::size_t capacity, std::source_location where) {
  std::string out;
  for (int c = Peek(where); c >= 0 && c != '\r' && c != '\n'; c = Peek(where)) {
    // The rest stays for SkipLine, as a string variable of that size reads.
    if (out.size() == capacity) break;
    // The line's bytes in the buffer, taken at once up to its end, 1Ah or the capacity.
    const std::size_t room = std::min(capacity - out.size(), bufLen_ - bufPos_);
    const std::uint8_t* from = buffer_.data() + bufPos_;
    std::size_t n = 1;
    while (n < room && from[n] != '\r' && from[n] != '\n' && from[n] != kCtrlZ) ++n;
    out.append(reinterpret_cast<const char*>(from), n);
    bufPos_ += n;
  }
  return out;
}

void TextFile::SkipLine(std::source_location where) {
  for (int c = Peek(where); c >= 0; c = Peek(where)) {
    ++bufPos_;
    if (c == '\n') {
      ++line_;
      return;
    }
    if (c == '\r') {
      ++line_;
      if (Peek(where) == '\n') ++bufPos_;
      return;
    }
  }
}

std::string TextFile::ReadLine(std::size_t capacity, std::source_location where) {
  std::string s = Read(capacity, where);
  SkipLine(where);
  return s;
}

std::int32_t TextFile::ReadInteger(std::source_location where) {
  int c = Peek(where);
  while (c >= 0 && c <= ' ') {
    ++bufPos_;
    const int next = Peek(where);
    if (c == '\n' || (c == '\r' && next != '\n')) ++line_;
    c = next;
  }
  const std::string notANumber = "not a number in line " + std::to_string(line_);
  std::string word;
  while (c > ' ') {
    word += static_cast<char>(c);
    ++bufPos_;
    c = Peek(where);
  }
  if (word.empty()) return 0;
  const std::optional<DosNumber> n = ParseDosNumber(word);
  if (!n) FileError(kInvalidNumericFormat, dosPath_, notANumber, where);
  // "$" digits fill all 32 bits: $FFFFFFFF is -1, as the run-time reads a longint.
  if (n->hex) return static_cast<std::int32_t>(static_cast<std::uint32_t>(n->value));
  if (n->value < INT32_MIN || n->value > INT32_MAX) FileError(kInvalidNumericFormat, dosPath_, notANumber, where);
  return static_cast<std::int32_t>(n->value);
}

bool TextFile::Eof(std::source_location where) { return Peek(where) < 0; }

void TextFile::Write(std::string_view text, std::source_location where) {
  if (fd_ < 0 || !writing_) FileError(kFileNotOpen, dosPath_, "file not open for writing", where);
  if (buffer_.size() < writeBuffer_) buffer_.resize(writeBuffer_);
  while (!text.empty()) {
    const std::size_t take = std::min(text.size(), writeBuffer_ - bufLen_);
    std::memcpy(buffer_.data() + bufLen_, text.data(), take);
    bufLen_ += take;
    text.remove_prefix(take);
    if (bufLen_ == writeBuffer_) Flush(where);
  }
}

void TextFile::WriteLine(std::string_view text, std::source_location where) {
  Write(text, where);
  Write("\r\n", where);
}

void TextFile::Flush(std::source_location where) {
  if (fd_ < 0 || !writing_) return;
  const std::span<const std::uint8_t> data(buffer_.data(), bufLen_);
  // A write that fails is taken back to where it began, so that the file
  // holds only whole buffers after what it held before.
  const std::int64_t at = writePos_;
  if (!WriteAllAt(fd_, data, at)) {
    const int err = errno;
    if (::ftruncate(fd_, at) != 0) {
      // The failed part stays; the error reported is the write's.
    }
    errno = err;
    Fail(kDiskWriteError, where);
  }
  writePos_ += static_cast<std::int64_t>(data.size());
  if (cutAt_) {
    // The new bytes are whole behind the end-of-file bytes: now they take
    // their place, and the file ends after them.
    const std::int64_t cut = *cutAt_;
    if (!WriteAllAt(fd_, data, cut) || ::ftruncate(fd_, cut + static_cast<std::int64_t>(data.size())) != 0)
      Fail(kDiskWriteError, where);
    writePos_ = cut + static_cast<std::int64_t>(data.size());
    cutAt_.reset();
  }
  bufLen_ = 0;
}

void TextFile::Close(std::source_location where) {
  if (fd_ < 0) FileError(kFileNotOpen, dosPath_, "file not open", where);
  if (writing_) Flush(where);
  int rc = ::close(fd_);
  fd_ = -1;
  bufPos_ = bufLen_ = 0;
  if (rc != 0 && errno != EINTR) Fail(kDiskWriteError, where);
}

}  // namespace platform::dos
