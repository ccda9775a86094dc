#include "platform/host/host_wait.h"

#include <poll.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"

namespace platform {
namespace {

// The shortest sleep of a polling program on the host's clock. Each wakeup
// costs the host more than a character at the top speed takes on the line;
// the UART lets characters handed over this late follow without a gap
// (uart::kCatchUpMicros), so the line keeps its pace.
constexpr std::int64_t kShortestPollSleepMicros = 2'000;
static_assert(kShortestPollSleepMicros * 2 <= uart::kCatchUpMicros);
static_assert(kLineGroupMicros * 2 <= uart::kCatchUpMicros);
static_assert(kLineGroupMicros > kShortestPollSleepMicros);

struct WaitDescriptor {
  int fd;
  const UartLine* line;  // the UART line it feeds, if any
  bool inputSeen = false;
};

struct BeforeWaitWork {
  BeforeWait work;
  void* context;
};

struct HostWaitState {
  std::vector<WaitDescriptor> descriptors;
  std::vector<BeforeWaitWork> beforeWait;
  std::optional<std::int64_t> wakeAt;  // monotonic micros
  std::vector<pollfd> polled;          // kept to spare an allocation on every wait
};

HostWaitState& State() {
  static HostWaitState state;
  return state;
}

// Polls the descriptors that can bring news for up to `micros` (0: just looks).
// A line whose UART is still shifting a character in is left out: its socket
// stays readable until the UART takes the next byte, and the character's end
// is a device event that ends the wait anyway.
bool PollInput(std::int64_t micros) {
  HostWaitState& s = State();
  const Machine& m = CurrentMachine();
  s.polled.clear();
  for (const WaitDescriptor& d : s.descriptors)
    if (!d.line || m.LineTakesInput(*d.line)) s.polled.push_back({d.fd, POLLIN, 0});
  if (s.polled.empty() && micros == 0) return false;
  const timespec timeout{static_cast<time_t>(micros / 1'000'000), static_cast<long>(micros % 1'000'000 * 1000)};
  // EINTR is a signal: the stop-signal check after the wait deals with it.
  if (::ppoll(s.polled.data(), s.polled.size(), &timeout, nullptr) <= 0) return false;
  for (const pollfd& p : s.polled)
    if (p.revents != 0)
      for (WaitDescriptor& d : s.descriptors)
        if (d.fd == p.fd) d.inputSeen = true;
  return true;
}

bool OnHostClock() { return detail::currentClock == nullptr; }

// `wait` shortened, if need be, for the characters the UARTs move meanwhile:
// they are taken up no later than a group's time from now.
std::int64_t PaceLines(std::int64_t wait) {
  const Machine& m = CurrentMachine();
  std::optional<std::int64_t> now;
  for (const auto& uart : m.uarts) {
    const std::optional<std::int64_t> next = uart->NextEventMicros();
    if (!next) continue;
    if (!now) now = CurrentClock().MonotonicMicros();
    const std::int64_t group =
        std::min(kLineGroupMicros, static_cast<std::int64_t>(kLineGroupBytes) * uart->CharacterMicros());
    wait = std::min(wait, std::max(*next - *now, group));
  }
  return wait;
}

// Lets up to `micros` pass unless input comes first. On a test clock nothing
// sleeps: the clock is moved on instead.
bool Wait(std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  if (OnHostClock()) return PollInput(micros);
  if (PollInput(0)) return true;
  CurrentClock().Sleep(micros);
  return false;
}

}  // namespace

void AddWaitDescriptor(int fd, const UartLine* line) {
  auto& d = State().descriptors;
  if (fd < 0) return;
  if (std::none_of(d.begin(), d.end(), [fd](const WaitDescriptor& w) { return w.fd == fd; }))
    d.push_back({fd, line});
}

void RemoveWaitDescriptor(int fd) {
  std::erase_if(State().descriptors, [fd](const WaitDescriptor& w) { return w.fd == fd; });
}

bool TakeInputSeen(int fd) {
  for (WaitDescriptor& d : State().descriptors)
    if (d.fd == fd) return std::exchange(d.inputSeen, false);
  return false;
}

void HostWaitReset() { State() = HostWaitState{}; }

void AddBeforeWait(BeforeWait work, void* context) { State().beforeWait.push_back({work, context}); }

void RemoveBeforeWait(void* context) {
  std::erase_if(State().beforeWait, [context](const BeforeWaitWork& w) { return w.context == context; });
}

void RunBeforeWait() {
  for (const BeforeWaitWork& w : State().beforeWait) w.work(w.context);
}

void WakeBy(std::int64_t monotonicMicros) {
  auto& at = State().wakeAt;
  at = at ? std::min(*at, monotonicMicros) : monotonicMicros;
}

bool IdleWait(std::int64_t maxMicros) {
  RunBeforeWait();
  auto& s = State();
  Clock& clock = CurrentClock();
  std::int64_t wait = maxMicros;
  if (s.wakeAt) wait = std::min(wait, *s.wakeAt - clock.MonotonicMicros());
  // What a program can see of a UART ends the wait too, so its interrupt
  // runs on time: a character coming in, or one sent after a pause (an echo)
  // going out. Those of a stream going out are paced a group at a time.
  Machine& m = CurrentMachine();
  wait = PaceLines(wait);
  if (auto at = m.NextVisibleEventMicros()) wait = std::min(wait, *at - clock.MonotonicMicros());
  s.wakeAt.reset();
  m.ProgramProgress();
  m.ProgramWaits();

  const bool input = Wait(wait);
  DeliverInterrupts();
  AtDefinedPoint();
  return input;
}

void WaitWhilePolling(std::optional<std::int64_t> untilMicros) {
  RunBeforeWait();
  std::int64_t wait = kTickMicros;
  if (untilMicros) wait = std::min(wait, *untilMicros - CurrentClock().MonotonicMicros());
  if (OnHostClock()) wait = std::max(wait, kShortestPollSleepMicros);
  Wait(PaceLines(wait));
}

}  // namespace platform
