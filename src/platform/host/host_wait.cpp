#include "platform/host/host_wait.h"

#include <poll.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"

namespace platform {
namespace {

struct HostWaitState {
  std::vector<int> descriptors;
  std::optional<std::int64_t> wakeAt;  // monotonic micros
};

HostWaitState& State() {
  static HostWaitState state;
  return state;
}

// Polls the registered descriptors for up to `timeoutMs` (0: just looks).
bool PollInput(int timeoutMs) {
  std::vector<pollfd> fds;
  for (int fd : State().descriptors) fds.push_back({fd, POLLIN, 0});
  int n = ::poll(fds.data(), fds.size(), timeoutMs);
  // EINTR is a signal: the stop-signal check after the wait deals with it.
  return n > 0;
}

bool OnHostClock() { return dynamic_cast<SystemClock*>(&CurrentClock()) != nullptr; }

}  // namespace

void AddWaitDescriptor(int fd) {
  auto& d = State().descriptors;
  if (fd >= 0 && std::find(d.begin(), d.end(), fd) == d.end()) d.push_back(fd);
}

void RemoveWaitDescriptor(int fd) { std::erase(State().descriptors, fd); }

void HostWaitReset() { State() = HostWaitState{}; }

void WakeBy(std::int64_t monotonicMicros) {
  auto& at = State().wakeAt;
  at = at ? std::min(*at, monotonicMicros) : monotonicMicros;
}

bool IdleWait(std::int64_t maxMicros) {
  auto& s = State();
  Clock& clock = CurrentClock();
  std::int64_t wait = maxMicros;
  if (s.wakeAt) wait = std::min(wait, *s.wakeAt - clock.MonotonicMicros());
  // A character under way in a UART ends the wait too, so its interrupt runs on time.
  if (auto at = CurrentMachine().NextEventMicros()) wait = std::min(wait, *at - clock.MonotonicMicros());
  wait = std::max<std::int64_t>(wait, 0);
  s.wakeAt.reset();

  bool input;
  if (OnHostClock()) {
    // Round up: waking a little early would only mean another turn of the caller's loop.
    input = PollInput(static_cast<int>(std::min<std::int64_t>((wait + 999) / 1000, 1'000'000)));
  } else {
    input = PollInput(0);
    if (!input) clock.Sleep(wait);
  }
  DeliverInterrupts();
  AtDefinedPoint();
  return input;
}

}  // namespace platform
