#include "platform/host/host_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <algorithm>
#include <limits>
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
  bool polledForInput = false;  // in the wait under way
  bool pollOnly = false;        // the epoll set refused it: waits poll while it is watched
  std::uint32_t registered = 0; // its events in the epoll set; kRegisteredUnknown after a new add
  std::optional<std::int64_t> quietAt = std::nullopt;  // when a wait last watched it for input and saw none
};

// A descriptor added again may be a new file under the old number, which
// epoll knows nothing of: its registration is checked at the next wait.
constexpr std::uint32_t kRegisteredUnknown = ~std::uint32_t{0};

// The pipe a stop signal's handler writes to; outside the state, which tests
// reset, since the handlers outlive it.
int signalWakeRead = -1;
std::atomic<int> signalWakeWrite{-1};

// A kernel or an emulator without epoll_pwait2: waits go by whole
// milliseconds, rounded up.
bool noEpollPwait2 = false;

struct BeforeWaitWork {
  BeforeWait work;
  void* context;
};

struct HostWaitState {
  std::vector<WaitDescriptor> descriptors;
  std::vector<BeforeWaitWork> beforeWait;
  std::optional<std::int64_t> wakeAt;  // monotonic micros
  // The descriptors of every wait, kept registered in an epoll set between
  // waits: a wait of the door's steady pacing costs one system call, not a
  // poll that sets up and takes down a wait on each descriptor every time.
  int epollFd = -1;
  int signalRegistered = -1;  // the signal wake's read end, once in the set
  bool rebuild = false;       // the set may hold a registration nobody can name
  std::vector<epoll_event> ready;
  std::vector<pollfd> polled;  // the fallback's, kept to spare an allocation on every wait
};

HostWaitState& State() {
  static HostWaitState state;
  return state;
}

// The events a descriptor is watched for in the wait under way.
std::uint32_t Wanted(const WaitDescriptor& d) {
  return (d.polledForInput ? EPOLLIN : 0u) | (d.write ? EPOLLOUT : 0u);
}

enum class Change { kDone, kSurprise, kRefused };

// A descriptor's events go to poll() and come back from either in the same bits.
static_assert(EPOLLIN == POLLIN && EPOLLOUT == POLLOUT && EPOLLHUP == POLLHUP && EPOLLERR == POLLERR);

// Brings `d`'s registration to `want`. A surprise (the number gone from the
// set, or in it when it should not be) means the descriptor was closed
// without being removed, perhaps with its number reused: the caller starts
// the set afresh, since the old file may still be registered under it.
Change Register(HostWaitState& s, WaitDescriptor& d, std::uint32_t want) {
  const int op = d.registered == 0 ? EPOLL_CTL_ADD : want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD;
  epoll_event e{};
  e.events = want;
  e.data.fd = d.fd;
  if (s.epollFd >= 0 && ::epoll_ctl(s.epollFd, op, d.fd, &e) == 0) {
    d.registered = want;
    return Change::kDone;
  }
  const int error = s.epollFd >= 0 ? errno : ENOENT;
  if (op == EPOLL_CTL_ADD ? error == EEXIST : error == ENOENT || error == EBADF) return Change::kSurprise;
  // EPERM (a regular file, /dev/null), EBADF (closed), no room: poll() takes it.
  d.registered = 0;
  d.pollOnly = want != 0;
  return Change::kRefused;
}

void CloseEpoll(HostWaitState& s) {
  if (s.epollFd >= 0) ::close(s.epollFd);
  s.epollFd = -1;
  s.signalRegistered = -1;
  s.rebuild = false;
  for (WaitDescriptor& d : s.descriptors) d.registered = 0;
}

// Brings the epoll set to the events each descriptor is wanted for, with a
// call only where they differ. False: this wait polls instead (no set, or a
// descriptor the set cannot take).
bool SyncEpoll(HostWaitState& s) {
  if (s.rebuild) CloseEpoll(s);
  for (int pass = 0; pass < 2; ++pass) {
    if (s.epollFd < 0) {
      s.epollFd = ::epoll_create1(EPOLL_CLOEXEC);
      if (s.epollFd < 0) return false;
    }
    bool usable = true;
    bool surprise = false;
    if (signalWakeRead >= 0 && s.signalRegistered != signalWakeRead) {
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.fd = signalWakeRead;
      if (::epoll_ctl(s.epollFd, EPOLL_CTL_ADD, signalWakeRead, &e) != 0 && errno != EEXIST) return false;
      s.signalRegistered = signalWakeRead;
    }
    for (WaitDescriptor& d : s.descriptors) {
      const std::uint32_t want = Wanted(d);
      if (d.pollOnly) {
        usable = usable && want == 0;
        continue;
      }
      if (want == d.registered) continue;
      const Change c = Register(s, d, want);
      if (c == Change::kSurprise) {
        surprise = true;
        break;
      }
      if (c == Change::kRefused) usable = false;
    }
    if (!surprise) return usable;
    CloseEpoll(s);
  }
  return false;
}

// Marks what a wait saw on `fd`: `events` in poll()'s bits (epoll's match them).
bool Saw(HostWaitState& s, int fd, unsigned events) {
  bool input = false;
  for (WaitDescriptor& d : s.descriptors) {
    if (d.fd != fd) continue;
    if (d.read && (events & (POLLIN | POLLHUP | POLLERR | POLLNVAL))) {
      d.inputSeen = input = true;
      d.quietAt.reset();
    }
    if (d.write && (events & (POLLOUT | POLLHUP | POLLERR | POLLNVAL))) d.writableSeen = true;
  }
  return input;
}

// Each descriptor watched for input has had it or not: until a tick from
// now, one without any needs no look of its own.
void MarkQuiet(HostWaitState& s) {
  const std::int64_t now = pc::CurrentClock().MonotonicMicros();
  for (WaitDescriptor& d : s.descriptors)
    if (d.polledForInput) d.quietAt = now;
}

timespec Timeout(std::int64_t micros) {
  return {static_cast<time_t>(micros / 1'000'000), static_cast<long>(micros % 1'000'000 * 1000)};
}

int EpollWait(HostWaitState& s, std::int64_t micros) {
  s.ready.resize(s.descriptors.size() + 1);
  const int most = static_cast<int>(s.ready.size());
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 35))
  if (!noEpollPwait2) {
    const timespec timeout = Timeout(micros);
    const int n = ::epoll_pwait2(s.epollFd, s.ready.data(), most, &timeout, nullptr);
    if (n >= 0 || errno != ENOSYS) return n;
    noEpollPwait2 = true;
  }
#endif
  // Rounded up: a wait never ends before its time.
  const std::int64_t millis = std::min<std::int64_t>((micros + 999) / 1000, std::numeric_limits<int>::max());
  return ::epoll_wait(s.epollFd, s.ready.data(), most, static_cast<int>(millis));
}

// The same wait by poll(), for a descriptor the epoll set cannot take.
bool PollEach(HostWaitState& s, std::int64_t micros) {
  s.polled.clear();
  for (const WaitDescriptor& d : s.descriptors)
    if (const std::uint32_t want = Wanted(d); want != 0) s.polled.push_back({d.fd, static_cast<short>(want), 0});
  if (signalWakeRead >= 0) s.polled.push_back({signalWakeRead, POLLIN, 0});
  const timespec timeout = Timeout(micros);
  // EINTR is a signal: the stop-signal check after the wait deals with it.
  const int ready = ::ppoll(s.polled.data(), s.polled.size(), &timeout, nullptr);
  if (ready < 0) return false;
  MarkQuiet(s);
  bool input = false;
  for (const pollfd& p : s.polled)
    if (p.revents != 0 && p.fd != signalWakeRead) input = Saw(s, p.fd, static_cast<unsigned short>(p.revents)) || input;
  return input;
}

// Waits up to `micros` (0: just looks) for the descriptors that can bring news.
// A line whose UART is still shifting a character in is left out: its socket
// stays readable until the UART takes the next byte, and the character's end
// is a device event that ends the wait anyway.
bool PollInput(std::int64_t micros) {
  HostWaitState& s = State();
  const pc::Machine& m = pc::CurrentMachine();
  bool any = false;
  for (WaitDescriptor& d : s.descriptors) {
    d.polledForInput = d.read && (!d.line || m.LineTakesInput(*d.line));
    any = any || Wanted(d) != 0;
  }
  if (!any && micros == 0) return false;
  if (!SyncEpoll(s)) return PollEach(s, micros);
  // EINTR is a signal: the stop-signal check after the wait deals with it.
  const int ready = EpollWait(s, micros);
  if (ready < 0) return false;
  MarkQuiet(s);
  bool input = false;
  for (int i = 0; i < ready; ++i) {
    const epoll_event& e = s.ready[static_cast<std::size_t>(i)];
    const int fd = e.data.fd;
    if (fd == signalWakeRead) continue;  // the stop check after the wait takes it
    const bool known = std::ranges::any_of(s.descriptors, [fd](const WaitDescriptor& d) {
      return d.fd == fd && d.registered != 0 && d.registered != kRegisteredUnknown;
    });
    // A file closed under a registered number and still open elsewhere stays
    // in the set, out of reach: the next wait starts the set afresh.
    if (!known) {
      s.rebuild = true;
      continue;
    }
    input = Saw(s, fd, e.events) || input;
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
  HostWaitState& s = State();
  for (WaitDescriptor& d : s.descriptors)
    if (!d.read && !d.write && d.registered != 0 && Register(s, d, 0) == Change::kSurprise) s.rebuild = true;
  std::erase_if(s.descriptors, [](const WaitDescriptor& w) { return !w.read && !w.write; });
}
}  // namespace

void AddWaitDescriptor(int fd, const pc::UartLine* line) {
  if (fd < 0) return;
  if (WaitDescriptor* d = Find(fd)) {
    d->read = true;
    d->line = line;
    if (d->registered != 0) d->registered = kRegisteredUnknown;
    d->pollOnly = false;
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

void HostWaitReset() {
  CloseEpoll(State());
  State() = HostWaitState{};
}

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
