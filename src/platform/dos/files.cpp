#include "platform/dos/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/dos/number.h"
#include "platform/dos/process.h"

namespace platform {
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

constexpr std::size_t kRecordBufferSize = 128 << 10;
constexpr std::size_t kTextBufferSize = 128;
constexpr std::uint8_t kCtrlZ = 0x1A;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Finds `name` in `dir`, first as written, then ignoring case.
std::string MatchComponent(const std::string& dir, const std::string& name) {
  std::string direct = dir + name;
  struct stat st {};
  if (lstat(direct.c_str(), &st) == 0) return name;
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return name;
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

std::string Resolve(std::string_view dosPath) {
  std::string root;
  std::string_view rest = dosPath;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    char drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    auto mapped = GetEnv(std::string("DOOR_DRIVE_") + drive);
    root = mapped && !mapped->empty() ? *mapped : "/";
    if (root.back() != '/') root += '/';
    rest.remove_prefix(2);
  } else if (!rest.empty() && IsSeparator(rest.front())) {
    root = "/";
  }
  std::vector<std::string> parts;
  std::string current;
  for (char c : rest) {
    if (IsSeparator(c)) {
      if (!current.empty()) parts.push_back(std::exchange(current, {}));
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  std::string path = root;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part == "." || part == "..") {
      path += part;
    } else {
      path += MatchComponent(path, part);
    }
    if (i + 1 < parts.size()) path += '/';
  }
  if (path.empty()) path = ".";
  return path;
}

int OpenFlags(FileAccess access) {
  switch (access) {
    case FileAccess::kRead: return O_RDONLY;
    case FileAccess::kWrite: return O_WRONLY;
    case FileAccess::kReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

int OpenHost(const std::string& path, int flags) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      errno = EACCES;
      return -1;
    }
  }
  return fd;
}

[[noreturn]] void FailErrno(int fallback, std::source_location where) {
  RunError(IoErrorFromErrno(errno, fallback), where);
}

// One read(2) into `into`, retried when a signal interrupts it; 0 at the end of the file.
std::size_t ReadHost(int fd, std::span<std::uint8_t> into, std::source_location where) {
  ssize_t n;
  do {
    n = ::read(fd, into.data(), into.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) FailErrno(kDiskReadError, where);
  return static_cast<std::size_t>(n);
}

}  // namespace

int IoErrorFromErrno(int err, int fallback) {
  for (const auto& m : kErrnoTable)
    if (m.err == err) return m.dos;
  return fallback;
}

std::string HostPath(std::string_view dosPath) { return Resolve(dosPath); }
std::string HostPathForCreate(std::string_view dosPath) { return Resolve(dosPath); }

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
  struct stat st {};
  return ::stat(HostPath(dosPath).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int TryDeleteFile(std::string_view dosPath) {
  if (::unlink(HostPath(dosPath).c_str()) == 0) return kIoOk;
  return IoErrorFromErrno(errno, kAccessDenied);
}

void DeleteFile(std::string_view dosPath, std::source_location where) {
  if (int err = TryDeleteFile(dosPath); err != kIoOk) RunError(err, where);
}

int TryRenameFile(std::string_view fromDosPath, std::string_view toDosPath) {
  if (::rename(HostPath(fromDosPath).c_str(), HostPathForCreate(toDosPath).c_str()) == 0) return kIoOk;
  return IoErrorFromErrno(errno, kAccessDenied);
}

// ---- RecordFile ----

RecordFile::RecordFile() = default;
RecordFile::~RecordFile() {
  if (fd_ >= 0) ::close(fd_);
}

int RecordFile::TryOpen(std::string_view dosPath, FileAccess access, FileShare) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenHost(HostPath(dosPath), OpenFlags(access));
  bufPos_ = bufLen_ = 0;
  filePos_ = 0;
  if (fd_ < 0) return IoErrorFromErrno(errno, kAccessDenied);
  return kIoOk;
}

void RecordFile::Open(std::string_view dosPath, FileAccess access, FileShare share,
                      std::source_location where) {
  if (int err = TryOpen(dosPath, access, share); err != kIoOk) RunError(err, where);
}

void RecordFile::Create(std::string_view dosPath, std::source_location where) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenHost(HostPathForCreate(dosPath), O_RDWR | O_CREAT | O_TRUNC);
  bufPos_ = bufLen_ = 0;
  filePos_ = 0;
  if (fd_ < 0) FailErrno(kAccessDenied, where);
}

std::size_t RecordFile::ReadSome(std::span<std::uint8_t> out, std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  std::size_t done = 0;
  while (done < out.size()) {
    if (bufPos_ == bufLen_) {
      if (buffer_.empty()) buffer_.resize(kRecordBufferSize);
      bufPos_ = 0;
      bufLen_ = ReadHost(fd_, buffer_, where);
      filePos_ += static_cast<std::int64_t>(bufLen_);
      if (bufLen_ == 0) break;
    }
    std::size_t take = std::min(out.size() - done, bufLen_ - bufPos_);
    std::memcpy(out.data() + done, buffer_.data() + bufPos_, take);
    bufPos_ += take;
    done += take;
  }
  return done;
}

std::span<const std::uint8_t> RecordFile::ReadView(std::size_t n, std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  if (n > kRecordBufferSize) RunError(kDiskReadError, where);
  if (bufLen_ - bufPos_ < n) {
    // Keep what is left of the buffer, then fill up behind it.
    if (buffer_.empty()) buffer_.resize(kRecordBufferSize);
    std::memmove(buffer_.data(), buffer_.data() + bufPos_, bufLen_ - bufPos_);
    bufLen_ -= bufPos_;
    bufPos_ = 0;
    while (bufLen_ < n) {
      const std::size_t got = ReadHost(fd_, std::span(buffer_).subspan(bufLen_), where);
      if (got == 0) break;
      bufLen_ += got;
      filePos_ += static_cast<std::int64_t>(got);
    }
  }
  const std::size_t take = std::min(n, bufLen_ - bufPos_);
  const std::span<const std::uint8_t> view(buffer_.data() + bufPos_, take);
  bufPos_ += take;
  return view;
}

void RecordFile::Read(std::span<std::uint8_t> out, std::source_location where) {
  if (ReadSome(out, where) != out.size()) RunError(kDiskReadError, where);
}

void RecordFile::Write(std::span<const std::uint8_t> data, std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  if (bufPos_ != bufLen_) {
    // Drop the read-ahead so the write lands where the reader stands.
    std::int64_t here = Position();
    if (::lseek(fd_, here, SEEK_SET) < 0) FailErrno(kDiskWriteError, where);
    filePos_ = here;
  }
  bufPos_ = bufLen_ = 0;
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailErrno(kDiskWriteError, where);
    done += static_cast<std::size_t>(n);
  }
  filePos_ += static_cast<std::int64_t>(done);
}

void RecordFile::Seek(std::int64_t position, std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  // A seek inside the buffered data moves in the buffer only.
  std::int64_t bufStart = filePos_ - static_cast<std::int64_t>(bufLen_);
  if (position >= bufStart && position <= filePos_ && bufLen_ > 0) {
    bufPos_ = static_cast<std::size_t>(position - bufStart);
    return;
  }
  if (position < 0 || ::lseek(fd_, position, SEEK_SET) < 0) {
    errno = position < 0 ? EINVAL : errno;
    FailErrno(kDiskReadError, where);
  }
  bufPos_ = bufLen_ = 0;
  filePos_ = position;
}

std::int64_t RecordFile::Position() const {
  return filePos_ - static_cast<std::int64_t>(bufLen_ - bufPos_);
}

std::int64_t RecordFile::Size(std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  struct stat st {};
  if (fstat(fd_, &st) != 0) FailErrno(kDiskReadError, where);
  return st.st_size;
}

bool RecordFile::Eof(std::source_location where) { return Position() >= Size(where); }

void RecordFile::Close(std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  int rc = ::close(fd_);
  fd_ = -1;
  bufPos_ = bufLen_ = 0;
  if (rc != 0 && errno != EINTR) FailErrno(kDiskWriteError, where);
}

// ---- TextFile ----

TextFile::TextFile() = default;
TextFile::~TextFile() {
  if (fd_ >= 0) ::close(fd_);
}

int TextFile::TryReset(std::string_view dosPath) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenHost(HostPath(dosPath), O_RDONLY);
  writing_ = false;
  atEnd_ = false;
  bufPos_ = bufLen_ = 0;
  if (fd_ < 0) return IoErrorFromErrno(errno, kAccessDenied);
  return kIoOk;
}

void TextFile::Reset(std::string_view dosPath, std::source_location where) {
  if (int err = TryReset(dosPath); err != kIoOk) RunError(err, where);
}

void TextFile::Rewrite(std::string_view dosPath, std::source_location where) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenHost(HostPathForCreate(dosPath), O_WRONLY | O_CREAT | O_TRUNC);
  writing_ = true;
  bufPos_ = bufLen_ = 0;
  if (fd_ < 0) FailErrno(kAccessDenied, where);
}

void TextFile::Append(std::string_view dosPath, std::source_location where) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = OpenHost(HostPath(dosPath), O_RDWR);
  writing_ = true;
  bufPos_ = bufLen_ = 0;
  if (fd_ < 0) FailErrno(kAccessDenied, where);
  off_t size = ::lseek(fd_, 0, SEEK_END);
  if (size < 0) FailErrno(kDiskReadError, where);
  off_t tailStart = size > 128 ? size - 128 : 0;
  std::uint8_t tail[128];
  ssize_t n = ::pread(fd_, tail, static_cast<std::size_t>(size - tailStart), tailStart);
  if (n < 0) FailErrno(kDiskReadError, where);
  off_t end = size;
  for (ssize_t i = 0; i < n; ++i) {
    if (tail[i] == kCtrlZ) {
      end = tailStart + i;
      if (::ftruncate(fd_, end) != 0) FailErrno(kDiskWriteError, where);
      break;
    }
  }
  if (::lseek(fd_, end, SEEK_SET) < 0) FailErrno(kDiskReadError, where);
}

void TextFile::Fill(std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  if (buffer_.size() < 4096) buffer_.resize(4096);
  bufPos_ = 0;
  bufLen_ = ReadHost(fd_, buffer_, where);
  if (bufLen_ == 0) atEnd_ = true;
}

int TextFile::Peek(std::source_location where) {
  if (fd_ < 0 || writing_) RunError(kFileNotOpen, where);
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
    if (out.size() < capacity) {
      out += static_cast<char>(c);
    } else {
      break;  // the rest stays for SkipLine, as a string variable of that size reads
    }
    ++bufPos_;
  }
  return out;
}

void TextFile::SkipLine(std::source_location where) {
  for (int c = Peek(where); c >= 0; c = Peek(where)) {
    ++bufPos_;
    if (c == '\n') return;
    if (c == '\r') {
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
    c = Peek(where);
  }
  std::string word;
  while (c > ' ') {
    word += static_cast<char>(c);
    ++bufPos_;
    c = Peek(where);
  }
  if (word.empty()) return 0;
  const std::optional<DosNumber> n = ParseDosNumber(word);
  if (!n) RunError(kInvalidNumericFormat, where);
  // "$" digits fill all 32 bits: $FFFFFFFF is -1, as the run-time reads a longint.
  if (n->hex) return static_cast<std::int32_t>(static_cast<std::uint32_t>(n->value));
  if (n->value < INT32_MIN || n->value > INT32_MAX) RunError(kInvalidNumericFormat, where);
  return static_cast<std::int32_t>(n->value);
}

bool TextFile::Eof(std::source_location where) { return Peek(where) < 0; }

void TextFile::Write(std::string_view text, std::source_location where) {
  if (fd_ < 0 || !writing_) RunError(kFileNotOpen, where);
  if (buffer_.size() < kTextBufferSize) buffer_.resize(kTextBufferSize);
  for (char c : text) {
    buffer_[bufLen_++] = static_cast<std::uint8_t>(c);
    if (bufLen_ == kTextBufferSize) Flush(where);
  }
}

void TextFile::WriteLine(std::string_view text, std::source_location where) {
  Write(text, where);
  Write("\r\n", where);
}

void TextFile::Flush(std::source_location where) {
  if (fd_ < 0 || !writing_) return;
  std::size_t done = 0;
  while (done < bufLen_) {
    ssize_t n = ::write(fd_, buffer_.data() + done, bufLen_ - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) FailErrno(kDiskWriteError, where);
    done += static_cast<std::size_t>(n);
  }
  bufLen_ = 0;
}

void TextFile::Close(std::source_location where) {
  if (fd_ < 0) RunError(kFileNotOpen, where);
  if (writing_) Flush(where);
  int rc = ::close(fd_);
  fd_ = -1;
  bufPos_ = bufLen_ = 0;
  if (rc != 0 && errno != EINTR) FailErrno(kDiskWriteError, where);
}

}  // namespace platform
