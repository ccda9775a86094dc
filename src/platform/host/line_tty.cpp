#include "platform/host/lines.h"
#include "platform/host/tty_port.h"
#include "platform/pc/clock.h"

namespace platform::host {
namespace {

// A serial port: the line follows the UART's format, modem lines and break,
// and its modem inputs are the port's own.
class TtyLine final : public StreamLine {
 public:
  TtyLine(std::unique_ptr<TtyPort> port, LineOptions options)
      : StreamLine(std::make_unique<ByteStream>(port->Fd(), port->Fd(), Ownership::kDevice), options),
        port_(std::move(port)) {}

  void SetLineParams(const pc::LineParams& params) override { port_->Apply(params); }
  void SetBreak(bool on) override { port_->SetBreak(on); }
  // The first call is the new UART's reset, which would drop DTR and so hang
  // up a modem that is on the line: the port keeps DTR and RTS as found until
  // the program sets them.
  void SetModemOutputs(bool dtr, bool rts) override {
    if (!programmed_) {
      programmed_ = true;
      return;
    }
    port_->SetModemOutputs(dtr, rts);
  }

 protected:
  // Sampled a thousand times a second: modem lines change at human speed.
  pc::ModemInputs StreamInputs() override {
    if (!Stream().Open()) return {};
    const std::int64_t now = pc::CurrentClock().MonotonicMicros();
    if (!sampledAt_ || now - *sampledAt_ >= kSampleMicros || now <= *sampledAt_) {
      inputs_ = port_->ReadModemInputs();
      sampledAt_ = now;
    }
    return inputs_;
  }

 private:
  static constexpr std::int64_t kSampleMicros = 1'000;
  std::unique_ptr<TtyPort> port_;
  bool programmed_ = false;
  pc::ModemInputs inputs_;
  std::optional<std::int64_t> sampledAt_;
};

}  // namespace

OpenedLine OpenDeviceLine(const std::string& path, LineOptions options) {
  std::string error;
  std::unique_ptr<TtyPort> port = TtyPort::Open(path, error);
  if (!port) return {nullptr, error};
  return {std::make_unique<TtyLine>(std::move(port), options), {}};
}

}  // namespace platform::host
