#include "platform/pc/machine.h"

#include "platform/pc/clock.h"

namespace platform::pc {

namespace {
IdleHook idleHook = nullptr;
}  // namespace

void SetIdleHook(IdleHook hook) { idleHook = hook; }

namespace detail {
Machine* currentMachine = nullptr;
Machine* defaultMachine = nullptr;
Processor* currentCpu = nullptr;
Machine& DefaultMachine() {
  static Machine machine;
  defaultMachine = &machine;
  if (!currentMachine) currentCpu = &machine.cpu;
  return machine;
}
Processor& FirstCpu() {
  Processor& cpu = CurrentMachine().cpu;
  currentCpu = &cpu;
  return cpu;
}
}  // namespace detail

Machine::Machine() : pics(bus) {}

Uart& Machine::AddUart(std::uint16_t base, int irq, UartLine& line, UartType type) {
  auto& uart = *uarts.emplace_back(std::make_unique<Uart>(type, line));
  uart.WireIrq(pics, irq);
  uart.ReportDueTo(&nextDue);
  bus.Map(base, uart::kRegisterCount, &uart);
  ReadClock();
  return uart;
}

void Machine::AdvanceDevices() {
  const bool look = cpu.handlersRunning == 0 && (devicesAt != lastNow || ClockPerAccess());
  std::int64_t due = std::numeric_limits<std::int64_t>::max();
  for (auto& uart : uarts) {
    uart->AdvanceTo(lastNow, look ? Uart::LineLook::kLook : Uart::LineLook::kSkip);
    due = std::min(due, uart->NextDue());
  }
  nextDue = due;
  devicesAt = lastNow;
}

void Machine::TimedAccess() {
  BusCycle();
  AdvanceToNow();
}

std::optional<std::int64_t> Machine::NextEventMicros() const {
  std::optional<std::int64_t> next;
  for (const auto& uart : uarts)
    if (auto at = uart->NextEventMicros(); at && (!next || *at < *next)) next = at;
  return next;
}

std::optional<std::int64_t> Machine::NextVisibleEventMicros() const {
  std::optional<std::int64_t> next;
  for (const auto& uart : uarts)
    if (auto at = uart->NextVisibleEventMicros(); at && (!next || *at < *next)) next = at;
  return next;
}

// A polling program learns something at the next visible event or tick; the
// characters a UART sends before then are the idle hook's to pace.
void Machine::WaitWhilePolling() {
  idleArmed = false;
  std::optional<std::int64_t> until = NextVisibleEventMicros();
  PollWatch& watch = Watch();
  // The count the loop reads moves on at the next tick; while a UART streams
  // the loop is woken a group of its characters at a time instead (see the
  // idle hook), and reads the count as it then is.
  if (watch.WatchesTicks() && !LinesStream()) {
    Clock& clock = CurrentClock();
    const std::int64_t ofDay = clock.MicrosOfDay();
    const std::int64_t tickAt = clock.MonotonicMicros() + MicrosOfTick(TicksOfDay(ofDay) + 1) - ofDay;
    if (!until || tickAt < *until) until = tickAt;
  }
  // The read that follows takes its own bus cycle: it lands on the moment
  // itself, as the loop's own reads would have.
  if (until) *until -= busCycleMicros;
  watch.Woken();
  ProgramWaits();
  if (idleHook) idleHook(until);
  handlerNow.reset();
  ReadClock();
}

bool Machine::LineTakesInput(const UartLine& line) const {
  for (const auto& uart : uarts)
    if (&uart->Line() == &line) return uart->ReceiverFree();
  return true;
}

Machine* SetMachine(Machine* machine) {
  Machine* previous = detail::currentMachine;
  detail::currentMachine = machine;
  detail::currentCpu = machine ? &machine->cpu : detail::defaultMachine ? &detail::defaultMachine->cpu : nullptr;
  return previous;
}

}  // namespace platform::pc
