#include "platform/host/host_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"

namespace platform::host {
namespace {

// The shortest sleep of a polling program on the host's clock. Each wakeup
// costs the host more than a character at the top speed takes on the line;
// the UART lets characters handed over this late follow without a gap
// (uart::kCatchUpMicros), so the line keeps its pace.
constexpr std::int64_t kShortestPollSleepMicros = 2'000;
static_assert(kShortestPollSleepMicros * 2 <= pc::uart::kCatchUpMicros);
static_assert(kLineGroupMicros * 2 <= pc::uart::kCatchUpMicros);
static_assert(kLineGroupMicros > kShortestPollSleepMicros);

struct WaitDescriptor {
  int fd;
  const pc::UartLine* line;  // the UART line it feeds, if any
  bool read = true;      // its input ends a wait
  bool write = false;    // its becoming writable ends a wait
  bool inputSeen = false;
  bool writableSeen = false;
  bool polledForInput = false;  // in the poll under way
  std::optional<std::int64_t> quietAt = std::nullopt;  // when a wait last watched it for input and saw none
};

// The pipe a stop signal's handler writes to; outside the state, which tests
// reset, since the handlers outlive it.
int signalWakeRead = -1;
std::atomic<int> signalWakeWrite{-1};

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
  const pc::Machine& m = pc::CurrentMachine();
  s.polled.clear();
  for (WaitDescriptor& d : s.descriptors) {
    d.polledForInput = d.read && (!d.line || m.LineTakesInput(*d.line));
    const short events = static_cast<short>((d.polledForInput ? POLLIN : 0) | (d.write ? POLLOUT : 0));
    if (events != 0) s.polled.push_back({d.fd, events, 0});
  }
  if (s.polled.empty() && micros == 0) return false;
  if (signalWakeRead >= 0) s.polled.push_back({signalWakeRead, POLLIN, 0});
  const timespec timeout{static_cast<time_t>(micros / 1'000'000), static_cast<long>(micros % 1'000'000 * 1000)};
  // EINTR is a signal: the stop-signal check after the wait deals with it.
  const int ready = ::ppoll(s.polled.data(), s.polled.size(), &timeout, nullptr);
  if (ready < 0) return false;
  // Each descriptor watched for input has had it or not: until a tick from
  // now, one without any needs no look of its own.
  const std::int64_t now = pc::CurrentClock().MonotonicMicros();
  for (WaitDescriptor& d : s.descriptors)
    if (d.polledForInput) d.quietAt = now;
  if (ready == 0) return false;
  bool input = false;
  for (const pollfd& p : s.polled) {
    if (p.revents == 0) continue;
    if (p.fd == signalWakeRead) continue;  // the stop check after the wait takes it
    for (WaitDescriptor& d : s.descriptors) {
      if (d.fd != p.fd) continue;
      if (d.read && (p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
        d.inputSeen = input = true;
        d.quietAt.reset();
      }
      if (d.write && (p.revents & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) d.writableSeen = true;
    }
  }
  return input;
}

bool OnHostClock() { return pc::detail::currentClock == nullptr; }

// `wait` shortened, if need be, for the characters the UARTs move meanwhile:
// they are taken up no later than a group's time from now.
std::int64_t PaceLines(std::int64_t wait) {
  const pc::Machine& m = pc::CurrentMachine();
  std::optional<std::int64_t> now;
  for (const auto& uart : m.uarts) {
    const std::optional<std::int64_t> next = uart->NextEventMicros();
    if (!next) continue;
    if (!now) now = pc::CurrentClock().MonotonicMicros();
    wait = std::min(wait, std::max(*next - *now, kLineGroupMicros));
  }
  return wait;
}

// Lets up to `micros` pass unless input comes first. On a test clock nothing
// sleeps: the clock is moved on instead.
bool Wait(std::int64_t micros) {
  micros = std::max<std::int64_t>(micros, 0);
  if (OnHostClock()) return PollInput(micros);
  if (PollInput(0)) return true;
  pc::CurrentClock().Sleep(micros);
  return false;
}

}  // namespace

namespace {
WaitDescriptor* Find(int fd) {
  for (WaitDescriptor& d : State().descriptors)
    if (d.fd == fd) return &d;
  return nullptr;
}
void DropUnwatched() {
  std::erase_if(State().descriptors, [](const WaitDescriptor& w) { return !w.read && !w.write; });
}
}  // namespace

void AddWaitDescriptor(int fd, const pc::UartLine* line) {
  if (fd < 0) return;
  if (WaitDescriptor* d = Find(fd)) {
    d->read = true;
    d->line = line;
    return;
  }
  State().descriptors.push_back(WaitDescriptor{.fd = fd, .line = line});
}

void RemoveWaitDescriptor(int fd) {
  if (WaitDescriptor* d = Find(fd)) {
    d->read = false;
    d->inputSeen = false;
    DropUnwatched();
  }
}

void WaitForWritable(int fd, bool on) {
  if (fd < 0) return;
  WaitDescriptor* d = Find(fd);
  if (!d) {
    if (!on) return;
    d = &State().descriptors.emplace_back(WaitDescriptor{.fd = fd, .line = nullptr, .read = false});
  }
  d->write = on;
  d->writableSeen = false;
  if (!on) DropUnwatched();
}

bool TakeInputSeen(int fd) {
  WaitDescriptor* d = Find(fd);
  return d && std::exchange(d->inputSeen, false);
}

std::optional<std::int64_t> LastQuietWait(int fd) {
  const WaitDescriptor* d = Find(fd);
  return d ? d->quietAt : std::nullopt;
}

bool TakeWritableSeen(int fd) {
  WaitDescriptor* d = Find(fd);
  return d && std::exchange(d->writableSeen, false);
}

void PrepareSignalWake() {
  if (signalWakeRead >= 0) return;
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return;
  signalWakeRead = fds[0];
  signalWakeWrite.store(fds[1]);
}

void WakeFromSignal() {
  const int fd = signalWakeWrite.load();
  if (fd < 0) return;
  const int saved = errno;
  // A full pipe already holds a wake.
  [[maybe_unused]] const ssize_t n = ::write(fd, "", 1);
  errno = saved;
}

void TakeSignalWakes() {
  if (signalWakeRead < 0) return;
  char buf[64];
  while (::read(signalWakeRead, buf, sizeof buf) > 0) {
  }
}

int SignalWakeFd() { return signalWakeRead; }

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
  pc::Clock& clock = pc::CurrentClock();
  std::int64_t wait = maxMicros;
  if (s.wakeAt) wait = std::min(wait, *s.wakeAt - clock.MonotonicMicros());
  // What a program can see of a UART ends the wait too, so its interrupt
  // runs on time: a character coming in, or one sent after a pause (an echo)
  // going out. Those of a stream going out are paced a group at a time.
  pc::Machine& m = pc::CurrentMachine();
  wait = PaceLines(wait);
  if (auto at = m.NextVisibleEventMicros()) wait = std::min(wait, *at - clock.MonotonicMicros());
  s.wakeAt.reset();
  m.ProgramProgress();
  m.ProgramWaits();

  const bool input = Wait(wait);
  pc::DeliverInterrupts();
  pc::AtDefinedPoint();
  return input;
}

void WaitWhilePolling(std::optional<std::int64_t> untilMicros) {
  RunBeforeWait();
  // A stream's characters are taken up a group at a time: a loop that
  // polls meanwhile (a timed drain) learns nothing sooner.
  std::int64_t wait = pc::CurrentMachine().LinesStream() ? kLineGroupMicros : kTickMicros;
  if (untilMicros) wait = std::min(wait, *untilMicros - pc::CurrentClock().MonotonicMicros());
  if (OnHostClock()) wait = std::max(wait, kShortestPollSleepMicros);
  Wait(PaceLines(wait));
}

}  // namespace platform::host
