#include "platform/dos/door32.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "platform/dos/text_lines.h"
#include "platform/host/file_open.h"

namespace platform::dos {
namespace {

constexpr std::size_t kCommTypeLine = 0;
constexpr std::size_t kCommHandleLine = 1;
// A DOOR32.SYS is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kLargestFile = 64 * 1024;

std::optional<int> Whole(const std::string& text) {
  std::size_t from = text.find_first_not_of(' ');
  std::size_t to = text.find_last_not_of(' ');
  if (from == std::string::npos) return std::nullopt;
  int value = 0;
  auto [end, ec] = std::from_chars(text.data() + from, text.data() + to + 1, value);
  if (ec != std::errc{} || end != text.data() + to + 1 || value < 0) return std::nullopt;
  return value;
}

// The file's bytes, or the host's reason it cannot be read.
std::optional<std::string> ReadWhole(const std::string& path, std::string& error) {
  const host::hostfile::Opened opened = host::hostfile::OpenRegular(AT_FDCWD, path.c_str(), O_RDONLY, host::hostfile::AtLink::kFollow);
  if (opened.fd < 0) {
    error = opened.reason;
    return std::nullopt;
  }
  const int fd = opened.fd;
  std::string bytes;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::strerror(errno);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kLargestFile) {
      error = "larger than a DOOR32.SYS can be";
      ::close(fd);
      return std::nullopt;
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace

Door32Line LineFromDoor32(const host::LineSetting& setting) {
  const std::string& path = setting.path;
  std::string error;
  std::optional<std::string> bytes = ReadWhole(path, error);
  if (!bytes) return {std::nullopt, path + ": " + error};
  const std::vector<std::string> lines =
      TextLines({reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()});
  if (lines.size() <= kCommHandleLine)
    return {std::nullopt, path + ": " + std::to_string(lines.size()) +
                              " lines, where a DOOR32.SYS gives the comm type and handle on lines 1 and 2"};

  std::optional<int> type = Whole(lines[kCommTypeLine]);
  if (!type || *type > kDoor32Telnet)
    return {std::nullopt, path + ": line 1 is \"" + lines[kCommTypeLine] +
                              "\" where the comm type goes: 0 local, 1 serial or 2 telnet"};
  std::optional<int> handle = Whole(lines[kCommHandleLine]);
  if (*type == kDoor32Local) {
    // WWIV writes comm type 0 for a telnet caller and leaves the caller's
    // socket open on line 2: a descriptor that is an open socket is that
    // caller's line. Anything else there is a local session's leftover.
    struct stat st {};
    if (!handle || *handle <= 0 || ::fstat(*handle, &st) != 0 || !S_ISSOCK(st.st_mode)) return {};
  }
  if (!handle) {
    const std::string& text = lines[kCommHandleLine];
    // Boards write -1 there for a caller they hand no descriptor for.
    const std::size_t from = text.find_first_not_of(' ');
    const bool none = from != std::string::npos && text[from] == '-';
    return {std::nullopt,
            path + ": line 2 is \"" + text + "\" where the comm handle goes: the descriptor of the caller's line", none};
  }

  host::LineSetting line = setting;
  line.kind = host::LineKind::kFd;
  line.fd = *handle;
  line.path.clear();
  if (*type != kDoor32Serial) line.telnet = true;
  return {line, {}};
}

}  // namespace platform::dos
