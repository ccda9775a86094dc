#pragma once
// The processor as the serial driver sees it: the interrupt vector table, the
// interrupt flag, and the points at which a pending hardware interrupt is
// taken. Everything runs in one thread; an interrupt runs only at those points.

#include <cstdint>

namespace platform {

using InterruptVector = void (*)();

InterruptVector GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptVector handler);

// Flags as PUSHF gives them; only the interrupt flag (bit 9) is modelled.
using CpuFlags = std::uint16_t;
inline constexpr CpuFlags kInterruptFlag = 0x0200;
CpuFlags SaveFlagsAndDisable();
void RestoreFlags(CpuFlags flags);  // a defined point: takes what is pending when IF comes back
void EnableInterrupts();
void DisableInterrupts();
bool InterruptsEnabled();

// Byte I/O on the machine's port bus; each is a defined point.
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// Takes every pending, unmasked interrupt while IF is set.
void DeliverInterrupts();

}  // namespace platform
