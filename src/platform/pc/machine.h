#pragma once
// The virtual PC: the devices the door's lower layers program, bound together
// on one port bus. One machine is current; tests build their own and install it.

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/pc/bios.h"
#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/heap.h"
#include "platform/pc/pic8259.h"
#include "platform/pc/poll_watch.h"
#include "platform/pc/portbus.h"
#include "platform/pc/uart.h"

namespace platform::pc {

// What the machine does with a program found polling without progress: wait
// until `untilMicros` (monotonic) at the latest, or for input from the host;
// nullopt when nothing inside the machine is due. The host installs it; without
// one the program spins as on the real PC.
using IdleHook = void (*)(std::optional<std::int64_t> untilMicros);
void SetIdleHook(IdleHook hook);

// A PC/AT board as the BIOS leaves it after power-on: both interrupt
// controllers initialised and on the bus, the BIOS answering as an AT, the heap
// at its full budget, no serial ports until they are added.
struct Machine {
  Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  PortBus bus;
  Processor cpu;
  InterruptControllers pics;
  Bios bios;
  Heap heap;
  std::vector<std::unique_ptr<Uart>> uarts;

  // How long one bus access (a port read or write, a read of the tick count)
  // lets pass on the clock. On the host's clock time passes by itself (0);
  // a test on a ManualClock sets an AT's I/O cycle of about 1 us, so that a
  // loop polling a status register sees the character go out.
  std::int64_t busCycleMicros = 0;

  // Puts a UART at `base` (eight ports) with its interrupt line, gated by OUT2
  // as a PC serial card wires it, on input `irq` (0-15) of the controllers.
  Uart& AddUart(std::uint16_t base, int irq, UartLine& line, UartType type = UartType::k16550A);

  // Lets every timed device catch up with the clock's present. An interrupt
  // handler is a short burst of accesses: inside one the present stays the
  // moment it was entered at (unless each access takes a bus cycle of its
  // own), so the host's clock is not read again for each of them, and the
  // UARTs leave their lines alone, which were looked at just before the
  // handler and are again just after. A handler that polls waits in the
  // host and reads the clock afresh.
  void AdvanceToNow() {
    const bool inHandler = cpu.handlersRunning > 0;
    if (!inHandler || !handlerNow) {
      SetPresent(CurrentClock().MonotonicMicros());
      if (inHandler && busCycleMicros == 0) handlerNow = lastNow;
    }
    AdvanceDevices();
  }
  // What every bus access does first, after its own bus cycle. On the host's
  // clock the program runs in no time of the line between two waits in the
  // host (see Uart): the present is the one read at the last wait or look at
  // the tick count, and the devices are looked at only when one of them has
  // an event due by then, or the present has moved since they last were
  // (either makes `nextDue` no later than the present: one compare). A test's
  // clock moves only when the test moves it, between accesses, and an access
  // that takes a bus cycle moves it itself: either is read at every access,
  // and the lines looked at each time, as the test expects.
  void AdvanceForAccess() {
    if (ClockPerAccess()) [[unlikely]]
      return TimedAccess();
    if (lastNow * uart::kUnitsPerMicro < nextDue) [[likely]]
      return;
    AdvanceDevices();
  }
  bool ClockPerAccess() const { return busCycleMicros > 0 || detail::currentClock != nullptr; }
  // The host's clock read now: at a wake, at a look at the tick count.
  void ReadClock() { SetPresent(CurrentClock().MonotonicMicros()); }
  // The present as last read; the devices are looked at by the next access
  // when it has moved past the one they were brought up to.
  void SetPresent(std::int64_t micros) {
    lastNow = micros;
    if (devicesAt != lastNow) nextDue = std::numeric_limits<std::int64_t>::min();
  }
  // Brings the devices up to the present as last read, without reading the
  // clock: the program learns the time only from what it reads (a port, the
  // tick count) and from its waits, each of which reads the clock, so
  // between them (a section with interrupts off ending) the clock's
  // present is the one last read.
  void CatchUpToLastRead() {
    if (devicesAt != lastNow) AdvanceDevices();
  }
  // A UART looks at its line when the present has moved (on the host's
  // clock its line has taken what the host had only at a wait), and outside
  // a handler.
  void AdvanceDevices();
  // The earliest moment a timed device has something to do, if any; the idle
  // wait sleeps no longer than that.
  std::optional<std::int64_t> NextEventMicros() const;
  // The same, leaving out the characters a wait need not end for (see
  // Uart::NextVisibleEventMicros).
  std::optional<std::int64_t> NextVisibleEventMicros() const;
  // One bus access's worth of time (busCycleMicros).
  void BusCycle() {
    if (busCycleMicros > 0) CurrentClock().Sleep(busCycleMicros);
  }
  // An access on a clock read at every access: its bus cycle, then the
  // devices brought up to the clock's present.
  void TimedAccess();

  // Every read the program makes of a port or of the tick count goes between
  // these two: when the reads before made a poll, the first waits in the idle
  // hook until something can have changed.
  void BeforeRead() {
    if (idleArmed) WaitWhilePolling();
  }
  void AfterRead(std::uint32_t source, std::uint32_t value) {
    if (watch->Read(source, value)) idleArmed = true;
  }
  // Progress that ends a poll, for the watch: the devices moved (an interrupt
  // ran), or the program did something a poll does not (a port write outside
  // a handler, a screen change, input taken, a wait in the host).
  void DeviceProgress() {
    watch->DeviceProgress();
    idleArmed = false;
  }
  void ProgramProgress() {
    watch->ProgramProgress();
    idleArmed = false;
  }
  // An interrupt handler reads the same registers each time it runs: its
  // reads are watched apart from the program's, afresh at each entry.
  void HandlerEntered() {
    watch = &handlerPoll;
    handlerPoll.ProgramProgress();
    idleArmed = false;
    if (busCycleMicros == 0) handlerNow = lastNow;
  }
  void HandlerLeft() {
    if (cpu.handlersRunning > 0) return;
    handlerNow.reset();
    watch = &poll;
  }
  // Whether the UART on `line` can take a character from it now (true for a
  // line no UART is on): while one is shifting in, its end is a device event.
  bool LineTakesInput(const UartLine& line) const;
  // Whether a UART is sending a character that follows another in a stream.
  bool LinesStream() const {
    for (const auto& uart : uarts)
      if (uart->Streams()) return true;
    return false;
  }

  void WaitWhilePolling();
  // The program waits in the host (an idle wait, or asleep in a poll).
  void ProgramWaits() {
    for (auto& uart : uarts) uart->ProgramWaits();
  }
  PollWatch& Watch() { return *watch; }

  PollWatch poll;                // the program's reads
  PollWatch handlerPoll;         // the running interrupt handler's
  PollWatch* watch = &poll;      // the one the running code's reads go to
  bool idleArmed = false;
  std::int64_t lastNow = 0;                // the clock's monotonic present as last read
  std::int64_t devicesAt = -1;             // the present the devices were last brought up to
  std::optional<std::int64_t> handlerNow;  // the present inside the running handler
  // The earliest event due in any device, in the UART's units (Uart::NextDue);
  // the smallest value while the devices are behind the present.
  std::int64_t nextDue = std::numeric_limits<std::int64_t>::max();
  // Port reads and writes the program has made, for the benchmarks.
  std::uint64_t portReads = 0;
  std::uint64_t portWrites = 0;
};

namespace detail {
extern Machine* currentMachine;  // nullptr: the default machine
extern Machine* defaultMachine;  // set when the default machine is first made
Machine& DefaultMachine();
}  // namespace detail

// Every bus access comes here: once the default machine is made, no call.
inline Machine& CurrentMachine() {
  if (detail::currentMachine) return *detail::currentMachine;
  return detail::defaultMachine ? *detail::defaultMachine : detail::DefaultMachine();
}
// Installs `machine` as the current one (nullptr: the default machine); returns the previous.
Machine* SetMachine(Machine* machine);

}  // namespace platform::pc
