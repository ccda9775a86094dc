// How fast the host runs the serial driver on the virtual PC: bytes per second
// of host time through the output path as the door kit uses it (PutChar, a
// timed drain when the ring is full, the transmit interrupt) and through the
// input path (the receive interrupt with FIFOs, CharReady and GetChar), at
// 115200 bit/s. A line at that speed needs 11,520 bytes a second.

#include <benchmark/benchmark.h>

#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/dos/process.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace {

constexpr std::size_t kBytes = 64 * 1024;

struct Bench {
  Bench() {
    previousClock = platform::SetClock(&clock);
    previousMachine = platform::SetMachine(&machine);
    machine.busCycleMicros = 1;
    platform::ProcessReset();
    serial::SerialBaseInit();
    serial::UartDriverInit();
    serial::TickTimerInit();
    serial::OpenPort(port, 0, 2148, 4096);
    serial::SetLineFormat(port, 115200, 0, 8, 1);
    serial::SetUartFifo(port->Base, true, 14);
  }
  ~Bench() {
    serial::ClosePort(port);
    platform::ProcessReset();
    platform::SetMachine(previousMachine);
    platform::SetClock(previousClock);
  }

  platform::ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  platform::MemoryLine line;
  platform::Machine machine;
  platform::Uart& uart = machine.AddUart(0x3F8, 4, line);
  serial::ComPort* port = nullptr;
  platform::Clock* previousClock;
  platform::Machine* previousMachine;
};

void BM_DriverSend(benchmark::State& state) {
  for (auto _ : state) {
    Bench b;
    for (std::size_t i = 0; i < kBytes; ++i) {
      if (serial::OutputFree(b.port) == 0) serial::DrainOutput(b.port, 100);
      serial::PutChar(b.port, 'x');
    }
    serial::DrainOutput(b.port, 100);
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DriverSend)->Unit(benchmark::kMillisecond);

void BM_DriverReceive(benchmark::State& state) {
  const std::string data(kBytes, 'r');
  for (auto _ : state) {
    Bench b;
    b.line.Feed(data);
    std::size_t received = 0;
    std::uint8_t ch = 0;
    while (received < kBytes) {
      if (!serial::CharReady(b.port)) {
        b.clock.Advance(1);  // a turn of the caller's polling loop
        platform::DeliverInterrupts();
        continue;
      }
      serial::GetChar(b.port, ch);
      ++received;
    }
    benchmark::DoNotOptimize(ch);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_DriverReceive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
