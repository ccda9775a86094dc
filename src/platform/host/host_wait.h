#pragma once
// The idle wait: when the door has nothing to do until the next key, the next
// timer tick or the next status refresh, it blocks in the host on the
// descriptors that bring input (the sysop's terminal, the caller's line),
// kept in an epoll set between waits, instead of spinning. A program that polls the virtual PC without progress
// (the driver's timed waits) is put to sleep here the same way.

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <optional>

namespace platform::pc {
class UartLine;
}  // namespace platform::pc

namespace platform::host {

// Descriptors whose input ends an idle wait. Adding one twice keeps one entry.
// A descriptor that feeds the UART on `line` counts only while that UART's
// receiver can take a character: while one shifts in, its end wakes the wait.
void AddWaitDescriptor(int fd, const pc::UartLine* line = nullptr);
void RemoveWaitDescriptor(int fd);
// While `on`, a wait also ends when `fd` can be written again: output the
// host refused goes on as soon as the other side takes some, and a caller who
// has stopped reading costs no look until then.
void WaitForWritable(int fd, bool on);
// Whether a wait has seen `fd` writable (or hung up) since the last call.
bool TakeWritableSeen(int fd);
// Whether a wait has seen input (or a hang-up) on `fd` since the last call: a
// line that looks at its stream only now and then looks at once after one has.
bool TakeInputSeen(int fd);
// When a wait last watched `fd` for input and saw none, if one has: a look
// soon after would find what it found.
std::optional<std::int64_t> LastQuietWait(int fd);
// Forgets every descriptor and wake time; tests call it between cases.
void HostWaitReset();

// A stop signal's wake: made once before the handlers are installed, and
// every wait looks at it, so a signal that comes just before the host sleeps
// ends that sleep at once instead of being seen only after it.
void PrepareSignalWake();
// Called from a signal handler (async-signal-safe): ends the wait under way,
// and every later one until the signal is taken (TakeSignalWakes), so a stop
// put off to the end of an interrupt handler is not slept through either.
void WakeFromSignal();
void TakeSignalWakes();
// The wake's read end, for a wait of the host's own outside the idle wait
// (the line's last drain, the terminal-type wait): it is readable while a
// signal is waiting to be taken; -1 before PrepareSignalWake.
int SignalWakeFd();

// One BIOS tick: the longest a polling program sleeps when nothing inside the
// machine is due, and the longest a registered descriptor goes unlooked at.
inline constexpr std::int64_t kTickMicros = 54'925;

// When a registered descriptor that had nothing is looked at again: at once
// once a wait has seen input on it, else a tick after it was last found
// quiet (by a look or a wait), for a program that neither waits nor polls.
// A door asking in every turn of its loop costs no host call each time, and
// one that wakes only to pace its output costs none either. A clock that
// stands still (a test's) looks every time.
class InputLook {
 public:
  bool Due(int fd, std::int64_t now) {
    if (!lastEmpty_ || now <= *lastEmpty_ || TakeInputSeen(fd)) return true;
    const std::optional<std::int64_t> waited = LastQuietWait(fd);
    return now - std::max(*lastEmpty_, waited.value_or(*lastEmpty_)) >= kTickMicros;
  }
  void FoundNothing(std::int64_t now) { lastEmpty_ = now; }
  void Reset() { lastEmpty_.reset(); }

 private:
  std::optional<std::int64_t> lastEmpty_;
};

// Work done at the start of every wait, before the host sleeps: a line hands
// the host what its UART sent meanwhile in one write, not one a character.
using BeforeWait = void (*)(void* context);
void AddBeforeWait(BeforeWait work, void* context);
void RemoveBeforeWait(void* context);
// Runs that work now.
void RunBeforeWait();

// Asks the next idle wait to end by `monotonicMicros` at the latest: a module
// with a timed decision pending (the keyboard's lone Esc) is then looked at in time.
void WakeBy(std::int64_t monotonicMicros);

// Waits until a registered descriptor has input, the earliest wake time comes
// or `maxMicros` pass, then takes pending interrupts and checks for a stop
// signal. On a test clock nothing sleeps: the clock is moved on instead.
// True when input (or a hang-up) on a descriptor ended the wait.
bool IdleWait(std::int64_t maxMicros);

// How long the characters of a stream a UART sends or receives may gather
// before the program takes them up and they go to the host together: a line
// costs the host one wakeup and one write a group, not one a character, and
// the caller gets them at the line's speed in groups of 100 ms of the line
// (1,152 bytes at the top speed).
inline constexpr std::int64_t kLineGroupMicros = 100'000;

// The machine's idle hook: a program found polling sleeps until `untilMicros`
// (the next event it can see or tick), input on a registered descriptor, or
// one tick at most (while a UART streams, one group of its characters), and
// no longer than a group of the characters a UART moves.
// The run-time installs it at start-up.
void WaitWhilePolling(std::optional<std::int64_t> untilMicros);

}  // namespace platform::host
