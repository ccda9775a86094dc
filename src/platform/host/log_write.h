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

// Points stderr at a relay process that sends each line written there to
// syslog(3) as daytally[pid], facility user, priority warning, without the
// door's "daytally: " before it. False, with stderr as it was, when no relay
// could be started.
bool RelayStderrToSyslog();

// The host's reason a log at `path` could not be appended to, or empty when
// it can: its directory must exist, and the file, when there, must be a
// regular file this process may write.
std::string LogPathProblem(const std::string& path);

}  // namespace platform::logwrite
