#pragma once
// What the board-reading benchmarks share: a board of 100,000 files made in
// a temporary directory, the moment the reads take as now, and the two reads
// a run of the door makes, each on a board opened afresh as a run opens it.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "report/board.h"

namespace bench {

inline constexpr int kFiles = 100'000;
inline constexpr std::int64_t kNow = 1'799'006'100;  // 2027-01-03 12:55 in America/Denver
// Ten days of uploads: the upload time of file `k` of kFiles, one every 8.6 seconds.
inline std::int64_t UploadTime(int k) { return kNow - 864'000 + k * 864'000LL / kFiles; }

// A new directory for a board of `kind`, with the local time the board's.
inline std::string BoardDirectory(std::string_view kind) {
  setenv("TZ", "America/Denver", 1);
  tzset();
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("daytally-bench-" + std::string(kind) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

inline report::Moment At(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  tm l{};
  localtime_r(&t, &l);
  return {unix, {l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, 0}};
}

using BoardOpen = std::unique_ptr<report::Board> (*)(std::string_view dir);

// The day's figures.
inline void TimeTotals(benchmark::State& state, const std::string& dir, BoardOpen open) {
  for (auto _ : state) {
    auto board = open(dir);
    benchmark::DoNotOptimize(board->Totals(At(kNow)));
  }
}

// One area's listing of the last 24 hours.
inline void TimeUploadsOfADay(benchmark::State& state, const std::string& dir, BoardOpen open) {
  std::size_t listed = 0;
  for (auto _ : state) {
    auto board = open(dir);
    listed = board->UploadsSince(At(kNow - 86'400), "area1", [](std::string_view name) {
      benchmark::DoNotOptimize(name.data());
    });
  }
  state.counters["listed"] = static_cast<double>(listed);
}

}  // namespace bench
