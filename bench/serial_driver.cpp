// How fast the host runs the serial driver on the virtual PC: bytes per second
// of host time through the output path as the door kit uses it (PutChar, a
// timed drain when the ring is full, the transmit interrupt) and through the
// input path (the receive interrupt with FIFOs, CharReady and GetChar), at
// 115200 bit/s. A line at that speed needs 11,520 bytes a second.
//
// On the test clock the drain's poll of the tick count is put to sleep by the
// machine until the next character ends, as on the host; on the host's clock
// the last benchmark drives a real 115200 bit/s line and gives the share of a
// core the virtual PC takes while it does.

#include <benchmark/benchmark.h>

#include "line_share.h"

#include <time.h>

#include <chrono>
#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/dos/process.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace {

using bench::kBytes;
using bench::ReportLineShare;

struct Bench {
  explicit Bench(bool hostClock = false, std::int64_t busCycle = 1) {
    previousClock = platform::pc::SetClock(hostClock ? nullptr : &clock);
    previousMachine = platform::pc::SetMachine(&machine);
    machine.busCycleMicros = hostClock ? 0 : busCycle;
    platform::dos::ProcessReset();
    serial::SerialBaseInit();
    serial::UartDriverInit();
    serial::TickTimerInit();
    serial::OpenPort(port, 0, 2148, 4096);
    serial::SetLineFormat(port, 115200, 0, 8, 1);
    serial::SetUartFifo(port->Base, true, 14);
  }
  ~Bench() {
    serial::ClosePort(port);
    platform::dos::ProcessReset();
    platform::pc::SetMachine(previousMachine);
    platform::pc::SetClock(previousClock);
  }

  platform::pc::ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  platform::pc::MemoryLine line;
  platform::pc::Machine machine;
  platform::pc::Uart& uart = machine.AddUart(0x3F8, 4, line);
  serial::ComPort* port = nullptr;
  platform::pc::Clock* previousClock;
  platform::pc::Machine* previousMachine;
};

void SendThroughTheDriver(Bench& b, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) {
    if (serial::OutputFree(b.port) == 0) serial::DrainOutput(b.port, 100);
    serial::PutChar(b.port, 'x');
  }
  serial::DrainOutput(b.port, 100);
}

void BM_DriverSend(benchmark::State& state) {
  for (auto _ : state) {
    Bench b;
    SendThroughTheDriver(b, kBytes);
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  ReportLineShare(state, kBytes);
}
BENCHMARK(BM_DriverSend)->Unit(benchmark::kMillisecond);

// The same with no time for a bus access, as the door runs on the host: only
// the machine's waits move the test clock.
void BM_DriverSendNoBusCycle(benchmark::State& state) {
  for (auto _ : state) {
    Bench b(false, 0);
    SendThroughTheDriver(b, kBytes);
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  ReportLineShare(state, kBytes);
}
BENCHMARK(BM_DriverSendNoBusCycle)->Unit(benchmark::kMillisecond);

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A fifth of a second of a 115200 bit/s line on the host's clock: the driver
// waits for the line in the host's wait, and the share of one core it took
// while the line was busy is what the virtual PC costs the line.
void BM_DriverSendOnHostClock(benchmark::State& state) {
  constexpr std::size_t kLineBytes = 2304;
  double cpu = 0, wall = 0, accesses = 0;
  for (auto _ : state) {
    Bench b(true);
    const double cpu0 = ProcessCpuSeconds();
    const auto wall0 = std::chrono::steady_clock::now();
    SendThroughTheDriver(b, kLineBytes);
    cpu += ProcessCpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    accesses += static_cast<double>(b.machine.portReads + b.machine.portWrites);
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  state.counters["cpu_percent"] = 100.0 * cpu / wall;
  state.counters["accesses_per_byte"] = accesses / static_cast<double>(state.iterations() * kLineBytes);
  state.counters["line_bytes_per_second"] = static_cast<double>(state.iterations() * kLineBytes) / wall;
}
BENCHMARK(BM_DriverSendOnHostClock)->Unit(benchmark::kMillisecond)->Iterations(3);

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
        platform::pc::DeliverInterrupts();
        continue;
      }
      serial::GetChar(b.port, ch);
      ++received;
    }
    benchmark::DoNotOptimize(ch);
  }
  ReportLineShare(state, kBytes);
}
BENCHMARK(BM_DriverReceive)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
