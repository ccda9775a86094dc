#pragma once
// What the serial benchmarks report beside their speed: the share of a
// 115200 bit/s line's time that the host spends moving its bytes.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>

namespace bench {

inline constexpr std::size_t kBytes = 64 * 1024;
// A 115200 bit/s line with ten bits a character.
inline constexpr double kLineBytesPerSecond = 11'520;

// Host time over line time, in percent, for `bytes` a run.
inline void ReportLineShare(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["line_share_percent"] =
      benchmark::Counter(static_cast<double>(bytes) / kLineBytesPerSecond / 100,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace bench
