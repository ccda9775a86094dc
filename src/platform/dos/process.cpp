#include "platform/dos/process.h"

#include "platform/dos/number.h"
#include "platform/dos/run_log.h"
#include "platform/host/host_wait.h"
#include "platform/host/lines.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::dos {
namespace {

struct ProcessState {
  std::vector<std::string> args;
  std::vector<ExitHandler> exitChain;
  MessageSink sink;
  StopHandler stopHandler;
  TurnAwayHook turnAway;
  bool halting = false;
  bool stopping = false;  // the stop handler runs
  bool stopTaken = false;
  int haltCode = 0;
};

ProcessState& State() {
  static ProcessState state;
  return state;
}

std::atomic<int> stopSignal{0};

// The one signal policy: SIGHUP with the caller on stdin and stdout is that
// caller's hang-up, which the line takes as carrier loss; any other stop
// signal waits here for the next defined point.
extern "C" void OnStopSignal(int signo) {
  if (signo == SIGHUP && host::TakeStdioHangUp()) return;
  stopSignal.store(signo);
  host::WakeFromSignal();
}

// A stop signal while an orderly end runs its chain (the last drain to a
// caller who reads nothing) cuts the waits there short and is told in the
// exit code, as a stop anywhere else is.
void TakeStopWhileEnding() {
  auto& s = State();
  const int signo = stopSignal.load();
  if (signo == 0 || s.haltCode != 0) return;
  s.haltCode = 128 + signo;
  s.stopTaken = true;
}

void RunExitChain() {
  auto& chain = State().exitChain;
  // A handler may itself end the process; take each off the chain before running it.
  while (!chain.empty()) {
    TakeStopWhileEnding();
    ExitHandler handler = std::move(chain.back());
    chain.pop_back();
    if (handler) handler();
  }
  TakeStopWhileEnding();
}

}  // namespace

void InstallSignalPolicy() {
  host::PrepareSignalWake();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
    struct sigaction was {};
    // What the shell or nohup asked for stays: Ctrl-C at the shell's own
    // terminal is not for a background door.
    if (signo != SIGTERM && sigaction(signo, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
    sigaction(signo, &sa, nullptr);
  }
  sa.sa_handler = SIG_IGN;
  for (int signo : {SIGPIPE, SIGXFSZ}) sigaction(signo, &sa, nullptr);
}

void ProcessInit(int argc, char** argv) {
  auto& s = State();
  s.args.assign(argv, argv + argc);
  InstallSignalPolicy();
  pc::SetDefinedPointHook(&CheckStopSignal);
  pc::SetIdleHook(&host::WaitWhilePolling);
}

void ProcessReset() {
  auto& s = State();
  s.args.clear();
  s.exitChain.clear();
  s.sink = nullptr;
  s.stopHandler = nullptr;
  s.turnAway = nullptr;
  s.halting = false;
  s.stopping = false;
  s.stopTaken = false;
  s.haltCode = 0;
  stopSignal.store(0);
  host::TakeSignalWakes();
  pc::SetDefinedPointHook(&CheckStopSignal);
  pc::SetIdleHook(&host::WaitWhilePolling);
}

int ArgCount() {
  const auto& a = State().args;
  return a.empty() ? 0 : static_cast<int>(a.size()) - 1;
}

std::string Arg(int index) {
  const auto& a = State().args;
  if (index < 0 || static_cast<std::size_t>(index) >= a.size()) return {};
  return a[static_cast<std::size_t>(index)];
}

std::optional<std::string> GetEnv(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

void AddExitHandler(ExitHandler handler) { State().exitChain.push_back(std::move(handler)); }

int Finish(int code) {
  auto& s = State();
  if (!s.halting) {
    s.halting = true;
    s.haltCode = code;
    RunExitChain();
    code = s.haltCode;
  }
  return code;
}

void Halt(int code) { throw ProcessExit{Finish(code)}; }

int HaltCode() { return State().haltCode; }

void SetMessageSink(MessageSink sink) { State().sink = std::move(sink); }

void EmitMessageLine(std::string_view line) {
  auto& s = State();
  if (s.sink) {
    s.sink(line);
    return;
  }
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
}

void RunError(int code, std::source_location where) { RunError(code, {}, where); }

void RunError(int code, std::string_view detail, std::source_location where) {
  std::string file = where.file_name();
  if (auto slash = file.find_last_of('/'); slash != std::string::npos) file.erase(0, slash + 1);
  const std::string line = "Runtime error " + std::to_string(code) + " at " + file + ":" + std::to_string(where.line()) + ".";
  EmitMessageLine(line);
  if (!detail.empty()) EmitMessageLine(detail);
  NoteVisitEnd("run-time error", detail.empty() ? line : line + " " + std::string(detail));
  TurnCallerAway();
  Halt(code);
}

void SetTurnAwayHook(TurnAwayHook hook) { State().turnAway = std::move(hook); }

void TurnCallerAway() {
  auto& s = State();
  if (s.halting || !s.turnAway) return;
  TurnAwayHook hook = std::move(s.turnAway);
  s.turnAway = nullptr;
  hook();
}

// Taken whole or not at all: cut to the kit's 80 characters, a longer text
// would name another node.
std::optional<int> NodeArgument() {
  constexpr std::size_t kArgumentCapacity = 80;
  constexpr std::int64_t kLowestNode = 1, kHighestNode = 255;
  const std::string arg = Arg(1);
  if (arg.size() > kArgumentCapacity) return std::nullopt;
  const std::optional<DosNumber> n = ParseDosNumber(arg);
  if (!n || n->value < kLowestNode || n->value > kHighestNode) return std::nullopt;
  return static_cast<int>(n->value);
}

std::string ProgramName() {
  std::string name = Arg(0);
  if (auto slash = name.find_last_of('/'); slash != std::string::npos) name.erase(0, slash + 1);
  return name.empty() ? "daytally" : name;
}

int PendingStopSignal() { return stopSignal.load(); }
bool StopTaken() { return State().stopTaken; }
bool Exiting() { return State().halting; }

std::string StopText(int signo) {
  const char* name = signo == SIGHUP    ? "SIGHUP"
                     : signo == SIGINT  ? "SIGINT"
                     : signo == SIGTERM ? "SIGTERM"
                     : signo == SIGQUIT ? "SIGQUIT"
                                        : nullptr;
  return std::string("stopped by ") + (name ? name : "signal " + std::to_string(signo));
}

void SetStopHandler(StopHandler handler) { State().stopHandler = std::move(handler); }

ScopedStopHandler::ScopedStopHandler(StopHandler handler) : saved_(std::move(State().stopHandler)) {
  State().stopHandler = std::move(handler);
}

ScopedStopHandler::~ScopedStopHandler() { State().stopHandler = std::move(saved_); }

void NoteTerminalHangUp() {
  int none = 0;
  stopSignal.compare_exchange_strong(none, SIGHUP);
}

void CheckStopSignal() {
  // Run at every port access: with no signal waiting it costs one load.
  if (stopSignal.load(std::memory_order_relaxed) == 0) return;
  auto& s = State();
  // Inside an interrupt handler or a section that has interrupts off, the
  // machine is between two halves of an update: the signal waits for the
  // next point with interrupts on, where ending the visit finds it whole.
  if (!pc::InterruptsEnabled()) return;
  const int signo = stopSignal.exchange(0);
  host::TakeSignalWakes();
  if (signo == 0 || s.halting) return;
  // SIGHUP on a caller's visit only takes the sysop's screen away.
  if (signo != SIGHUP) s.stopTaken = true;
  // Ending the visit is the program's own work, not the poll the signal
  // came in: a tick count read there (the time left) must not count as one
  // more look and sleep a line group's time before the drop file is back.
  pc::CurrentMachine().ProgramProgress();
  if (!s.stopHandler || s.stopping) {
    NoteVisitEnd(StopText(signo));
    Halt(128 + signo);
  }
  s.stopping = true;
  s.stopHandler(signo);
  s.stopping = false;
}

}  // namespace platform::dos
