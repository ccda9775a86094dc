#pragma once
// The process as the door sees it: arguments, environment, the exit chain and
// the ways a run ends (a normal halt, a run-time error, a signal).

#include <cstdint>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// Thrown by Halt once the exit chain has run; main() catches it and returns the
// code. Unit tests catch it too, so an ending path can be tested in-process.
struct ProcessExit {
  int code;
};

using ExitHandler = std::function<void()>;

// Installs the SIGTERM/SIGINT/SIGHUP/SIGQUIT handlers (SIGHUP goes to a caller's
// stdio line first, see TakeStdioHangUp), which only note the signal for the
// next defined point, and ignores SIGPIPE and SIGXFSZ: a write that fails, a
// file grown past the size limit, is a write error, not an end. It touches
// nothing that needs constructing, so the program runs it before any other
// of its code, and a signal that comes early waits like any other. SIGINT,
// SIGQUIT and SIGHUP found ignored (a shell's background job, nohup) stay so.
void InstallSignalPolicy();
// Records argv and installs the signal policy.
void ProcessInit(int argc, char** argv);
// Forgets the arguments and the exit chain; tests call it between cases.
void ProcessReset();

int ArgCount();  // arguments after the program name
std::string Arg(int index);  // 1-based, as ParamStr; empty past the end
std::optional<std::string> GetEnv(std::string_view name);

// Handlers run in reverse order of installation when the process ends.
void AddExitHandler(ExitHandler handler);

// Runs the exit chain once and ends the process with `code` (throws ProcessExit).
[[noreturn]] void Halt(int code);
// Halt for the program's own end, which returns `code` for main() to return
// instead of throwing: nothing is left to unwind there.
int Finish(int code);
// The code the process is ending with, for handlers on the exit chain.
int HaltCode();

// Where the run-time error line and other last words go. Until a console takes
// it over (and whenever none exists) the line goes to stderr.
using MessageSink = std::function<void(std::string_view line)>;
void SetMessageSink(MessageSink sink);
void EmitMessageLine(std::string_view line);

// "Runtime error N at P." on the local console, then Halt(N).
[[noreturn]] void RunError(int code,
                           std::source_location where = std::source_location::current());
// The same, with one more line after it that says in the sysop's terms what
// failed (the file and the host's reason).
[[noreturn]] void RunError(int code, std::string_view detail,
                           std::source_location where = std::source_location::current());

// What tells a caller that the door turns them away (a busy node, a refused
// setting, a fault before the screen): the door's start sets it; daytally
// --check, which has no caller, does not. TurnCallerAway runs it once, just
// before such an end; the reason in the sysop's terms goes to the sysop and
// the run log, never to the caller.
using TurnAwayHook = std::function<void()>;
void SetTurnAwayHook(TurnAwayHook hook);
void TurnCallerAway();

// The node number the door was started for, as the kit takes it (at most 80
// characters, a number from 1 to 255); nullopt when the argument is no node.
std::optional<int> NodeArgument();

// The name the program was started by, without its directory, as Unix tools
// begin their messages.
std::string ProgramName();

// A stop signal received since the last check ends the process through the
// exit chain, or goes to the stop handler when one is set. Called at the
// platform's defined points (idle waits, port I/O, each file read).
void CheckStopSignal();
int PendingStopSignal();
// A stop signal has been acted on: the end it asks for is now, so nothing
// more waits on a caller's line at its rate.
bool StopTaken();
// The exit chain has begun: the process is ending.
bool Exiting();
// How a stop by `signo` ends a visit, in the run log's words: "stopped by SIGTERM".
std::string StopText(int signo);

// What a stop signal (SIGTERM, SIGINT, SIGHUP) does once the door holds a
// visit that must not be lost: the door kit sets it when the drop file has
// been read. It ends the process itself, or returns for the door to go on. A
// further signal while it runs ends the process at once, with 128 + N.
using StopHandler = std::function<void(int signo)>;
void SetStopHandler(StopHandler handler);
// `handler` in place of the stop handler while it lives: a wait inside the
// visit's start, where nobody's visit has begun yet, ends in its own way.
class ScopedStopHandler {
 public:
  explicit ScopedStopHandler(StopHandler handler);
  ~ScopedStopHandler();
  ScopedStopHandler(const ScopedStopHandler&) = delete;
  ScopedStopHandler& operator=(const ScopedStopHandler&) = delete;

 private:
  StopHandler saved_;
};

// The sysop's terminal has gone (its input ended): taken as its hang-up, as
// if SIGHUP had come, unless another stop signal is already waiting.
void NoteTerminalHangUp();

}  // namespace platform::dos
