/*
 * Resolves a host name and tries its addresses in the order found, each with a time-limited
 * non-blocking connect, then puts the first socket that connects behind a stream that owns it and
 * a line on that stream.
 */
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/lines.h"

namespace platform::host {
namespace {

// A caller's host that does not answer at all is given up after this long.
constexpr int kConnectTimeoutMs = 15'000;

// On success `fd` is the connected socket, still non-blocking, and the result is empty; on failure
// `fd` is -1, which keeps ConnectTcpLine's loop going.
std::string ConnectOne(const addrinfo& a, int& fd) {
  fd = ::socket(a.ai_family, a.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a.ai_protocol);
  if (fd < 0) return HostReason(errno);
  int error = 0;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int n;
      while ((n = ::poll(&p, 1, kConnectTimeoutMs)) < 0 && errno == EINTR) {
      }
      // Writability only says the attempt has ended; SO_ERROR gives 0 for a connection or the
      // error that stopped it.
      socklen_t len = sizeof error;
      if (n == 0)
        error = ETIMEDOUT;
      else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    }
  }
  if (error == 0) return {};
  ::close(fd);
  fd = -1;
  return HostReason(error);
}

}  // namespace

OpenedLine ConnectTcpLine(const std::string& host, std::uint16_t port, LineOptions options) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string where = host + " port " + std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0)
    return {nullptr, "cannot find " + host + ": " + ::gai_strerror(rc)};
  std::string error;
  int fd = -1;
  // The time limit is per address: three silent ones take about 45 s. Only the last failure's
  // reason is kept.
  for (addrinfo* a = found; a && fd < 0; a = a->ai_next) error = ConnectOne(*a, fd);
  ::freeaddrinfo(found);
  if (fd < 0) return {nullptr, "cannot connect to " + where + ": " + error};
  auto stream = std::make_unique<ByteStream>(fd, fd, Ownership::kOwned);
  return {std::make_unique<StreamLine>(std::move(stream), options), {}};
}

}  // namespace platform::host
