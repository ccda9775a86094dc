#pragma once
// Timeouts counted in BIOS clock ticks, correct across midnight, and the port
// conveniences the door kit uses: free output room, a timed drain, DTR and
// RTS alone, the modem status, carrier and clearing option bits.

#include <cstdint>

#include "platform/pc/clock.h"
#include "serial/serial_base.h"

namespace serial {

inline constexpr std::int32_t TicksPerDay = static_cast<std::int32_t>(platform::pc::kTicksPerDay);

struct TickTimer {
  std::int32_t StartTick = 0;
  std::int32_t EndTick = 0;  // may pass TicksPerDay when the timeout runs past midnight
};

// Start-up: binds the timer to the BIOS tick count.
void TickTimerInit();
std::int32_t ReadBiosTickCount();

void StartTimer(TickTimer& timer, std::int32_t ticks);
bool TimerExpired(TickTimer timer);
// One step of a timed wait: true (with LastComError 2923 or 2926) when it must stop.
bool CheckWait(ComPort* port, TickTimer timer);

void DrainOutput(ComPort* port, std::uint16_t ticks);
std::uint16_t OutputFree(ComPort* port);
void SetDTR(ComPort* port, bool on);
void SetRTS(ComPort* port, bool on);
std::uint8_t ReadModemStatus(ComPort* port, std::uint8_t keepMask);
bool CarrierDetected(ComPort* port);
void ClearOptions(ComPort* port, std::uint16_t mask);

}  // namespace serial
