#pragma once
// The line side of a UART: what its serial data pins and modem pins are wired
// to. The real bindings (socket, stdio, pty, serial tty) and the in-memory
// double used by tests implement it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace platform::pc {

// One character as it arrives on the receive pin, with the errors the
// receiver sees in it (LSR bits: 04h parity, 08h framing, 10h break).
struct LineChar {
  std::uint8_t data = 0;
  std::uint8_t errors = 0;
};

struct ModemInputs {
  bool cts = false;
  bool dsr = false;
  bool ri = false;
  bool dcd = false;
  bool operator==(const ModemInputs&) const = default;
};

// The line format the UART is programmed for, from its divisor latch and LCR.
enum class Parity : std::uint8_t { kNone, kOdd, kEven, kMark, kSpace };
struct LineParams {
  std::int64_t bitsPerSecond = 9600;  // 115200 / divisor, rounded down (0 for a divisor of 0)
  int dataBits = 8;                   // 5-8
  Parity parity = Parity::kNone;
  int stopHalfBits = 2;               // 2 (one stop bit), 3 (1.5), 4 (two)
  bool operator==(const LineParams&) const = default;
};

class UartLine {
 public:
  virtual ~UartLine() = default;
  // The next character waiting on the line, taken off it. The UART asks only
  // when its receiver is free, so a character waits here rather than overrun;
  // `nowMicros` is the present on the clock's monotonic scale.
  virtual std::optional<LineChar> Receive(std::int64_t nowMicros) = 0;
  // A whole character has left the transmit pin. `afterPause` when it did
  // not follow another in a stream: an echo or a reply, which a line passes
  // on at once, where the characters of a stream may go on together.
  virtual void Transmit(std::uint8_t data, bool afterPause) = 0;
  // The transmit pin is held at spacing (LCR break) or released.
  virtual void SetBreak(bool on) = 0;
  virtual void SetModemOutputs(bool dtr, bool rts) = 0;
  virtual ModemInputs GetModemInputs() = 0;
  // The program set a new speed or line format. A line with no such notion (a
  // socket) ignores it; a serial port follows it.
  virtual void SetLineParams(const LineParams& params) { (void)params; }
};

// The in-memory double: a test feeds what the caller types, reads what was
// sent, and sets the modem inputs. It starts as a connected modem: CTS, DSR
// and DCD on, RI off.
class MemoryLine final : public UartLine {
 public:
  void Feed(std::string_view bytes);
  void Feed(LineChar c) { incoming_.push_back(c); }
  std::size_t Waiting() const { return incoming_.size(); }

  const std::string& Sent() const { return sent_; }
  std::string TakeSent();

  void SetInputs(ModemInputs inputs) { inputs_ = inputs; }
  ModemInputs& Inputs() { return inputs_; }

  bool Dtr() const { return dtr_; }
  bool Rts() const { return rts_; }
  bool BreakOn() const { return breakOn_; }
  int Breaks() const { return breaks_; }  // breaks started so far

  std::optional<LineChar> Receive(std::int64_t nowMicros) override;
  void Transmit(std::uint8_t data, bool afterPause) override {
    (void)afterPause;
    sent_.push_back(static_cast<char>(data));
  }
  void SetBreak(bool on) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override { return inputs_; }
  void SetLineParams(const LineParams& params) override { params_ = params; }
  const LineParams& Params() const { return params_; }

 private:
  std::deque<LineChar> incoming_;
  std::string sent_;
  ModemInputs inputs_{.cts = true, .dsr = true, .ri = false, .dcd = true};
  bool dtr_ = false;
  bool rts_ = false;
  bool breakOn_ = false;
  int breaks_ = 0;
  LineParams params_{};
};

}  // namespace platform::pc
