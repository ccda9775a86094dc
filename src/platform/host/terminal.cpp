#include "platform/host/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace platform::host::terminal {
namespace {

struct TerminalState {
  Source source = Source::kNone;
  int inFd = -1;
  int outFd = -1;
  int writeFd = -1;  // outFd's terminal opened again, never blocking
  bool ownsFd = false;
  bool modesSaved = false;
  termios savedModes{};
};

TerminalState& State() {
  static TerminalState state;
  return state;
}

constexpr std::string_view kDevTty = "/dev/tty";

// How long a terminal that takes nothing is waited for before the door's
// last words to it are given up.
constexpr int kStalledMillis = 250;

// True when all of `bytes` went out.
bool WriteAll(int fd, std::string_view bytes) {
  int stalled = 0;
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      stalled = 0;
    } else if (n < 0 && errno == EAGAIN) {
      if (stalled >= kStalledMillis) return false;
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 50);
      stalled += 50;
    } else if (!(n < 0 && errno == EINTR)) {
      return false;  // the terminal is gone; nothing left to put back
    }
  }
  return true;
}

// The same terminal as `fd` in a description of its own that never blocks:
// a terminal that takes no output (a stalled remote session) must not hold
// the door where a stop signal cannot reach it, and the mode of the
// descriptor the door was given stays as the board set it.
int OpenWriter(int fd) {
  char path[PATH_MAX];
  if (::ttyname_r(fd, path, sizeof path) != 0) return -1;
  return ::open(path, O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Keys arrive byte by byte, unechoed and untranslated; Ctrl-C and Ctrl-Z are
// keys for the door. Output processing stays as it was.
termios RawModes(termios t) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

// Opened without waiting: the open of a serial line that watches its modem
// lines waits for carrier, which a sysop's terminal on a cable may never
// raise. Reads then block as on any terminal; one with no carrier reads as
// gone, as when the sysop's terminal hangs up.
int OpenDevice(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  if (!::isatty(fd)) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

Choice ChooseTerminal(std::optional<std::string_view> setting, bool stdioIsTerminal,
                      bool stdioTakenByLine) {
  if (setting && !setting->empty()) {
    if (*setting == "none") return {Source::kNone, {}};
    if (*setting == "tty") return {Source::kDevice, std::string(kDevTty)};
    return {Source::kDevice, std::string(*setting)};
  }
  if (stdioIsTerminal && !stdioTakenByLine) return {Source::kStdio, {}};
  return {Source::kDevice, std::string(kDevTty)};
}

std::string DeviceProblem(const std::string& path) {
  // Non-blocking, so that a serial line without carrier does not hold the check.
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  const bool terminal = ::isatty(fd);
  ::close(fd);
  return terminal ? std::string{} : "not a terminal";
}

bool TerminalOpen(const Choice& choice) {
  TerminalRestore();
  auto& s = State();
  int in = -1;
  int out = -1;
  bool owns = false;
  if (choice.source == Source::kStdio) {
    if (!::isatty(STDIN_FILENO) || !::isatty(STDOUT_FILENO)) return false;
    in = STDIN_FILENO;
    out = STDOUT_FILENO;
  } else if (choice.source == Source::kDevice) {
    in = out = OpenDevice(choice.path);
    if (in < 0) return false;
    owns = true;
  } else {
    return false;
  }
  s.source = choice.source;
  s.inFd = in;
  s.outFd = out;
  s.writeFd = OpenWriter(out);
  s.ownsFd = owns;
  s.modesSaved = ::tcgetattr(in, &s.savedModes) == 0;
  if (s.modesSaved) {
    termios raw = RawModes(s.savedModes);
    ::tcsetattr(in, TCSANOW, &raw);
  }
  WriteAll(OutputFd(), kEnterSequence);
  return true;
}

bool TerminalActive() { return State().outFd >= 0; }
int InputFd() { return State().inFd; }
int OutputFd() { return State().writeFd >= 0 ? State().writeFd : State().outFd; }

void TerminalRestore() {
  auto& s = State();
  if (s.outFd < 0) return;
  const bool sent = WriteAll(OutputFd(), kLeaveSequence);
  // Drain first, so that the leave sequence is not cut off by the mode change;
  // a terminal that took nothing would never drain.
  if (s.modesSaved) ::tcsetattr(s.inFd, sent ? TCSADRAIN : TCSANOW, &s.savedModes);
  if (s.writeFd >= 0) ::close(s.writeFd);
  if (s.ownsFd) ::close(s.inFd);
  s = TerminalState{};
}

}  // namespace platform::host::terminal
