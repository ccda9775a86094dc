/*
 * Keeps one process-wide interrupt flag and vector table, and sends port I/O to the current
 * machine's bus. Swapping the machine leaves flag and vectors as they were. Vectors start null,
 * interrupts enabled.
 */
#include "platform/cpu.h"

#include <array>

#include "platform/machine.h"

namespace platform {
namespace {

Machine* current = nullptr;

struct CpuState {
  std::array<InterruptVector, 256> vectors{};
  bool interruptsEnabled = true;
};

CpuState& Cpu() {
  static CpuState cpu;
  return cpu;
}

}  // namespace

Machine& CurrentMachine() {
  static Machine defaultMachine;
  return current ? *current : defaultMachine;
}

// Stores only the pointer, so the machine must outlive its turn; passing the returned value back
// restores the previous one, null meaning the default machine.
Machine* SetMachine(Machine* machine) {
  Machine* previous = current;
  current = machine;
  return previous;
}

InterruptVector GetVector(std::uint8_t number) { return Cpu().vectors[number]; }
void SetVector(std::uint8_t number, InterruptVector handler) { Cpu().vectors[number] = handler; }

// Sections nest: an inner call gets 0, so its RestoreFlags keeps interrupts off until the outer
// one hands back 0x0200.
CpuFlags SaveFlagsAndDisable() {
  CpuFlags flags = Cpu().interruptsEnabled ? kInterruptFlag : 0;
  Cpu().interruptsEnabled = false;
  return flags;
}

void RestoreFlags(CpuFlags flags) {
  Cpu().interruptsEnabled = (flags & kInterruptFlag) != 0;
  DeliverInterrupts();
}

void EnableInterrupts() {
  Cpu().interruptsEnabled = true;
  DeliverInterrupts();
}

void DisableInterrupts() { Cpu().interruptsEnabled = false; }
bool InterruptsEnabled() { return Cpu().interruptsEnabled; }

std::uint8_t PortIn(std::uint16_t port) {
  std::uint8_t v = CurrentMachine().bus.In(port);
  DeliverInterrupts();
  return v;
}

void PortOut(std::uint16_t port, std::uint8_t value) {
  CurrentMachine().bus.Out(port, value);
  DeliverInterrupts();
}

void DeliverInterrupts() {}

}  // namespace platform
