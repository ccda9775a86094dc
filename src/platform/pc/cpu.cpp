#include "platform/pc/cpu.h"

#include "platform/pc/machine.h"

namespace platform::pc {
namespace {

using detail::Cpu;

// What the BIOS's stray-interrupt handler does: end the interrupt at the
// controller that took it (both, for the slave's lines).
void EndStrayInterrupt(std::uint8_t vector) {
  Machine& m = CurrentMachine();
  constexpr std::uint8_t kSlaveFirst = 0x70, kSlaveLast = 0x77;
  if (vector >= kSlaveFirst && vector <= kSlaveLast)
    m.bus.Out(pic::kSlavePort + pic::kCommand, pic::kNonSpecificEoi);
  m.bus.Out(pic::kMasterPort + pic::kCommand, pic::kNonSpecificEoi);
}

}  // namespace

void SetDefinedPointHook(DefinedPointHook hook) { detail::definedPointHook = hook; }

InterruptVector GetVector(std::uint8_t number) { return Cpu().vectors[number]; }
void SetVector(std::uint8_t number, InterruptVector handler) { Cpu().vectors[number] = handler; }

namespace {
void RunInterrupts(Machine& m);

// Takes every pending, unmasked interrupt while IF is set; the machine is
// already up to date. Most calls find none pending and return at once.
inline void TakeInterrupts(Machine& m) {
  if (m.cpu.interruptsEnabled && m.pics.InterruptPending()) RunInterrupts(m);
}

// Setting IF takes what is pending at the present as last read.
inline void TakePending(Machine& m) {
  m.CatchUpToLastRead();
  TakeInterrupts(m);
}
}  // namespace

// Setting IF again is a defined point, as a bus access is: a loop that
// reads only inside sections with interrupts off (the driver's timed drain
// reads the tick count so) still meets one each turn.
void detail::InterruptFlagRestored() {
  Machine& m = CurrentMachine();
  m.cpu.interruptsEnabled = true;
  TakePending(m);
  AtDefinedPoint();
}

void EnableInterrupts() {
  Machine& m = CurrentMachine();
  m.cpu.interruptsEnabled = true;
  TakePending(m);
  AtDefinedPoint();
}

void DisableInterrupts() { Cpu().interruptsEnabled = false; }
bool InterruptsEnabled() { return Cpu().interruptsEnabled; }

namespace {

void RunInterrupts(Machine& m) {
  while (m.cpu.interruptsEnabled && m.pics.InterruptPending()) {
    std::uint8_t vector = m.pics.Acknowledge();
    InterruptVector handler = m.cpu.vectors[vector];
    m.cpu.interruptsEnabled = false;
    ++m.cpu.handlersRunning;
    m.HandlerEntered();
    if (handler)
      handler();
    else
      EndStrayInterrupt(vector);
    --m.cpu.handlersRunning;
    m.HandlerLeft();
    m.cpu.interruptsEnabled = true;  // IRET: the flags pushed on entry had IF set
    m.DeviceProgress();
  }
}

}  // namespace

// One bus access is one defined point. The machine is brought up to now once,
// before it: an access starts nothing that falls due at the same moment.
std::uint8_t PortIn(std::uint16_t port) {
  Machine& m = CurrentMachine();
  ++m.portReads;
  m.BeforeRead();
  if (m.cpu.interruptsEnabled) AtDefinedPoint();
  m.AdvanceForAccess();
  bool consumed = false;
  std::uint16_t offset = 0;
  std::uint8_t v;
  if (Uart* uart = m.bus.UartAt(port, offset)) {
    consumed = uart->ReadConsumes(offset);
    v = uart->Read(offset);
  } else {
    v = m.bus.In(port, consumed);
  }
  // Taking a received byte is work, not a poll, whatever its value.
  if (consumed)
    m.ProgramProgress();
  else
    m.AfterRead(port, v);
  TakeInterrupts(m);
  return v;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  Machine& m = CurrentMachine();
  ++m.portWrites;
  if (m.cpu.interruptsEnabled) AtDefinedPoint();
  // A write ends the writer's poll: the program's own, or the running handler's.
  // A handler woken from a poll that has since fed the transmitter is no longer
  // in it, however alike its next reads of IIR and LSR look.
  m.ProgramProgress();
  m.AdvanceForAccess();
  std::uint16_t offset = 0;
  if (Uart* uart = m.bus.UartAt(port, offset)) {
    uart->FinishAtWrite(!m.ClockPerAccess());
    uart->PortWrite(offset, value);
  } else
    m.bus.Out(port, value);
  TakeInterrupts(m);
}

void DeliverInterrupts() {
  Machine& m = CurrentMachine();
  m.AdvanceToNow();
  TakeInterrupts(m);
}

void NoteInputTaken() { CurrentMachine().ProgramProgress(); }

}  // namespace platform::pc
