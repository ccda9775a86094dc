/*
 * Plays the remote caller in a test. One end of a socket pair or pty stays here, non-blocking, and
 * the other is inherited by a child process that learns its number from the environment. Pump
 * reads what arrives into a byte log and a virtual screen, and the waiting methods repeat it until
 * their condition holds or time runs out. Take the setting first, start the child, then call
 * DoorStarted.
 */
#include "support/caller_line.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "support/door_run.h"

namespace testsupport {

CallerEnd::CallerEnd(Kind kind, int rows, int cols) : screen_(rows, cols) {
  int door = -1;
  if (kind == kSocket) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
    callerFd_ = fds[0];
    door = fds[1];
  } else {
    // The size is given at creation, so the door reads the right rows and columns from its first
    // query.
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&callerFd_, &door, nullptr, nullptr, &ws) != 0) throw std::runtime_error("openpty");
    ::fcntl(callerFd_, F_SETFD, FD_CLOEXEC);
    ::fcntl(door, F_SETFD, FD_CLOEXEC);
  }
  ::fcntl(callerFd_, F_SETFL, ::fcntl(callerFd_, F_GETFL) | O_NONBLOCK);
  // Held until the destructor, so the door's exit does not by itself close its end of the line.
  boardCopy_ = door;
  // Only this copy reaches the door: every other descriptor here closes on exec.
  inherited_ = ::dup(door);
}

CallerEnd::~CallerEnd() {
  for (int fd : {callerFd_, inherited_, boardCopy_})
    if (fd >= 0) ::close(fd);
}

std::pair<std::string, std::optional<std::string>> CallerEnd::Setting(std::string_view options) const {
  // With descriptor 7 and ",telnet" the value is "fd:7,telnet". After DoorStarted the number is
  // -1, so this has to be called before it.
  return {"DOOR_COM1", "fd:" + std::to_string(inherited_) + std::string(options)};
}

std::string CallerEnd::DevicePath() const {
  char name[64] = {};
  // Fails for a socket, which has no pts name; the result is then empty.
  if (::ptsname_r(callerFd_, name, sizeof name) != 0) return {};
  return name;
}

void CallerEnd::DoorStarted() {
  ::close(inherited_);
  // Keeps the destructor from closing a number that may since have been reused.
  inherited_ = -1;
}

void CallerEnd::Send(std::string_view bytes) {
  while (!bytes.empty() && callerFd_ >= 0) {
    ssize_t n = ::write(callerFd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;
    } else {
      // The line is full or the write was interrupted. Reading here lets a door that is itself
      // blocked on output go on and take input again.
      Pump(std::chrono::milliseconds(1));
    }
  }
}

std::size_t CallerEnd::SendSome(std::string_view bytes) {
  if (callerFd_ < 0) return 0;
  const ssize_t n = ::write(callerFd_, bytes.data(), bytes.size());
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void CallerEnd::Pump(std::chrono::milliseconds wait) {
  if (callerFd_ < 0 || ended_) return;
  // ReadInto gives false at end of file or on a read error; from then on Pump does nothing.
  ended_ = !ReadInto(callerFd_, wait, received_, screen_);
}

bool CallerEnd::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  return WaitUntil([&](const VtScreen& s) { return s.Contains(text); }, timeout);
}

bool CallerEnd::WaitForBytes(std::size_t count, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    Pump();
    // Tested before ended_, so bytes that arrive together with the end still count.
    if (received_.size() >= count) return true;
    if (std::chrono::steady_clock::now() >= end || ended_) return false;
    Pump(std::chrono::milliseconds(10));
  }
}

bool CallerEnd::WaitForEnd(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!ended_) {
    if (std::chrono::steady_clock::now() >= end) return false;
    Pump(std::chrono::milliseconds(10));
  }
  return true;
}

void CallerEnd::HangUp() {
  if (callerFd_ >= 0) ::close(callerFd_);
  // Turns later Send, SendSome and Pump calls into no-ops; the screen and log stay readable.
  callerFd_ = -1;
}

board::Board CallerBoard(const std::string& dir) {
  board::Board b = EmptyBoard(dir);
  b.localMode = false;
  b.captureOn = true;
  b.baudRate = 115200;
  b.settingsLines = {"Board Uploads", "1", "Y", "Y", "N"};
  return b;
}

std::unique_ptr<PtyScreen> DoorForCaller(const std::string& dir, CallerEnd& caller, const std::string& clock,
                                         PtyEnv env, std::string_view options) {
  // Added last, so it wins over a DOOR_COM1 already in env.
  env.push_back(caller.Setting(options));
  auto door = std::make_unique<PtyScreen>(DoorOnPty(dir, 25, std::move(env), clock));
  // The constructor above has forked by now, so the child holds its own copy.
  caller.DoorStarted();
  return door;
}

LoopbackListener ListenOnLoopback(int socketFlags) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | socketFlags, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port stays 0, so the kernel picks a free one, which getsockname reads back.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0)
    throw std::runtime_error("cannot listen on loopback");
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return {fd, ntohs(a.sin_port)};
}

int UnusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

}  // namespace testsupport
