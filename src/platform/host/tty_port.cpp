/*
 * Drives a host serial port as an emulated UART's settings ask, through termios and the modem-line
 * ioctls. Open puts the device in raw mode and gives the object the termios and modem lines it
 * found. Apply, SetBreak and SetModemOutputs then change the port until Restore puts both back;
 * after that they do nothing. The destructor restores before it closes the descriptor. Once the
 * port is open, failed calls leave their errno in lastError_ and are not returned to the caller.
 */
#include "platform/host/tty_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::host {
namespace {

struct Rate {
  std::int64_t bitsPerSecond;
  speed_t speed;
};
constexpr std::array<Rate, 17> kRates{{
    {50, B50},     {75, B75},       {110, B110},     {134, B134},     {150, B150},   {200, B200},
    {300, B300},   {600, B600},     {1200, B1200},   {1800, B1800},   {2400, B2400}, {4800, B4800},
    {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
}};
constexpr std::int64_t kRateTolerance = 10;  // percent

constexpr std::array<tcflag_t, 4> kDataBits{CS5, CS6, CS7, CS8};  // 5 to 8 bits
constexpr int kFewestDataBits = 5;

struct ParityFlags {
  pc::Parity parity;
  tcflag_t flags;
};
#ifdef CMSPAR
constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;
#else
// Without CMSPAR, mark and space map to no parity flags, so those frames go out with no parity
// bit.
constexpr tcflag_t kParityBits = PARENB | PARODD;
#endif
constexpr std::array<ParityFlags, 5> kParities{{
    {pc::Parity::kNone, 0},
    {pc::Parity::kOdd, PARENB | PARODD},
    {pc::Parity::kEven, PARENB},
#ifdef CMSPAR
    {pc::Parity::kMark, PARENB | PARODD | CMSPAR},  // stick parity: PARODD picks the bit's level
    {pc::Parity::kSpace, PARENB | CMSPAR},
#else
    {pc::Parity::kMark, 0},
    {pc::Parity::kSpace, 0},
#endif
}};

constexpr int kOneStopBit = 2;  // in half bits

constexpr int kOutputLines = TIOCM_DTR | TIOCM_RTS;

ModemLineCall modemLineCall = nullptr;

// Open's probe and ModemLineRequest both come through here, so a replacement sees every modem-line
// call; the break requests go straight to ioctl.
int CallModemLines(int fd, unsigned long request, int* bits) {
  return modemLineCall != nullptr ? modemLineCall(fd, request, bits) : ioctl(fd, request, bits);
}

}  // namespace

// Holds for all ports at once; null brings ioctl back. Set it before Open for the probe there to
// use it.
void SetModemLineCall(ModemLineCall call) { modemLineCall = call; }

std::unique_ptr<TtyPort> TtyPort::Open(const std::string& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = path + ": " + std::strerror(errno);
    return nullptr;
  }
  termios found{};
  if (tcgetattr(fd, &found) != 0) {
    error = path + ": not a serial port (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  termios raw = found;
  cfmakeraw(&raw);
  // cfmakeraw leaves these two set if they were.
  raw.c_iflag &= ~(IXOFF | IXANY);
  // CLOCAL keeps a dropped carrier from hanging up the line.
  raw.c_cflag |= CLOCAL | CREAD;
  // With hardware flow control off, the driver leaves RTS to SetModemOutputs and does not hold
  // output back for CTS.
  raw.c_cflag &= ~CRTSCTS;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(fd, TCSANOW, &raw) != 0) {
    error = path + ": cannot set the port up (" + std::strerror(errno) + ")";
    ::close(fd);
    return nullptr;
  }
  // Stays empty on a terminal without modem lines, such as a pseudo-terminal; the object then
  // never tries to set any.
  std::optional<int> modemLines;
  if (int bits = 0; CallModemLines(fd, TIOCMGET, &bits) == 0) modemLines = bits;
  return std::unique_ptr<TtyPort>(new TtyPort(fd, found, modemLines));
}

TtyPort::TtyPort(int fd, const termios& found, std::optional<int> foundModemLines)
    : fd_(fd), found_(found), foundModemLines_(foundModemLines) {}

TtyPort::~TtyPort() {
  Restore();
  ::close(fd_);
}

bool TtyPort::Request(unsigned long request, int* bits) {
  if (ioctl(fd_, request, bits) == 0) return true;
  lastError_ = errno;
  return false;
}

bool TtyPort::ModemLineRequest(unsigned long request, int* bits) {
  if (CallModemLines(fd_, request, bits) == 0) return true;
  lastError_ = errno;
  return false;
}

// Takes the nearest table rate if it is within 10 percent of the one asked for. For 2000 the
// nearest is 1800: 200 * 100 is not above 2000 * 10, so B1800 is returned. For 14400, 9600 and
// 19200 are equally near, the earlier stays, and 480000 is above 144000, so there is none.
std::optional<speed_t> TtyPort::StandardSpeed(std::int64_t bitsPerSecond) {
  const Rate* best = nullptr;
  for (const Rate& rate : kRates)
    if (best == nullptr || std::llabs(rate.bitsPerSecond - bitsPerSecond) <
                               std::llabs(best->bitsPerSecond - bitsPerSecond))
      best = &rate;
  if (bitsPerSecond <= 0 ||
      std::llabs(best->bitsPerSecond - bitsPerSecond) * 100 > bitsPerSecond * kRateTolerance)
    return std::nullopt;
  return best->speed;
}

void TtyPort::SetFormat(termios& t, const pc::LineParams& params) {
  t.c_cflag &= ~(CSIZE | kParityBits | CSTOPB);
  // Fewer than 5 data bits wraps to a huge index, so any count outside 5 to 8 ends up as CS8.
  std::size_t size = static_cast<std::size_t>(params.dataBits - kFewestDataBits);
  t.c_cflag |= kDataBits[size < kDataBits.size() ? size : kDataBits.size() - 1];
  for (const ParityFlags& p : kParities)
    if (p.parity == params.parity) t.c_cflag |= p.flags;
  // Both 1.5 stop bits (3) and 2 (4) become CSTOPB.
  if (params.stopHalfBits > kOneStopBit) t.c_cflag |= CSTOPB;
}

// Starts from the port's current termios, so the raw modes set by Open stay. With no standard
// speed near enough, the format still changes and the old speed remains.
void TtyPort::Apply(const pc::LineParams& params) {
  if (restored_) return;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    lastError_ = errno;
    return;
  }
  SetFormat(t, params);
  if (auto speed = StandardSpeed(params.bitsPerSecond)) {
    cfsetispeed(&t, *speed);
    cfsetospeed(&t, *speed);
  }
  // At once, as the UART changes format when its LCR is written.
  if (tcsetattr(fd_, TCSANOW, &t) != 0) lastError_ = errno;
}

void TtyPort::SetBreak(bool on) {
  if (restored_ || on == breakOn_) return;
  // breakOn_ follows only a request that worked, so a failed one is tried again on the next call.
  if (Request(on ? TIOCSBRK : TIOCCBRK)) breakOn_ = on;
}

void TtyPort::SetModemOutputs(bool dtr, bool rts) {
  if (restored_) return;
  SetOutputLines((dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0));
}

void TtyPort::SetOutputLines(int on) {
  if (!foundModemLines_) return;
  // Restore passes the whole TIOCMGET word, input lines included; only DTR and RTS may be written.
  // With DTR alone on, DTR is set first and then RTS cleared.
  on &= kOutputLines;
  int off = kOutputLines & ~on;
  if (on != 0) ModemLineRequest(TIOCMBIS, &on);
  if (off != 0) ModemLineRequest(TIOCMBIC, &off);
}

pc::ModemInputs TtyPort::ReadModemInputs() {
  // With no modem lines to read, the other end is reported as present and ready.
  if (!foundModemLines_) return {.cts = true, .dsr = true, .ri = false, .dcd = true};
  int bits = 0;
  if (!ModemLineRequest(TIOCMGET, &bits)) return {};
  return {.cts = (bits & TIOCM_CTS) != 0,
          .dsr = (bits & TIOCM_DSR) != 0,
          .ri = (bits & TIOCM_RNG) != 0,
          .dcd = (bits & TIOCM_CAR) != 0};
}

void TtyPort::Restore() {
  if (restored_) return;
  // Must come before restored_ is set, since SetBreak does nothing afterwards and the line would
  // stay in break.
  if (breakOn_) SetBreak(false);
  restored_ = true;
  // What is still queued was sent at the door's format: let it leave first.
  if (tcsetattr(fd_, TCSADRAIN, &found_) != 0) lastError_ = errno;
  // After termios, since leaving speed 0 (B0) raises DTR by itself.
  if (foundModemLines_) SetOutputLines(*foundModemLines_);
}

}  // namespace platform::host
