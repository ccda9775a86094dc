/*
 * Puts a simulated PC under the serial layer and records its port traffic. Constructing a
 * SerialRig installs its machine and clock as the current ones and starts the layer on them;
 * AddUart must come before Spy for a port base, and Run moves time and delivers interrupts. The
 * destructor puts the former machine and clock back.
 */
#include "support/serial_rig.h"

#include "platform/pc/cpu.h"
#include "platform/dos/process.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace serial_test {

std::uint8_t PortSpy::PortRead(std::uint16_t offset) {
  // The device answers first because the log needs the value; a write is logged before it is
  // passed on.
  const std::uint8_t v = device_.PortRead(offset);
  accesses.push_back({false, static_cast<std::uint16_t>(first_ + offset), v});
  return v;
}

void PortSpy::PortWrite(std::uint16_t offset, std::uint8_t value) {
  accesses.push_back({true, static_cast<std::uint16_t>(first_ + offset), value});
  device_.PortWrite(offset, value);
}

// `port` is the absolute port number, as the log stores it, not an offset from the UART's base.
std::vector<std::uint8_t> PortSpy::WritesTo(std::uint16_t port) const {
  std::vector<std::uint8_t> values;
  for (const Access& a : accesses)
    if (a.write && a.port == port) values.push_back(a.value);
  return values;
}

SerialRig::SerialRig() : clock(AtTick(100'000)) {
  // The rig's machine and clock go in before the init calls, so the layer starts on them.
  machine.busCycleMicros = 1;
  previousClock_ = platform::pc::SetClock(&clock);
  previousMachine_ = platform::pc::SetMachine(&machine);
  platform::dos::ProcessReset();
  serial::SerialBaseInit();
  serial::UartDriverInit();
  serial::TickTimerInit();
}

SerialRig::~SerialRig() {
  platform::dos::ProcessReset();
  platform::pc::SetMachine(previousMachine_);
  platform::pc::SetClock(previousClock_);
}

RigUart& SerialRig::AddUart(std::uint16_t base, int irq, platform::pc::UartType type) {
  // A deque leaves its elements in place as it grows, so references handed out earlier stay valid.
  RigUart& u = uarts_.emplace_back();
  u.base = base;
  u.uart = &machine.AddUart(base, irq, u.line, type);
  return u;
}

PortSpy& SerialRig::Spy(std::uint16_t base) {
  platform::pc::PortDevice* device = nullptr;
  for (RigUart& u : uarts_)
    if (u.base == base) device = u.uart;
  spies_.push_back(std::make_unique<PortSpy>(base, *device));
  // The bus answers with its newest mapping, so the spy sees every access first.
  machine.bus.Map(base, 8, spies_.back().get());
  return *spies_.back();
}

void SerialRig::Run(std::int64_t micros) {
  // Main-line code that idles reaches a defined point every few microseconds.
  constexpr std::int64_t kStep = 10;
  // Time moves in whole steps: Run(25) advances 30 microseconds.
  for (std::int64_t t = 0; t < micros; t += kStep) {
    clock.Advance(kStep);
    platform::pc::DeliverInterrupts();
  }
}

platform::pc::LocalTime AtTick(std::int64_t tick) {
  constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;
  // Rounds up, since rounding down would land in the tick before. At 1,573,040 ticks a day, tick 1
  // starts at 54,925.49 microseconds, so the result is 54,926.
  const std::int64_t micros =
      (tick * kMicrosPerDay + platform::pc::kTicksPerDay - 1) / platform::pc::kTicksPerDay;
  platform::pc::LocalTime t{2026, 12, 21};
  t.hour = static_cast<int>(micros / 3'600'000'000LL);
  t.minute = static_cast<int>(micros / 60'000'000 % 60);
  t.second = static_cast<int>(micros / 1'000'000 % 60);
  t.microsecond = static_cast<int>(micros % 1'000'000);
  return t;
}

}  // namespace serial_test
