#pragma once
// The line side of a UART: what its serial data pins and modem pins are wired
// to. The real bindings (socket, stdio, pty, serial tty) and the in-memory
// double used by tests implement it.

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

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

class UartLine {
 public:
  virtual ~UartLine() = default;
  // The next character waiting on the line, taken off it. The UART asks only
  // when its receiver is free, so a character waits here rather than overrun.
  virtual std::optional<LineChar> Receive() = 0;
  // A whole character has left the transmit pin.
  virtual void Transmit(std::uint8_t data) = 0;
  // The transmit pin is held at spacing (LCR break) or released.
  virtual void SetBreak(bool on) = 0;
  virtual void SetModemOutputs(bool dtr, bool rts) = 0;
  virtual ModemInputs GetModemInputs() = 0;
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

  std::optional<LineChar> Receive() override;
  void Transmit(std::uint8_t data) override { sent_.push_back(static_cast<char>(data)); }
  void SetBreak(bool on) override;
  void SetModemOutputs(bool dtr, bool rts) override;
  ModemInputs GetModemInputs() override { return inputs_; }

 private:
  std::deque<LineChar> incoming_;
  std::string sent_;
  ModemInputs inputs_{.cts = true, .dsr = true, .ri = false, .dcd = true};
  bool dtr_ = false;
  bool rts_ = false;
  bool breakOn_ = false;
  int breaks_ = 0;
};

}  // namespace platform
