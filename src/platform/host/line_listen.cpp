#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/lines.h"

namespace platform {

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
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
  return {};
}

OpenedLine Listener::Accept(LineOptions options) {
  int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return {};
    return {nullptr, "cannot take the call: " + HostReason(errno)};
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // One caller: whoever comes after finds nobody listening.
  ::close(fd_);
  fd_ = -1;
  auto stream = std::make_unique<ByteStream>(fd, fd, Ownership::kOwned);
  return {std::make_unique<StreamLine>(std::move(stream), options), {}};
}

}  // namespace platform
