#include "platform/pc/machine.h"

#include "platform/pc/clock.h"

namespace platform {

namespace {
Machine* current = nullptr;
}  // namespace

Machine::Machine() : pics(bus) {}

Uart& Machine::AddUart(std::uint16_t base, int irq, UartLine& line, UartType type) {
  auto& uart = *uarts.emplace_back(std::make_unique<Uart>(type, line));
  uart.WireIrq([this, irq](bool level) { pics.SetIrq(irq, level); });
  bus.Map(base, uart::kRegisterCount, &uart);
  return uart;
}

void Machine::AdvanceToNow() {
  std::int64_t now = CurrentClock().MonotonicMicros();
  for (auto& uart : uarts) uart->AdvanceTo(now);
}

std::optional<std::int64_t> Machine::NextEventMicros() const {
  std::optional<std::int64_t> next;
  for (const auto& uart : uarts)
    if (auto at = uart->NextEventMicros(); at && (!next || *at < *next)) next = at;
  return next;
}

void Machine::BusCycle() {
  if (busCycleMicros > 0) CurrentClock().Sleep(busCycleMicros);
}

Machine& CurrentMachine() {
  static Machine defaultMachine;
  return current ? *current : defaultMachine;
}

Machine* SetMachine(Machine* machine) {
  Machine* previous = current;
  current = machine;
  return previous;
}

}  // namespace platform
