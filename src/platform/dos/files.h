#pragma once
// DOS file semantics on the host: DOS paths, record files, text files and the
// run-time error numbers the DOS run-time gives for their failures.
//
// The plain operations end the process with the run-time error report on
// failure, as every file operation of the door does, followed by a line that
// names the file (host path and DOS path) and the host's reason; the Try forms
// return the error number instead, for the few places that test for a file.
//
// Every file opened must be a regular file: a FIFO, a device or a directory
// is refused with error 5 rather than waited for or read for ever, and no
// open waits for what is at the name. A file opened to be written is never
// reached through a symbolic link at its name: that is refused with error 5
// too, and a replacement takes the name itself (see RecordFile::Replace).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// Error numbers as the DOS run-time reports them.
enum IoError : int {
  kIoOk = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,
  kDiskReadError = 100,
  kDiskWriteError = 101,
  kFileNotOpen = 103,
  kInvalidNumericFormat = 106,
  kHeapOverflow = 203,
};

// The nearest DOS error number for a host errno (one table, in files.cpp).
int IoErrorFromErrno(int err, int fallback);

// The host path a DOS path names. "\" and "/" both separate, a doubled separator
// is one, "X:" is the directory in DOOR_DRIVE_X (the root when unset), and each
// component that does not exist as written is matched case-insensitively.
std::string HostPath(std::string_view dosPath);
// The same for a file about to be created: an existing case-insensitive match
// keeps its name, otherwise the last component is used as written.
std::string HostPathForCreate(std::string_view dosPath);

// Opens the host directory `dosDir` names and keeps it for the rest of the
// run: every file below that DOS directory is opened, created, renamed and
// deleted in the directory opened here, by its descriptor, so that a
// directory renamed away and replaced (by a link to another, say) changes
// nothing for the run. Links on its path are followed now, once. A directory
// already kept, or one that cannot be opened, is left as it is: then its
// files are looked for by their paths, and the first open names the reason.
void PinDirectory(std::string_view dosDir);
// Closes the directories kept; tests call it between cases.
void UnpinDirectories();

struct PathParts {
  std::string dir;   // up to and including the last "\" or ":"
  std::string name;  // at most 8 characters
  std::string ext;   // "." and at most 3 more characters
};
PathParts SplitPath(std::string_view path);

// The host path `dosPath` resolves to, made absolute against the working
// directory: what a message shows the sysop.
std::string AbsoluteHostPath(std::string_view dosPath);
// The run-time error report for a failed operation on `dosPath`, with the line
// naming the file and `reason` after it.
[[noreturn]] void FileError(int code, std::string_view dosPath, std::string_view reason,
                            std::source_location where = std::source_location::current());

// The host descriptor of a file of the door's own that `dosPath` names, opened
// as the files below are, with open(2)'s `flags`, for what needs the
// descriptor itself (a lock). Created, it is made at its name as written.
struct HostOpen {
  int fd = -1;
  int code = kIoOk;    // the DOS error number when fd < 0
  std::string reason;  // and the host's reason, in the sysop's terms
};
HostOpen OpenHost(std::string_view dosPath, int flags);

// Whether a regular file is at `dosPath`, for a file another library then
// opens by its path: looked at by an open that neither follows a symbolic
// link at the name nor waits (for a FIFO), and closed again. kIoOk, or the
// DOS error number and the reason; `link` when a link is at the name.
struct RegularLook {
  int code = kIoOk;
  bool link = false;
  std::string reason;
};
RegularLook LookForRegularFile(std::string_view dosPath);

// What is at the name `dosPath`, looked at without opening it, a link at the
// name followed: for a file the door will read, to tell the sysop before a
// run passes over it.
struct NameLook {
  enum class Kind : std::uint8_t { kNothing, kRegular, kLinkToNothing, kNotRegular, kUnreadable };
  Kind kind = Kind::kNothing;
  // kLinkToNothing: what the link names; kNotRegular: the kind of file
  // ("not a regular file (a FIFO)"); kUnreadable: the host's reason.
  std::string detail;
};
NameLook LookAtName(std::string_view dosPath);

// Reads the first out.size() bytes of the file `dosPath` names, a record of
// a fixed size, in one read from its start, and closes it: for files read so
// by the hundred. What would keep TryOpen from opening the file (a FIFO, a
// directory, no such file) is returned as its error, with nothing read; a
// regular file with fewer bytes ends the run with error 100, as Read does.
// The file is looked at only when the read fails or comes short, so a
// device that reads like a file is read as one.
int TryReadRecordFile(std::string_view dosPath, std::span<std::uint8_t> out,
                      std::source_location where = std::source_location::current());
// The same, ending the run with the error and the reason where the file does not open.
void ReadRecordFile(std::string_view dosPath, std::span<std::uint8_t> out,
                    std::source_location where = std::source_location::current());

bool FileExists(std::string_view dosPath);
int TryDeleteFile(std::string_view dosPath);
// The door's own files (named by its node, as it created them) are deleted
// by their names as written: a file whose name differs only in case is
// another program's, and stays.
int TryDeleteOwnFile(std::string_view dosPath);
void DeleteOwnFile(std::string_view dosPath,
                   std::source_location where = std::source_location::current());

// kReadOwn reads back a file the door wrote itself: as written files, it is
// never reached through a link put at its name since.
enum class FileAccess { kRead, kWrite, kReadWrite, kReadOwn };
// How a replacement is put in place: flushed to the disk before the rename,
// so that a crash leaves the old file or the new one whole (a file the board
// keeps), or only renamed, for a file nobody keeps past the run.
enum class Replacement { kDurable, kTransient };
// Sharing modes are accepted for the record of what the door asks; the host
// enforces none (DOS without SHARE loaded behaves the same way).
enum class FileShare { kCompatibility, kDenyNone };

// A binary file read and written in whole records, read through a large buffer.
class RecordFile {
 public:
  // The read buffer: a scan of a large log costs the kernel one call for
  // this much (twice cat's reads), and its records are tested while they
  // are still in the processor's cache: the buffer stays in a 512 KiB
  // second-level cache from the kernel's copy into it to the test of its
  // records (with reads of 512 KiB each test was a miss there).
  static constexpr std::size_t kBufferBytes = 256 << 10;

  RecordFile();
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  int TryOpen(std::string_view dosPath, FileAccess access = FileAccess::kReadWrite,
              FileShare share = FileShare::kCompatibility);
  void Open(std::string_view dosPath, FileAccess access = FileAccess::kReadWrite,
            FileShare share = FileShare::kCompatibility,
            std::source_location where = std::source_location::current());
  // Creates the file, emptying it if it exists.
  void Create(std::string_view dosPath, std::source_location where = std::source_location::current());
  // Writes a new file beside `dosPath`, which Close() renames over its name
  // (flushed to the disk first when durable): until then the old file stays
  // as it was, and a file that cannot be written whole never replaces it.
  // The name is replaced, not what a link there points to.
  void Replace(std::string_view dosPath, Replacement kind = Replacement::kDurable,
               std::source_location where = std::source_location::current());

  // Reads exactly out.size() bytes; fewer is error 100.
  void Read(std::span<std::uint8_t> out, std::source_location where = std::source_location::current());
  // Reads up to out.size() bytes and returns how many came.
  std::size_t ReadSome(std::span<std::uint8_t> out, std::source_location where = std::source_location::current());
  // The next `n` bytes (at most kBufferBytes) seen in the read buffer without a
  // copy, valid until the next call on the file; fewer only at the end of the
  // file. For scanning a large log record by record.
  std::span<const std::uint8_t> ReadView(std::size_t n,
                                         std::source_location where = std::source_location::current());
  // As many whole records of `size` bytes as the read buffer holds after one
  // fill (at least one, unless fewer than `size` bytes are left), seen in the
  // buffer without a copy and valid until the next call on the file. An
  // incomplete last record is left unread. For scanning a large log at the
  // speed the file is read.
  std::span<const std::uint8_t> ReadRecords(std::size_t size,
                                            std::source_location where = std::source_location::current());
  void Write(std::span<const std::uint8_t> data,
             std::source_location where = std::source_location::current());
  void Seek(std::int64_t position, std::source_location where = std::source_location::current());
  std::int64_t Position() const;
  std::int64_t Size(std::source_location where = std::source_location::current());
  bool Eof(std::source_location where = std::source_location::current());
  void Close(std::source_location where = std::source_location::current());
  bool IsOpen() const { return fd_ >= 0; }

 private:
  [[noreturn]] void Fail(int fallback, std::source_location where) const;
  void Forget();
  // The read buffer, made on first use and left unfilled: most files read
  // through it are far smaller than it.
  std::span<std::uint8_t> Buffer();
  int fd_ = -1;
  std::string dosPath_;
  std::string openReason_;   // why the last TryOpen failed
  int dirFd_ = -1;           // the directory of a replacement
  std::string replacement_;  // the new file Replace writes there, until Close renames it
  std::string replaced_;     // the name it is renamed to
  bool durable_ = true;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t bufPos_ = 0;
  std::size_t bufLen_ = 0;
  std::int64_t filePos_ = 0;  // host offset of the end of the buffered data
};

// A text file, as the DOS run-time's Text type: lines end at CR LF, LF or the
// end of the file, and 1Ah ends the text. Writes go through a 128-byte buffer
// (64 KiB for a file of the door's own, made by RewriteOwn).
class TextFile {
 public:
  TextFile();
  ~TextFile();
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;

  int TryReset(std::string_view dosPath);
  // Opens for reading (kRead or kReadOwn).
  void Reset(std::string_view dosPath, FileAccess access = FileAccess::kRead,
             std::source_location where = std::source_location::current());
  void Rewrite(std::string_view dosPath, std::source_location where = std::source_location::current());
  // Rewrite for a file of the door's own, which nobody else names: made at
  // its name as written, without a look for the name in another case.
  void RewriteOwn(std::string_view dosPath, std::source_location where = std::source_location::current());
  // Opens for writing at the end, cutting the file at the first 1Ah among its
  // last 128 bytes. The cut is made once the first new bytes are on the disk,
  // and a write that fails takes back what it wrote: what the file held
  // stays whole.
  void Append(std::string_view dosPath, std::source_location where = std::source_location::current());

  // The rest of the current line, of which at most `capacity` characters are
  // kept; the line end is not consumed (as Read of a string).
  std::string Read(std::size_t capacity = 255, std::source_location where = std::source_location::current());
  // Skips to the start of the next line (as Readln with no variable).
  void SkipLine(std::source_location where = std::source_location::current());
  // Read, then SkipLine.
  std::string ReadLine(std::size_t capacity = 255,
                       std::source_location where = std::source_location::current());
  // Skips bytes of 32 or less, reads a number up to the next such byte; a word
  // that is no valid signed 32-bit number is error 106, the end of the file 0.
  std::int32_t ReadInteger(std::source_location where = std::source_location::current());
  bool Eof(std::source_location where = std::source_location::current());

  void Write(std::string_view text, std::source_location where = std::source_location::current());
  void WriteLine(std::string_view text, std::source_location where = std::source_location::current());
  void Flush(std::source_location where = std::source_location::current());
  void Close(std::source_location where = std::source_location::current());
  bool IsOpen() const { return fd_ >= 0; }

 private:
  int Peek(std::source_location where);  // next byte, or -1 at the end of the text
  void Fill(std::source_location where);
  [[noreturn]] void Fail(int fallback, std::source_location where) const;
  int OpenWith(std::string_view dosPath, int flags, bool exact = false);
  int fd_ = -1;
  std::string dosPath_;
  std::string openReason_;
  int line_ = 1;  // of the next byte read, for the reason of a bad number
  std::int64_t writePos_ = 0;
  // An append's end-of-file bytes: cut off at the first flush.
  std::optional<std::int64_t> cutAt_;
  bool writing_ = false;
  std::size_t writeBuffer_ = 0;  // bytes buffered before a write
  bool atEnd_ = false;
  std::vector<std::uint8_t> buffer_;
  std::size_t bufPos_ = 0;
  std::size_t bufLen_ = 0;
};

}  // namespace platform::dos
