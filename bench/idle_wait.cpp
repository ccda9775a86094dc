// What the idle wait costs and how soon a key gets through it: the processor
// share of a wait with nothing to read, and the time from a key's arrival on
// the terminal to the keyboard handing it out.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"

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
    platform::keyboard::KeyboardAttach(fds[0], "xterm");
  }
  ~Terminal() {
    platform::keyboard::KeyboardReset();
    platform::HostWaitReset();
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
    if (!platform::keyboard::KeyAvailable()) platform::IdleWait(kTickMicros);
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
    while (!platform::keyboard::KeyAvailable()) platform::IdleWait(kTickMicros);
    double read = WallSeconds();
    benchmark::DoNotOptimize(platform::keyboard::ReadKeyByte());
    typist.join();
    state.SetIterationTime(read - sent);
  }
}
BENCHMARK(BM_KeyLatencyThroughIdleWait)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
