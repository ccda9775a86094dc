// The caller's line as the door assembles it: a UART on a stream line over a
// real socket pair, with telnet, UTF-8 or both, on a clock the input moves,
// fed a caller's bytes in pieces while a program sends and reads. What the
// caller gets is, once decoded, what the program sent, in order, with nothing
// lost or added, and never sooner than the line carries it; what the program
// reads is what the caller typed, decoded the same way, never sooner than the
// line brings it; what waits for a caller who reads nothing stays within its
// bound, and a line whose stream has ended shows no carrier.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/host/cp437_utf8.h"
#include "platform/host/host_wait.h"
#include "platform/host/line_stream.h"
#include "platform/host/telnet.h"
#include "platform/pc/clock.h"
#include "platform/pc/uart.h"
#include "support/kit_session.h"

namespace {

namespace uart = platform::pc::uart;
using fuzzsupport::Fail;

constexpr std::uint8_t kIac = 255;
constexpr std::uint8_t kSb = 250;
constexpr std::uint8_t kSe = 240;
constexpr std::uint8_t kWill = 251;
constexpr int kBitsPerChar = 10;  // 8N1

// The client's reading of what a telnet server sends: data with IAC IAC as
// one FFh; negotiations, subnegotiations and other commands dropped.
class TelnetClientReader {
 public:
  void Feed(std::uint8_t b, std::string& data) {
    switch (state_) {
      case State::kData:
        if (b == kIac) state_ = State::kIac; else data += static_cast<char>(b);
        return;
      case State::kIac:
        if (b == kIac) data += static_cast<char>(b);
        state_ = b == kIac ? State::kData : b == kSb ? State::kSub : b >= kWill ? State::kOption : State::kData;
        return;
      case State::kOption: state_ = State::kData; return;
      case State::kSub: if (b == kIac) state_ = State::kSubIac; return;
      case State::kSubIac: state_ = b == kSe ? State::kData : State::kSub; return;
    }
  }

 private:
  enum class State : std::uint8_t { kData, kIac, kOption, kSub, kSubIac };
  State state_ = State::kData;
};

struct Caller {
  int fd = -1;
  bool telnet = false;
  TelnetClientReader reader;
  std::string data;  // what the caller's terminal got, decoded from telnet
  void Read() {
    std::uint8_t buf[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        if (telnet) reader.Feed(buf[i], data); else data += static_cast<char>(buf[i]);
      }
    }
  }
};

// Bytes for a finding's message, the first of them in hexadecimal.
std::string Printed(const std::string& bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < 64; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", static_cast<std::uint8_t>(bytes[i]));
    text += hex;
  }
  return text + "(" + std::to_string(bytes.size()) + " bytes)";
}

// What the program's bytes become on the caller's terminal.
std::string AsShown(const std::string& sent, bool utf8) {
  if (!utf8) return sent;
  std::string shown;
  for (char c : sent) platform::host::Cp437ToUtf8(static_cast<std::uint8_t>(c), shown);
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t shape = in.ConsumeIntegral<std::uint8_t>();
  // Code page 437 when not UTF-8: the line does not wait for a terminal type
  // the fuzzed caller never gives.
  const platform::host::LineOptions options{.telnet = (shape & 1) != 0, .utf8 = (shape & 2) != 0, .cp437 = (shape & 2) == 0};
  const bool smallBuffers = shape & 4;
  static constexpr std::uint16_t kDivisors[] = {1, 3, 12, 48};  // 115200, 38400, 9600, 2400 bit/s
  const std::uint16_t divisor = kDivisors[(shape >> 3) & 3];
  const std::int64_t charMicros = kBitsPerChar * 1'000'000LL * divisor / 115200;

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) Fail("socketpair");
  if (smallBuffers) {
    const int bytes = 4096;
    ::setsockopt(fds[0], SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    ::setsockopt(fds[1], SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
  }
  platform::pc::ManualClock clock{{2024, 6, 15, 10, 0, 0, 0}};
  platform::pc::Clock* previous = platform::pc::SetClock(&clock);
  platform::host::HostWaitReset();
  const std::int64_t start = clock.MonotonicMicros();
  {
    platform::host::StreamLine line(std::make_unique<platform::host::ByteStream>(fds[0], fds[0], platform::host::Ownership::kOwned),
                              options);
    platform::pc::Uart chip(platform::pc::UartType::k16550A, line);
    const auto at = [&] { chip.AdvanceTo(clock.MonotonicMicros()); };
    const auto write = [&](std::uint16_t reg, std::uint8_t v) { at(); chip.PortWrite(reg, v); };
    const auto read = [&](std::uint16_t reg) { at(); return chip.PortRead(reg); };
    write(uart::kLcr, uart::kLcrDlab);
    write(uart::kDll, static_cast<std::uint8_t>(divisor));
    write(uart::kDlm, 0);
    write(uart::kLcr, 0x03);
    write(uart::kFcr, uart::kFcrEnable | uart::kFcrClearRx | uart::kFcrClearTx);
    write(uart::kMcr, uart::kMcrDtr | uart::kMcrRts | uart::kMcrOut2);

    Caller caller{.fd = fds[1], .telnet = options.telnet};
    std::string typed;   // every byte the caller sent
    std::string sent;    // every byte the program put in the THR
    std::string taken;   // every byte the program read from the RBR
    std::int64_t firstSent = -1;
    bool callerReads = true;
    while (in.remaining_bytes() > 0) {
      switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: {  // the caller types
          const std::string piece = in.ConsumeRandomLengthString(64);
          const ssize_t n = ::write(caller.fd, piece.data(), piece.size());
          if (n > 0) typed.append(piece, 0, static_cast<std::size_t>(n));
          break;
        }
        case 1: {  // the program sends a run of bytes as the THR takes them
          const std::string run = in.ConsumeRandomLengthString(in.ConsumeBool() ? 32 : 4096);
          for (char c : run) {
            while (!(read(uart::kLsr) & uart::kLsrThre)) clock.Advance(charMicros);
            if (firstSent < 0) firstSent = clock.MonotonicMicros();
            write(uart::kThr, static_cast<std::uint8_t>(c));
            sent += c;
          }
          break;
        }
        case 2:  // the program reads what has come
          while (read(uart::kLsr) & uart::kLsrDr) taken += static_cast<char>(read(uart::kRbr));
          break;
        case 3:  // time passes
          clock.Advance(in.ConsumeIntegralInRange<std::int64_t>(0, 200'000));
          at();
          break;
        case 4:  // the program waits, as the door does when idle
          platform::host::RunBeforeWait();
          break;
        case 5:
          callerReads = in.ConsumeBool();
          break;
      }
      at();
      if (callerReads) caller.Read();
      if (line.Stream().Pending() > platform::host::ByteStream::kPendingLimit) Fail("more waits than the bound");
      if (!line.Stream().Open() && (read(uart::kMsr) & uart::kMsrDcd)) Fail("carrier after the stream's end");

      const std::int64_t now = clock.MonotonicMicros();
      // The caller's side, decoded as its terminal would: a prefix of what was sent.
      const std::string expected = AsShown(sent, options.utf8);
      if (line.Stream().Open()) {
        if (!expected.starts_with(caller.data)) Fail("the caller got what was not sent");
        std::size_t chars = 0;
        for (char c : caller.data) chars += options.utf8 ? (static_cast<std::uint8_t>(c) & 0xC0) != 0x80 : 1;
        if (firstSent >= 0 && static_cast<std::int64_t>(chars) > (now - firstSent) / charMicros + 1)
          Fail("the caller got characters faster than the line carries them");
      }
      // The program's side: what the caller typed, decoded as the door reads it.
      std::string decoded;
      {
        platform::host::TelnetCodec server;
        server.Start();
        std::string data, reply;
        if (options.telnet) server.FromNetwork({reinterpret_cast<const std::uint8_t*>(typed.data()), typed.size()}, data, reply);
        else data = typed;
        platform::host::Utf8ToCp437 fromUtf8;
        for (char c : data) {
          if (options.utf8) fromUtf8.Feed(static_cast<std::uint8_t>(c), decoded); else decoded += c;
        }
      }
      if (!decoded.starts_with(taken))
        Fail("the program read what the caller did not type: " + Printed(taken) + " of " + Printed(decoded) +
             ", typed " + Printed(typed) + (options.telnet ? " telnet" : "") + (options.utf8 ? " utf8" : ""));
      if (static_cast<std::int64_t>(taken.size()) > (now - start) / charMicros + 1)
        Fail("the program read characters faster than the line brings them");
    }
    // At the end the rest goes: once the UART has sent its last character, a
    // caller who reads has all of it.
    if (callerReads) {
      for (int i = 0; i < 100 && line.Stream().Open(); ++i) {
        clock.Advance(charMicros * 20);
        at();
        line.Finish(0);
        caller.Read();
        if ((read(uart::kLsr) & uart::kLsrTemt) && line.Stream().Pending() == 0) break;
      }
      const std::string expected = AsShown(sent, options.utf8);
      if (line.Stream().Open() && caller.data != expected) Fail("the caller did not get all that was sent");
    }
  }
  ::close(fds[1]);
  platform::host::HostWaitReset();
  platform::pc::SetClock(previous);
  return 0;
}
