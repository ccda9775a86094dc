#pragma once
// The run log a sysop may ask for with DOOR_LOG: one line for each run of the
// door, written when the process ends (after everything else on the exit
// chain), naming the date and time, the node, the caller, how the visit ended,
// the seconds left and the error, if any. DOOR_LOG=PATH appends the line to a
// file that many nodes may share, in the directory the path led to when the
// door started; DOOR_LOG=syslog sends it to the system log.
// Without the setting nothing is noted anywhere.
//
// The layers above tell the log what they know as they learn it; whatever was
// never noted is logged as "-".

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::dos {

// Reads DOOR_LOG and, when it is set, puts the log's writer on the exit chain.
// Runs before the settings are checked, so that a refused setting is logged
// and the writer is the last handler. A log that cannot be written is no
// reason to turn a caller away: the door says so on stderr, naming the path
// and the reason, and runs without it.
void RunLogInit();
// Forgets the setting and everything noted; tests call it between cases.
void RunLogReset();

void NoteVisitNode(int node);
void NoteVisitCaller(std::string_view name);
// Nobody called after all (a `listen:` wait given up): the caller is "-".
void NoteNoCaller();
// How the visit ended, in a few words ("done", "carrier lost"); the last one
// noted counts. `error` is the message that went with it, if any.
void NoteVisitEnd(std::string_view how, std::string_view error = {});
// Where the seconds left come from while the visit runs, and their value once
// the visit has ended.
void NoteTimeLeftSource(std::function<std::int32_t()> source);
void NoteTimeLeft(std::int32_t seconds);

// The line as it is logged (without the date and time for syslog, which adds
// its own), for the fields noted so far and a process ending with `exitCode`.
std::string RunLogLine(int exitCode, bool withTime);

// Why a run log at DOOR_LOG=`value` cannot be written, in the sysop's terms
// ("/var/log/daytally: No such file or directory"; for "syslog", why no system
// log takes lines); empty when it can.
std::string RunLogProblem(const std::string& value);

}  // namespace platform::dos
