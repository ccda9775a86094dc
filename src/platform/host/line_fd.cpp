/*
 * Turns a descriptor the process already holds into a line, refusing one that is closed or not
 * open both ways. With kHanded the stream leaves it open at its end.
 */
#include <fcntl.h>

#include <cerrno>

#include "platform/host/lines.h"

namespace platform::host {

OpenedLine OpenFdLine(int fd, LineOptions options) {
  if (::fcntl(fd, F_GETFD) < 0) return {nullptr, "descriptor " + std::to_string(fd) + " is not open"};
  const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
  if (access != O_RDWR) return {nullptr, "descriptor " + std::to_string(fd) + " is not open for reading and writing"};
  auto stream = std::make_unique<ByteStream>(fd, fd, Ownership::kHanded);
  return {std::make_unique<StreamLine>(std::move(stream), options), {}};
}

}  // namespace platform::host
