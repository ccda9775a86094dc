#pragma once
// A real serial port through termios, for a UART whose line is a modem or a
// null-modem cable. The port is taken as found and put back so at the end:
// its termios settings and its DTR and RTS.
//
// While the door has it the port is raw: every byte read is data (a break
// from the other side reads as NUL, a character with a parity error as it
// came), no XON/XOFF and no hardware flow control in the kernel, since the
// driver on the virtual PC does its own through RTS and CTS. CLOCAL is on:
// carrier is the driver's business, read through the MSR's DCD as on a PC.
// With CLOCAL off the kernel would hang the port up when DCD drops, after
// which the descriptor is dead and the port can no longer be put back.

#include <termios.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/pc/line.h"

namespace platform::host {

// How a port's modem lines are asked for and set: ioctl(2) with TIOCMGET,
// TIOCMSET, TIOCMBIS or TIOCMBIC. A pty has no modem lines, so a test stands
// in for a modem's here; nullptr puts ioctl(2) back. Every port's modem-line
// requests go through it, from its opening on.
using ModemLineCall = int (*)(int fd, unsigned long request, int* bits);
void SetModemLineCall(ModemLineCall call);

class TtyPort {
 public:
  // Opens the serial device at `path` (non-blocking, never as the
  // controlling terminal) and sets it raw. On failure gives nullptr and
  // `error` says why in one line that starts with the path, for the sysop.
  static std::unique_ptr<TtyPort> Open(const std::string& path, std::string& error);

  ~TtyPort();  // restores the port, then closes it
  TtyPort(const TtyPort&) = delete;
  TtyPort& operator=(const TtyPort&) = delete;

  // Speed, data bits, parity and stop bits as the UART is programmed. The
  // speed becomes the nearest standard termios rate within 10%; with none
  // that near (or no speed, a divisor of 0) the port keeps its speed. 1.5
  // stop bits (only with 5 data bits) are asked for as two, which a
  // 16550-family port sends as 1.5 with 5 data bits.
  void Apply(const pc::LineParams& params);
  // The transmit line held at spacing (on) or released.
  void SetBreak(bool on);
  void SetModemOutputs(bool dtr, bool rts);
  // CTS, DSR, RI and DCD now. A device without modem lines (a pty) shows a
  // connected modem: CTS, DSR and DCD on. A port that stopped answering (a
  // USB adapter pulled out) shows all off: the caller is gone.
  pc::ModemInputs ReadModemInputs();
  // Puts back the termios settings and DTR and RTS as found and ends any
  // break, once; after it the port's other calls change nothing.
  void Restore();

  int Fd() const { return fd_; }
  // errno of the last request the host refused, 0 if none was.
  int LastError() const { return lastError_; }

  // The standard termios rate nearest to `bitsPerSecond`, if one is within 10%.
  static std::optional<speed_t> StandardSpeed(std::int64_t bitsPerSecond);
  // Sets CSIZE, PARENB, PARODD, CMSPAR and CSTOPB in `t` for `params`. Where
  // the host has no stick parity (CMSPAR), mark and space go without parity.
  static void SetFormat(termios& t, const pc::LineParams& params);

 private:
  TtyPort(int fd, const termios& found, std::optional<int> foundModemLines);
  bool Request(unsigned long request, int* bits = nullptr);
  bool ModemLineRequest(unsigned long request, int* bits);
  void SetOutputLines(int on);  // DTR and RTS as in `on` (TIOCM_* bits)

  int fd_;
  termios found_;
  std::optional<int> foundModemLines_;  // TIOCM_* as found; none without modem lines
  bool breakOn_ = false;
  bool restored_ = false;
  int lastError_ = 0;
};

}  // namespace platform::host
