// How fast the host runs the UART model, its controllers and an interrupt
// handler: bytes moved per second of host time, against the 11,520 a second
// that a 115200 bit/s line needs (line_share_percent: the host's time as a
// share of the line's). The interrupt-driven cases jump the clock from event
// to event; the polled one is a program that spins on LSR for each byte, as a
// driver without interrupts would, and is put to sleep by the machine's watch
// on polling instead (polls_per_byte: the LSR reads that were made).

#include <benchmark/benchmark.h>

#include "line_share.h"

#include <string>

#include "platform/pc/clock.h"
#include "platform/pc/cpu.h"
#include "platform/pc/machine.h"
#include "platform/pc/uart.h"
#include "platform/host/host_wait.h"

namespace {

using namespace platform::pc;
using namespace platform::host;
using namespace platform::pc::uart;

constexpr std::uint16_t kBase = 0x3F8;
using bench::kBytes;
using bench::ReportLineShare;

std::size_t toSend = 0;
std::size_t received = 0;

void Handler() {
  for (;;) {
    std::uint8_t iir = PortIn(kBase + kIir);
    if (iir & kIirNoInt) break;
    switch (iir & 0x0E) {
      case kIirRdi:
      case kIirTimeout:
        while (PortIn(kBase + kLsr) & kLsrDr) {
          PortIn(kBase + kRbr);
          ++received;
        }
        break;
      case kIirThri:
        if (toSend > 0) {
          PortOut(kBase + kThr, 'x');
          --toSend;
        }
        break;
      default:
        PortIn(kBase + kLsr);
        PortIn(kBase + kMsr);
    }
  }
  PortOut(0x20, 0x20);
}

struct Bench {
  explicit Bench(std::uint8_t fcr) {
    previousClock = SetClock(&clock);
    previousMachine = SetMachine(&machine);
    SetVector(0x0C, Handler);
    PortOut(kBase + kLcr, kLcrDlab);
    PortOut(kBase + kDll, 1);
    PortOut(kBase + kDlm, 0);
    PortOut(kBase + kLcr, 0x03);
    PortOut(kBase + kFcr, fcr);
    PortOut(kBase + kMcr, kMcrDtr | kMcrRts | kMcrOut2);
    PortOut(0x21, 0xA8);
  }
  ~Bench() {
    SetMachine(previousMachine);
    SetClock(previousClock);
  }
  void RunUntil(bool (*done)()) {
    while (!done()) {
      std::int64_t now = clock.MonotonicMicros();
      std::int64_t next = machine.NextEventMicros().value_or(now + 1);
      clock.Advance(next > now ? next - now : 1);
      DeliverInterrupts();
    }
  }

  ManualClock clock{{2024, 1, 1, 12, 0, 0, 0}};
  MemoryLine line;
  Machine machine;
  Uart& uart = machine.AddUart(kBase, 4, line);
  Clock* previousClock;
  Machine* previousMachine;
};

void BM_InterruptDrivenTransmit(benchmark::State& state) {
  for (auto _ : state) {
    Bench b(0x00);
    toSend = kBytes;
    PortOut(kBase + kIer, kIerThri);
    b.RunUntil([] { return toSend == 0; });
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  ReportLineShare(state, kBytes);
}
BENCHMARK(BM_InterruptDrivenTransmit)->Unit(benchmark::kMillisecond);

void BM_InterruptDrivenReceiveWithFifo(benchmark::State& state) {
  std::string data(kBytes, 'r');
  for (auto _ : state) {
    Bench b(0xC7);
    received = 0;
    b.line.Feed(data);
    PortOut(kBase + kIer, kIerRdi);
    b.RunUntil([] { return received == kBytes; });
  }
  ReportLineShare(state, kBytes);
}
BENCHMARK(BM_InterruptDrivenReceiveWithFifo)->Unit(benchmark::kMillisecond);

void BM_PolledTransmitThroughTheIdleWatch(benchmark::State& state) {
  std::int64_t polls = 0;
  for (auto _ : state) {
    Bench b(0x00);
    SetIdleHook(&WaitWhilePolling);
    for (std::size_t i = 0; i < kBytes; ++i) {
      do ++polls;
      while (!(PortIn(kBase + kLsr) & kLsrThre));
      PortOut(kBase + kThr, 'x');
    }
    SetIdleHook(nullptr);
    benchmark::DoNotOptimize(b.line.Sent().size());
  }
  ReportLineShare(state, kBytes);
  state.counters["polls_per_byte"] =
      static_cast<double>(polls) / static_cast<double>(state.iterations() * kBytes);
}
BENCHMARK(BM_PolledTransmitThroughTheIdleWatch)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
