/*
 * Moves bytes from the attached descriptor into one queue, shared with injected bytes in order of
 * arrival; both readers poll the descriptor only when that queue is empty.
 */
#include "platform/keyboard.h"

#include <poll.h>
#include <unistd.h>

#include <deque>

namespace platform::keyboard {
namespace {

struct KeyboardState {
  int fd = -1;
  std::deque<std::uint8_t> pending;
};

KeyboardState& State() {
  static KeyboardState state;
  return state;
}

void Pump(int timeoutMs) {
  auto& s = State();
  if (s.fd < 0) return;
  pollfd p{s.fd, POLLIN, 0};
  if (::poll(&p, 1, timeoutMs) <= 0 || !(p.revents & POLLIN)) return;
  std::uint8_t buf[64];
  ssize_t n = ::read(s.fd, buf, sizeof buf);
  // A failed read or end of file gives n of -1 or 0 and queues nothing.
  for (ssize_t i = 0; i < n; ++i) s.pending.push_back(buf[i]);
}

}  // namespace

void KeyboardAttach(int fd) { State().fd = fd; }

bool KeyAvailable() {
  if (State().pending.empty()) Pump(0);
  return !State().pending.empty();
}

std::uint8_t ReadKeyByte() {
  auto& s = State();
  while (s.pending.empty()) {
    // Bytes queued before a detach are still handed out first.
    if (s.fd < 0) return 0;
    Pump(50);
  }
  std::uint8_t b = s.pending.front();
  s.pending.pop_front();
  return b;
}

void InjectKeys(const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) State().pending.push_back(bytes[i]);
}

}  // namespace platform::keyboard
