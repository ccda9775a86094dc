#pragma once
// The processor as the serial driver sees it: the interrupt vector table, the
// interrupt flag, and the points at which a pending hardware interrupt is
// taken. Everything runs in one thread; an interrupt runs only at those points:
// restoring or setting the flag, port I/O, reading the BIOS tick count, and the
// platform's idle wait (DeliverInterrupts).

#include <array>
#include <cstdint>

namespace platform::pc {

using InterruptVector = void (*)();

// The processor's own state; it lives in the machine, so a test's machine
// starts with an empty vector table and interrupts enabled.
struct Processor {
  std::array<InterruptVector, 256> vectors{};
  bool interruptsEnabled = true;
  int handlersRunning = 0;  // interrupt handlers entered and not yet returned
};

InterruptVector GetVector(std::uint8_t number);
void SetVector(std::uint8_t number, InterruptVector handler);

// Flags as PUSHF gives them; only the interrupt flag (bit 9) is modelled.
using CpuFlags = std::uint16_t;
inline constexpr CpuFlags kInterruptFlag = 0x0200;

namespace detail {
// The current machine's processor, kept with the machine that is current:
// the driver saves and restores the flag several times for each byte it
// queues, and the two halves of that are inline.
extern Processor* currentCpu;
Processor& FirstCpu();  // the default machine's, made if need be
inline Processor& Cpu() { return currentCpu ? *currentCpu : FirstCpu(); }
// IF set again by a restore: a defined point, out of line.
void InterruptFlagRestored();
}  // namespace detail

inline CpuFlags SaveFlagsAndDisable() {
  Processor& cpu = detail::Cpu();
  const CpuFlags flags = cpu.interruptsEnabled ? kInterruptFlag : 0;
  cpu.interruptsEnabled = false;
  return flags;
}
// A defined point: takes what is pending when IF comes back. With IF still
// clear (a nested section) nothing can be taken.
inline void RestoreFlags(CpuFlags flags) {
  if (flags & kInterruptFlag)
    detail::InterruptFlagRestored();
  else
    detail::Cpu().interruptsEnabled = false;
}
void EnableInterrupts();
void DisableInterrupts();
bool InterruptsEnabled();

// Byte I/O on the machine's port bus; each is a defined point. The machine is
// brought up to the clock's present before the access, so a register read
// sees every character that has arrived by now.
std::uint8_t PortIn(std::uint16_t port);
void PortOut(std::uint16_t port, std::uint8_t value);

// Brings the machine up to now, then takes every pending, unmasked interrupt
// while IF is set. A handler runs with IF clear and returns with it set again,
// as IRET restores the flags; a handler that sets IF lets a higher-priority
// request nest. A vector that holds no handler acts as the BIOS's stray
// interrupt handler: it only ends the interrupt at the controllers.
void DeliverInterrupts();

// The program took input out of memory of its own: a byte from the ring its
// interrupt handler fills, a key from the keyboard's buffer. For the poll
// watch that is progress, as a port write is, whatever the byte.
void NoteInputTaken();

// What the run-time wants done at every defined point with interrupts
// enabled (it checks for a stop signal, which with IF clear waits for the
// next such point anyway). The machine knows nothing of it beyond this hook.
using DefinedPointHook = void (*)();
void SetDefinedPointHook(DefinedPointHook hook);
namespace detail {
inline DefinedPointHook definedPointHook = nullptr;
}  // namespace detail
// Inline: a bus access with IF set is one, several times for each byte on the line.
inline void AtDefinedPoint() {
  if (detail::definedPointHook) detail::definedPointHook();
}

}  // namespace platform::pc
