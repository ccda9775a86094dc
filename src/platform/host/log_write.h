#pragma once
// Where the door's run log goes on the host: a file many nodes append to at
// once, or the system log.

#include <string>
#include <string_view>

namespace platform::logwrite {

// Appends `line` (which ends in a newline) to the file at `path` with one
// write on a descriptor opened for appending, so lines of nodes ending at the
// same moment never interleave. A write the disk cuts short is taken back
// when nothing was appended after it. Returns the host's reason on failure,
// empty on success.
std::string AppendLogLine(const std::string& path, std::string_view line);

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

// The host's reason a log at `path` could not be appended to, or empty when
// it can: its directory must exist, and the file, when there, must be a
// regular file this process may write.
std::string LogPathProblem(const std::string& path);

}  // namespace platform::logwrite
