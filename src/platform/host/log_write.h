#pragma once
// Where the door's run log goes on the host: a file many nodes append to at
// once, or the system log.

#include <string>
#include <string_view>

namespace platform::host::logwrite {

// A log file found by its name in a directory opened once, when the door
// starts: whatever is put at the directory's path later (a link to another
// directory, say) takes none of its lines.
class LogFile {
 public:
  LogFile() = default;
  // Opens the directory of the file at `path` (relative to the working
  // directory); Opened() is false when it cannot.
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  LogFile(LogFile&& other) noexcept;
  LogFile& operator=(LogFile&& other) noexcept;

  bool Opened() const { return dir_ >= 0; }
  // Appends `line` (which ends in a newline) to the file with one write on a
  // descriptor opened for appending, so lines of nodes ending at the same
  // moment never interleave; a link at the file's name is refused. A write
  // the disk cuts short is taken back when nothing was appended after it.
  // Returns the host's reason on failure, empty on success.
  std::string Append(std::string_view line) const;

 private:
  int dir_ = -1;
  std::string name_;
  std::string reason_;  // why the directory did not open
};

// Sends `line` to syslog(3) as daytally, facility user; `problem` chooses the
// warning priority over info.
void SyslogLine(std::string_view line, bool problem);

// The system log's socket, the one syslog(3) writes to.
inline constexpr const char* kSystemLogSocket = "/dev/log";

// Points stderr at a relay process that sends each line written there to the
// system log listening on `socketPath` as daytally[pid], facility user,
// priority warning, without the door's "daytally: " before it, as syslog(3)
// sends a line. The relay ends when the door's end of its pipe closes. False,
// with stderr as it was, when no relay could be started.
bool RelayStderrToSyslog(const std::string& socketPath = kSystemLogSocket);

// The host's reason nothing would take lines sent to the system log
// listening on `socketPath` ("/dev/log: No such file or directory"), or
// empty when a log takes them there.
std::string SystemLogProblem(const std::string& socketPath);

// The host's reason a log at `path` could not be appended to, or empty when
// it can: its directory must exist, and the file, when there, must be a
// regular file this process may write.
std::string LogPathProblem(const std::string& path);

}  // namespace platform::host::logwrite
