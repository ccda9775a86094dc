/*
 * Measures timeouts in BIOS clock ticks and adds small port helpers on top of the driver table. A
 * wait starts with StartTimer and then polls CheckWait, which leaves the reason for stopping in
 * LastComError. TickTimerInit must run before the first tick is read, because the count comes
 * through a pointer that starts out null.
 */
#include "serial/tick_timer.h"

#include "platform/pc/bios.h"
#include "serial/interrupt_guard.h"
#include "serial/uart_registers.h"

namespace serial {
namespace {

using TickSource = std::uint32_t (*)();

struct TickTimerState {
  TickSource BiosTickCount = nullptr;
};

TickTimerState& Timer() {
  static TickTimerState state;
  return state;
}

constexpr std::uint8_t kKeepEverything = 0xFF;

}  // namespace

void TickTimerInit() { Timer().BiosTickCount = &platform::pc::BiosTickCount; }

std::int32_t ReadBiosTickCount() {
  // The timer interrupt advances the count between any two instructions: one
  // read with interrupts off sees both halves of the same value.
  std::uint32_t ticks = 0;
  WithInterruptsOff([&] { ticks = Timer().BiosTickCount(); });
  return static_cast<std::int32_t>(ticks);
}

void StartTimer(TickTimer& timer, std::int32_t ticks) {
  // TimerExpired allows for one midnight, so a wait is cut to a day.
  if (ticks > TicksPerDay) ticks = TicksPerDay;
  timer.StartTick = ReadBiosTickCount();
  timer.EndTick = timer.StartTick + ticks;
}

// Started 10 ticks before midnight for 30 ticks, EndTick is TicksPerDay + 20: after midnight a
// count of 20 is still in time, 21 has expired.
bool TimerExpired(TickTimer timer) {
  const std::int32_t now = ReadBiosTickCount();
  if (now > timer.EndTick) return true;
  // A count below the start means midnight has passed since.
  if (now < timer.StartTick) return now + TicksPerDay > timer.EndTick;
  return false;
}

bool CheckWait(ComPort* port, TickTimer timer) {
  // Expiry is tested first, so a wait that has also been aborted gives 2923.
  if (TimerExpired(timer)) {
    LastComError() = kComTimeout;
    return true;
  }
  if (port->AbortHook()) {
    LastComError() = kComAborted;
    return true;
  }
  return false;
}

void DrainOutput(ComPort* port, std::uint16_t ticks) {
  LastComError() = kComOk;
  TickTimer t;
  StartTimer(t, ticks);
  // The interrupt handler empties the ring meanwhile.
  while (LastComError() == kComOk && port->OutCount != 0 && !CheckWait(port, t)) {
  }
  const auto c = static_cast<ComErrorCode>(LastComError() % kReportedOffset);
  // CheckWait leaves the bare code, such as 2923; it is raised again as 12923 so that it passes
  // through ReportError.
  if (c == kComTimeout || c == kComAborted) Driver().ReportError(port, Reported(c));
}

std::uint16_t OutputFree(ComPort* port) {
  std::uint16_t inFree = 0, outFree = 0, inUsed = 0, outUsed = 0;
  Driver().GetBufferCounts(port, inFree, outFree, inUsed, outUsed);
  return outFree;
}

void SetDTR(ComPort* port, bool on) {
  Driver().SetModemControl(port, on, (port->McrShadow & uart::kMcrRts) != 0);
}

void SetRTS(ComPort* port, bool on) {
  Driver().SetModemControl(port, (port->McrShadow & uart::kMcrDtr) != 0, on);
}

std::uint8_t ReadModemStatus(ComPort* port, std::uint8_t keepMask) {
  WithInterruptsOff([&] { port->ModemStatus = Driver().GetModemStatus(port); });
  const std::uint8_t result = port->ModemStatus;
  WithInterruptsOff(
      [&] { port->ModemStatus = static_cast<std::uint8_t>(port->ModemStatus & keepMask); });
  return result;
}

bool CarrierDetected(ComPort* port) {
  return (ReadModemStatus(port, kKeepEverything) & uart::kMsrDcd) != 0;
}

void ClearOptions(ComPort* port, std::uint16_t mask) {
  // kOptSecondPic survives every mask: 0x1040 clears only 0x0040.
  port->Options = static_cast<std::uint16_t>(port->Options & ~(mask & ~ProtectedPortOptions));
}

}  // namespace serial
