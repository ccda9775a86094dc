#include "platform/host/tty_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/lines.h"
#include "platform/pc/uart.h"

namespace {

using platform::pc::LineParams;
using platform::pc::Parity;
using platform::host::TtyPort;

// A pty pair: the port opens the slave by its path, the test looks at the
// master, where Linux shows the slave's termios.
class TtyPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[128];
    ASSERT_EQ(openpty(&master_, &slave_, name, nullptr, nullptr), 0);
    path_ = name;
  }
  void TearDown() override {
    ::close(slave_);
    ::close(master_);
  }

  std::unique_ptr<TtyPort> OpenPort() {
    std::string error;
    auto port = TtyPort::Open(path_, error);
    EXPECT_NE(port, nullptr) << error;
    return port;
  }
  termios Seen() const {
    termios t{};
    EXPECT_EQ(tcgetattr(master_, &t), 0);
    return t;
  }
  // What arrives until the line has been quiet a moment after the first byte.
  std::string ReadAll(int fd) {
    std::string got;
    pollfd p{fd, POLLIN, 0};
    char buf[256];
    while (poll(&p, 1, got.empty() ? 2000 : 20) > 0) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

TEST_F(TtyPortTest, OpensRawSoEveryByteIsData) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  termios t = Seen();
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_NE(fcntl(port->Fd(), F_GETFL) & O_NONBLOCK, 0);

  const std::string sent("a\nb\r\x03\x11\x13\xff\0", 9);
  ASSERT_EQ(::write(port->Fd(), sent.data(), sent.size()), ssize_t(sent.size()));
  EXPECT_EQ(ReadAll(master_), sent);
  ASSERT_EQ(::write(master_, sent.data(), sent.size()), ssize_t(sent.size()));
  EXPECT_EQ(ReadAll(port->Fd()), sent);
}

TEST_F(TtyPortTest, ASpeedBecomesTheNearestStandardRateWithinTenPercent) {
  struct Case {
    std::int64_t bitsPerSecond;
    speed_t seen;
  } cases[] = {
      {2400, B2400}, {115200, B115200}, {110, B110},  // 115200 / 1047
      {16457, B110},  // divisor 7: nothing within 10%, the speed stays
      {0, B110},      // divisor 0: the speed stays
      {9000, B9600}, {57600, B57600},   {38400, B38400},
  };
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  for (const auto& c : cases) {
    port->Apply({.bitsPerSecond = c.bitsPerSecond,
                 .dataBits = 8,
                 .parity = Parity::kNone,
                 .stopHalfBits = 2});
    termios t = Seen();
    EXPECT_EQ(cfgetospeed(&t), c.seen) << c.bitsPerSecond;
    EXPECT_EQ(cfgetispeed(&t), c.seen) << c.bitsPerSecond;
  }
  EXPECT_EQ(port->LastError(), 0);
}

TEST(TtyPortFormatTest, DataBitsParityAndStopBitsAreTheTermiosFlags) {
  struct Case {
    int dataBits;
    Parity parity;
    int stopHalfBits;
    tcflag_t flags;
  } cases[] = {
      {8, Parity::kNone, 2, CS8},
      {7, Parity::kEven, 2, CS7 | PARENB},
      {7, Parity::kOdd, 4, CS7 | PARENB | PARODD | CSTOPB},
      {5, Parity::kNone, 3, CS5 | CSTOPB},
      {6, Parity::kMark, 2, CS6 | PARENB | PARODD | CMSPAR},
      {7, Parity::kSpace, 4, CS7 | PARENB | CMSPAR | CSTOPB},
  };
  for (const auto& c : cases) {
    termios t{};
    t.c_cflag =
        CS8 | PARENB | PARODD | CMSPAR | CSTOPB | CREAD | CLOCAL;  // all replaced but the last two
    TtyPort::SetFormat(t, {.bitsPerSecond = 9600,
                           .dataBits = c.dataBits,
                           .parity = c.parity,
                           .stopHalfBits = c.stopHalfBits});
    EXPECT_EQ(t.c_cflag, c.flags | CREAD | CLOCAL)
        << c.dataBits << " bits, parity " << int(c.parity);
  }
}

// Linux ptys keep CS8 and clear PARENB whatever is asked, so on a pty only
// the parity's kind (PARODD, CMSPAR) and the stop bits show.
TEST_F(TtyPortTest, TheFormatReachesTheDeviceAsFarAsAPtyKeepsIt) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  port->Apply({.bitsPerSecond = 1200, .dataBits = 7, .parity = Parity::kMark, .stopHalfBits = 4});
  termios t = Seen();
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), tcflag_t(PARODD | CMSPAR | CSTOPB));
  EXPECT_EQ(cfgetospeed(&t), B1200);
  port->Apply({.bitsPerSecond = 1200, .dataBits = 8, .parity = Parity::kEven, .stopHalfBits = 2});
  t = Seen();
  EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR | CSTOPB), 0u);
  EXPECT_EQ(port->LastError(), 0);
}

// A pty has no break: the kernel takes TIOCSBRK and TIOCCBRK without error
// and the other side sees nothing of them, not even in packet mode, which
// does show other line events (raw mode turning XON/XOFF off).
TEST_F(TtyPortTest, BreakIsAskedOfTheKernelAndAPtyShowsNothingOfIt) {
  int on = 1;
  ASSERT_EQ(ioctl(master_, TIOCPKT, &on), 0);
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(ReadAll(master_), std::string(1, TIOCPKT_NOSTOP));
  port->SetBreak(true);
  EXPECT_EQ(port->LastError(), 0);
  ASSERT_EQ(::write(port->Fd(), "x", 1), 1);
  port->SetBreak(false);
  EXPECT_EQ(port->LastError(), 0);
  EXPECT_EQ(ReadAll(master_), std::string("\0x", 2));  // TIOCPKT_DATA, then the byte
}

TEST_F(TtyPortTest, APtyWithoutModemLinesShowsAConnectedModem) {
  auto port = OpenPort();
  ASSERT_NE(port, nullptr);
  port->SetModemOutputs(false, false);
  port->SetModemOutputs(true, true);
  EXPECT_EQ(port->LastError(), 0);
  EXPECT_EQ(port->ReadModemInputs(),
            (platform::pc::ModemInputs{.cts = true, .dsr = true, .ri = false, .dcd = true}));
}

TEST_F(TtyPortTest, ThePortIsLeftAsItWasFound) {
  termios found{};
  ASSERT_EQ(tcgetattr(slave_, &found), 0);
  found.c_lflag |= ICANON | ECHO;
  found.c_cflag |= CSTOPB | HUPCL;
  found.c_cflag &= ~CLOCAL;
  cfsetspeed(&found, B300);
  ASSERT_EQ(tcsetattr(slave_, TCSANOW, &found), 0);
  ASSERT_EQ(tcgetattr(master_, &found), 0);

  auto equal = [](const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
  };
  {
    auto port = OpenPort();
    ASSERT_NE(port, nullptr);
    port->Apply({.bitsPerSecond = 19200, .dataBits = 8, .parity = Parity::kOdd, .stopHalfBits = 2});
    port->SetBreak(true);
    EXPECT_FALSE(equal(Seen(), found));
    port->Restore();
    EXPECT_TRUE(equal(Seen(), found));
    port->Apply({.bitsPerSecond = 2400, .dataBits = 7, .parity = Parity::kNone, .stopHalfBits = 2});
    EXPECT_TRUE(equal(Seen(), found)) << "a restored port stays as found";
  }
  {
    auto port = OpenPort();  // the destructor restores too
    ASSERT_NE(port, nullptr);
    port->Apply({.bitsPerSecond = 9600, .dataBits = 8, .parity = Parity::kNone, .stopHalfBits = 2});
  }
  EXPECT_TRUE(equal(Seen(), found));
}

// A modem's lines behind the port, standing in for the kernel's modem-line
// requests, which a pty does not answer: the levels, and every request that
// set them.
struct FakeModem {
  int lines = 0;
  std::vector<unsigned long> sets;

  static FakeModem* current;
  static int Call(int, unsigned long request, int* bits) {
    FakeModem& m = *current;
    switch (request) {
      case TIOCMGET: *bits = m.lines; return 0;
      case TIOCMSET: m.lines = *bits; break;
      case TIOCMBIS: m.lines |= *bits; break;
      case TIOCMBIC: m.lines &= ~*bits; break;
      default: errno = EINVAL; return -1;
    }
    m.sets.push_back(request);
    return 0;
  }
};
FakeModem* FakeModem::current = nullptr;

// A modem set to hang up when DTR drops would drop the caller if opening the
// port, or the UART's reset, touched DTR: they stay as found until the
// program writes the MCR, and are put back as found at the end.
TEST_F(TtyPortTest, DtrAndRtsStayAsFoundUntilTheProgramSetsThem) {
  namespace uart = platform::pc::uart;
  constexpr int kDtrRts = TIOCM_DTR | TIOCM_RTS;
  constexpr int kConnected = TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
  for (int found : {kDtrRts, 0, TIOCM_DTR}) {
    SCOPED_TRACE(found);
    FakeModem modem;
    modem.lines = found | kConnected;
    FakeModem::current = &modem;
    platform::host::SetModemLineCall(&FakeModem::Call);
    {
      platform::host::OpenedLine opened = platform::host::OpenDeviceLine(path_, {});
      ASSERT_NE(opened.line, nullptr) << opened.error;
      platform::pc::Uart chip(platform::pc::UartType::k16550A, *opened.line);
      // What a program does before it raises its lines: the format, a look at the modem.
      chip.PortWrite(uart::kLcr, uart::kLcrDlab);
      chip.PortWrite(uart::kDll, 12);
      chip.PortWrite(uart::kDlm, 0);
      chip.PortWrite(uart::kLcr, 0x03);
      EXPECT_NE(chip.PortRead(uart::kMsr) & uart::kMsrDcd, 0);
      EXPECT_TRUE(modem.sets.empty()) << modem.sets.size() << " requests changed the lines";
      EXPECT_EQ(modem.lines & kDtrRts, found);

      chip.PortWrite(uart::kMcr, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);
      EXPECT_EQ(modem.lines & kDtrRts, kDtrRts);
      chip.PortWrite(uart::kMcr, uart::kMcrOut2);  // the program hangs up
      EXPECT_EQ(modem.lines & kDtrRts, 0);
    }
    EXPECT_EQ(modem.lines & kDtrRts, found) << "put back as found";
    platform::host::SetModemLineCall(nullptr);
  }
}

TEST(TtyPortOpenTest, APortThatCannotBeOpenedSaysWhyForTheSysop) {
  struct Case {
    const char* path;
    std::string error;
  } cases[] = {
      {"/dev/no-such-port", std::string("/dev/no-such-port: ") + std::strerror(ENOENT)},
      {"/dev/null", std::string("/dev/null: not a serial port (") + std::strerror(ENOTTY) + ")"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(TtyPort::Open(c.path, error), nullptr);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
