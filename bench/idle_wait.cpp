// What the idle wait costs and how soon a key gets through it: the processor
// share of a wait with nothing to read, and the time from a key's arrival on
// the terminal to the keyboard handing it out; the share of a driver's timed
// wait that polls the tick count without pause (put to sleep by the machine);
// and the time from a caller's key on a socket to the driver's CharReady, at
// 2400 and 115200 bit/s, through the UART, its line and the idle wait.

#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/dos/process.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "platform/host/line_stream.h"
#include "platform/pc/machine.h"
#include "serial/tick_timer.h"
#include "serial/uart_driver.h"

namespace {

// One timer tick: the longest a key prompt sleeps before looking at the clock.
constexpr std::int64_t kTickMicros = 54'925;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Terminal {
  int fds[2] = {-1, -1};
  Terminal() {
    if (::pipe(fds) != 0) std::abort();
    platform::host::keyboard::KeyboardAttach(fds[0], "xterm");
  }
  ~Terminal() {
    platform::host::keyboard::KeyboardReset();
    platform::host::HostWaitReset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
};

// A key prompt with no key: look, then wait one tick, as the door's prompt does.
void BM_IdlePromptCpuShare(benchmark::State& state) {
  Terminal terminal;
  double cpu0 = ProcessCpuSeconds();
  double wall0 = WallSeconds();
  for (auto _ : state) {
    if (!platform::host::keyboard::KeyAvailable()) platform::host::IdleWait(kTickMicros);
  }
  state.counters["cpu_percent"] =
      100.0 * (ProcessCpuSeconds() - cpu0) / (WallSeconds() - wall0);
}
BENCHMARK(BM_IdlePromptCpuShare)->Unit(benchmark::kMillisecond)->Iterations(40);

// A key typed while the prompt sleeps: time from the write to the key read.
void BM_KeyLatencyThroughIdleWait(benchmark::State& state) {
  Terminal terminal;
  for (auto _ : state) {
    double sent = 0;
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      sent = WallSeconds();
      if (::write(terminal.fds[1], "k", 1) != 1) std::abort();
    });
    while (!platform::host::keyboard::KeyAvailable()) platform::host::IdleWait(kTickMicros);
    double read = WallSeconds();
    benchmark::DoNotOptimize(platform::host::keyboard::ReadKeyByte());
    typist.join();
    state.SetIterationTime(read - sent);
  }
}
BENCHMARK(BM_KeyLatencyThroughIdleWait)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

// A drain held by flow control: five ticks of polling the tick count.
void BM_TimedWaitCpuShare(benchmark::State& state) {
  platform::dos::ProcessReset();  // the run-time's start-up: the machine's idle hook
  serial::TickTimerInit();
  double cpu0 = ProcessCpuSeconds();
  double wall0 = WallSeconds();
  for (auto _ : state) {
    serial::TickTimer t;
    serial::StartTimer(t, 5);
    while (!serial::TimerExpired(t)) {
    }
  }
  state.counters["cpu_percent"] = 100.0 * (ProcessCpuSeconds() - cpu0) / (WallSeconds() - wall0);
  platform::dos::ProcessReset();
}
BENCHMARK(BM_TimedWaitCpuShare)->Unit(benchmark::kMillisecond)->Iterations(4);

// The caller's side: a socket pair as a board hands it, a 16550A at COM1 on
// its stream, the serial driver open on it as the door opens it.
struct CallerLine {
  explicit CallerLine(std::int32_t baud) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
    line = std::make_unique<platform::host::StreamLine>(
        std::make_unique<platform::host::ByteStream>(fds[1], fds[1], platform::host::Ownership::kHanded),
        platform::host::LineOptions{});
    machine.AddUart(0x3F8, 4, *line);
    previous = platform::pc::SetMachine(&machine);
    platform::dos::ProcessReset();
    serial::SerialBaseInit();
    serial::UartDriverInit();
    serial::TickTimerInit();
    serial::OpenPort(port, 0, 2148, 4096);
    serial::SetLineFormat(port, baud, 0, 8, 1);
  }
  ~CallerLine() {
    serial::ClosePort(port);
    platform::dos::ProcessReset();
    platform::pc::SetMachine(previous);
    line.reset();
    platform::host::HostWaitReset();
    ::close(fds[0]);
    ::close(fds[1]);
  }
  int fds[2] = {-1, -1};
  platform::pc::Machine machine;
  std::unique_ptr<platform::host::StreamLine> line;
  platform::pc::Machine* previous = nullptr;
  serial::ComPort* port = nullptr;
};

// A key from the caller while the door waits as its key prompt does: the time
// from the write on the socket to CharReady. One character time of it is the
// line's own.
void BM_CallerKeyLatency(benchmark::State& state) {
  CallerLine caller(static_cast<std::int32_t>(state.range(0)));
  for (auto _ : state) {
    double sent = 0;
    std::thread typist([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(7));
      sent = WallSeconds();
      if (::write(caller.fds[0], "k", 1) != 1) std::abort();
    });
    while (!serial::CharReady(caller.port)) platform::host::IdleWait(kTickMicros);
    double ready = WallSeconds();
    std::uint8_t ch = 0;
    serial::GetChar(caller.port, ch);
    typist.join();
    state.SetIterationTime(ready - sent);
  }
}
BENCHMARK(BM_CallerKeyLatency)->Arg(2400)->Arg(115200)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
