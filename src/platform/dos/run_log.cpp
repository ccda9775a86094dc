/*
 * Collects what other code notes about the run in one static state and turns it into a single line
 * as the process ends. RunLogInit picks the target and puts WriteRunLog on the exit chain, which
 * runs last in, first out, so it has to come before the other handlers are added if the line is to
 * include what they note. The Note functions only overwrite fields; RunLogLine reads them when the
 * line is built.
 */
#include "platform/dos/run_log.h"

#include <cstdio>

#include "platform/dos/process.h"
#include "platform/host/log_write.h"
#include "platform/pc/clock.h"

namespace platform::dos {
namespace {

constexpr std::string_view kSyslog = "syslog";
constexpr std::string_view kSetting = "DOOR_LOG";

struct RunLogState {
  std::optional<std::string> target;  // a path, or "syslog"
  host::logwrite::LogFile file;             // the path's, its directory opened at the start
  std::optional<int> node;
  std::optional<std::string> caller;
  std::optional<std::string> how;
  std::string error;
  std::function<std::int32_t()> timeLeftSource;
  std::optional<std::int32_t> timeLeft;
};

RunLogState& State() {
  static RunLogState state;
  return state;
}

// Text from the board's records or the door's messages, quoted so that a log
// reader always finds one field: quotes, backslashes and every byte outside
// printable ASCII are escaped.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7F) {
      // Holds the backslash, the x, two digits and the terminator; a newline becomes \x0A, so a
      // name cannot split the log line.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string TwoDigits(int n) {
  // Fits any 32-bit int, sign and terminator included; 7 becomes 07.
  char text[12];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

void WriteRunLog() {
  auto& s = State();
  if (!s.target) return;
  // Read only now because a stop signal during the exit chain can change a code of 0, to 143 for
  // SIGTERM.
  const int code = HaltCode();
  const bool problem = code != 0 || !s.error.empty();
  if (*s.target == kSyslog) {
    host::logwrite::SyslogLine(RunLogLine(code, false), problem);
    return;
  }
  std::string reason = s.file.Append(RunLogLine(code, true) + "\n");
  if (!reason.empty())
    std::fprintf(stderr, "daytally: %s=\"%s\" could not be written: %s\n", std::string(kSetting).c_str(),
                 s.target->c_str(), reason.c_str());
}

}  // namespace

void RunLogInit() {
  auto& s = State();
  s.target = GetEnv(kSetting);
  if (!s.target) return;
  const std::string problem = RunLogProblem(*s.target);
  if (!problem.empty() && *s.target == kSyslog) {
    // A log daemon may be started while the visit runs: its line goes there then.
    std::fprintf(stderr, "daytally: %s=\"%s\": no system log takes lines (%s); the run log's line is lost unless one "
                 "starts before the door ends\n", std::string(kSetting).c_str(), s.target->c_str(), problem.c_str());
    std::fflush(stderr);
  } else if (!problem.empty()) {
    std::fprintf(stderr, "daytally: %s=\"%s\" cannot be written (%s); the door runs without its run log\n",
                 std::string(kSetting).c_str(), s.target->c_str(), problem.c_str());
    std::fflush(stderr);
    // With no target and no handler added, later notes stay in memory and no line is written.
    s.target.reset();
    return;
  }
  if (*s.target != kSyslog) s.file = host::logwrite::LogFile(*s.target);
  AddExitHandler(WriteRunLog);
}

// A WriteRunLog still on the exit chain then finds no target and returns.
void RunLogReset() { State() = RunLogState{}; }

void NoteVisitNode(int node) { State().node = node; }
void NoteVisitCaller(std::string_view name) { State().caller = std::string(name); }
void NoteNoCaller() { State().caller.reset(); }

// Both fields are replaced together, so a later call without an error clears the earlier one.
void NoteVisitEnd(std::string_view how, std::string_view error) {
  State().how = std::string(how);
  State().error = std::string(error);
}

void NoteTimeLeftSource(std::function<std::int32_t()> source) { State().timeLeftSource = std::move(source); }
void NoteTimeLeft(std::int32_t seconds) { State().timeLeft = seconds; }

std::string RunLogLine(int exitCode, bool withTime) {
  auto& s = State();
  std::string line;
  if (withTime) {
    const pc::LocalTime t = pc::CurrentClock().Local();
    line = std::to_string(t.year) + "-" + TwoDigits(t.month) + "-" + TwoDigits(t.day) + " " + TwoDigits(t.hour) + ":" +
           TwoDigits(t.minute) + ":" + TwoDigits(t.second) + " ";
  }
  line += "node=" + (s.node ? std::to_string(*s.node) : "-");
  line += " caller=" + (s.caller ? Quoted(*s.caller) : "-");
  // With no end noted, code 0 gives "ended" and code 3 gives "exit 3".
  line += " end=" + (s.how ? Quoted(*s.how) : exitCode == 0 ? "\"ended\"" : Quoted("exit " + std::to_string(exitCode)));
  // A noted value wins; the source is asked only when there is none.
  std::optional<std::int32_t> left = s.timeLeft;
  if (!left && s.timeLeftSource) left = s.timeLeftSource();
  line += " left=" + (left ? std::to_string(*left) : "-");
  line += " exit=" + std::to_string(exitCode);
  line += " error=" + (s.error.empty() ? "-" : Quoted(s.error));
  return line;
}

std::string RunLogProblem(const std::string& value) {
  // Compared before the path check, so a file of that name must be given as ./syslog.
  if (value == kSyslog) return host::logwrite::SystemLogProblem(host::logwrite::kSystemLogSocket);
  if (value.empty()) return "no file named";
  return host::logwrite::LogPathProblem(value);
}

}  // namespace platform::dos
