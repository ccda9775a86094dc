#include "doorkit/caller_port.h"

#include "doorkit/session.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace doorkit {
namespace {

// The port's timed waits give up once the caller is gone: there is no one
// to wait for.
bool CallerGone() { return Kit().CallerPort != nullptr && !CallerCarrierDetected(); }

constexpr std::uint8_t kNoParity = 0;
constexpr std::uint8_t kEightDataBits = 8;
constexpr std::uint8_t kOneStopBit = 1;

}  // namespace

// A 0 leaves the driver's own address, IRQ or vector for the port.
void SetCallerPortDefaults() {
  KitState& k = Kit();
  const BbsConfigRecord& c = k.NodeConfig;
  serial::SetPortDefaults(k.CallerPortIndex,
                          static_cast<std::uint16_t>(ParseNumberOrZero(c.ComBaseText())),
                          c.ComIrq(),
                          static_cast<std::uint8_t>(ParseNumberOrZero(c.ComVectorText())));
}

// A port index outside the driver's tables fails there as no UART answering.
std::uint16_t OpenCallerPort(PortRings rings) {
  KitState& k = Kit();
  serial::Driver().OpenPort(k.CallerPort, k.CallerPortIndex, rings.input, rings.output);
  const std::uint16_t error = serial::LastComError();
  if (k.CallerPort != nullptr) k.CallerPort->AbortHook = &CallerGone;
  return error;
}

bool CallerPortOpen() { return Kit().CallerPort != nullptr; }

// A speed the driver refuses shows only in LastComError; the port stays open.
void SetCallerLineFormat() {
  serial::SetLineFormat(Kit().CallerPort, Kit().Caller.BaudRate, kNoParity, kEightDataBits,
                        kOneStopBit);
}

void RaiseCallerLines() {
  serial::ComPort* port = Kit().CallerPort;
  serial::ClearOptions(port, kKeepLinesOnClose);
  serial::SetDTR(port, true);
  serial::SetRTS(port, true);
}

// A caller who is gone, or goes while the output drains, takes nothing more:
// what is still queued is dropped rather than sent into the void at the
// line's rate.
void DrainCallerOutput(std::uint16_t ticks) {
  if (CallerCarrierDetected()) serial::DrainOutput(Kit().CallerPort, ticks);
  if (!CallerCarrierDetected()) serial::Driver().FlushBuffers(Kit().CallerPort, false, true);
}
void CloseCallerPort() { serial::ClosePort(Kit().CallerPort); }

bool CallerCarrierDetected() { return serial::CarrierDetected(Kit().CallerPort); }
bool CallerCharReady() { return serial::Driver().CharReady(Kit().CallerPort); }
std::uint8_t CallerGetChar() {
  std::uint8_t c = 0;
  serial::Driver().GetChar(Kit().CallerPort, c);
  return c;
}

std::uint16_t CallerOutputFree() { return serial::OutputFree(Kit().CallerPort); }
void PutCallerChar(std::uint8_t c) { serial::PutChar(Kit().CallerPort, c); }

}  // namespace doorkit
