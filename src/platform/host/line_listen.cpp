/*
 * Waits for one caller on a TCP port and makes that connection a line. Open binds a non-blocking
 * listening socket; Accept is then called again and again, and returns an empty result while there
 * is no call yet. A connection counts as a call once it has sent a byte or has stayed open through
 * its first-look time, and one that ends sooner is dropped for the next. The connection under
 * watch and its deadline are kept in pending_ and pendingUntil_ between calls.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host_wait.h"
#include "platform/host/lines.h"
#include "platform/pc/clock.h"

namespace platform::host {
namespace {

// What a connection that has just come in shows of itself so far.
enum class Shows { kNothingYet, kInput, kEnd };

Shows LookAt(int fd) {
  char byte;
  // Peeking leaves the byte in the socket, so the stream made later still reads it.
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return Shows::kInput;
  if (n == 0) return Shows::kEnd;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return Shows::kNothingYet;
  return Shows::kEnd;  // reset by the other side
}

void CloseWatched(int& fd) {
  if (fd < 0) return;
  // Off the wait list before the close, as the system may give the same number to the next
  // descriptor opened.
  RemoveWaitDescriptor(fd);
  ::close(fd);
  fd = -1;
}

}  // namespace

Listener::~Listener() {
  CloseWatched(pending_);
  CloseWatched(fd_);
}

std::string Listener::Open(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string where = host + " port " + std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return "cannot find " + host + ": " + ::gai_strerror(rc);
  std::string error;
  // Addresses are tried in turn until one binds and listens; if none does, the error reported is
  // the last one's.
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd_ < 0) {
      error = HostReason(errno);
      continue;
    }
    // A door run just before may leave its connection in TIME_WAIT on the port.
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd_, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd_, 1) == 0) break;
    error = HostReason(errno);
    ::close(fd_);
    fd_ = -1;
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) return "cannot listen on " + where + ": " + error;
  AddWaitDescriptor(fd_);
  return {};
}

OpenedLine Listener::Accept(LineOptions options) {
  for (;;) {
    if (pending_ < 0) {
      pending_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (pending_ < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return {};
        return {nullptr, "cannot take the call: " + HostReason(errno)};
      }
      pendingUntil_ = pc::CurrentClock().MonotonicMicros() + kFirstLookMicros;
      AddWaitDescriptor(pending_);
      WakeBy(pendingUntil_);
    }
    const Shows shows = LookAt(pending_);
    if (shows == Shows::kEnd) {
      CloseWatched(pending_);  // nobody's call: the next in the queue, if any
      continue;
    }
    // A caller may wait in silence for the door to speak first, so silence up to the deadline is
    // taken as a call.
    if (shows == Shows::kNothingYet && pc::CurrentClock().MonotonicMicros() < pendingUntil_) return {};
    break;
  }
  // StreamLine registers the descriptor for itself, and clearing pending_ keeps the destructor
  // from closing what the stream now owns.
  RemoveWaitDescriptor(pending_);
  const int fd = pending_;
  pending_ = -1;
  // One caller: whoever comes after finds nobody listening.
  CloseWatched(fd_);
  auto stream = std::make_unique<ByteStream>(fd, fd, Ownership::kOwned);
  return {std::make_unique<StreamLine>(std::move(stream), options), {}};
}

}  // namespace platform::host
