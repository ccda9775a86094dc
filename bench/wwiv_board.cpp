// What reading a WWIV board costs on a board of 100,000 files in four
// directories, as the board tool writes it: the day's figures (status.dat,
// zlog.dat and every .dir record for the day's bytes) and one directory's
// listing of the last 24 hours, each on a board opened afresh as a run of
// the door opens it.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "board/wwiv.h"
#include "report/boards/wwiv.h"

namespace {

constexpr int kFiles = 100'000;
constexpr std::int64_t kNow = 1'799'006'100;  // 2027-01-03 12:55 in America/Denver

const std::string& Root() {
  static const std::string dir = [] {
    setenv("TZ", "America/Denver", 1);
    tzset();
    std::string pattern = (std::filesystem::temp_directory_path() / "daytally-bench-wwiv-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    board::WwivBoard b;
    b.dir = pattern;
    b.date1 = "01/03/27";
    b.callsToday = 12;
    b.uploadsToday = 5;
    b.zlog.push_back({"01/02/27", 10, 4});
    // Ten days of uploads in four directories, one every 8.6 seconds.
    for (int d = 0; d < 4; ++d) b.dirs.push_back({"area" + std::to_string(d), {}, true, std::nullopt});
    for (int k = 0; k < kFiles; ++k) {
      const std::int64_t at = kNow - 864'000 + k * 864'000LL / kFiles;
      b.dirs[static_cast<std::size_t>(k % 4)].files.push_back(
          {"F" + std::to_string(k) + ".ZIP", at, 100'000u + static_cast<std::uint32_t>(k)});
    }
    if (!board::WriteWwivBoard(b, kNow).empty()) std::abort();
    return pattern;
  }();
  return dir;
}

report::Moment At(std::int64_t unix) {
  const time_t t = static_cast<time_t>(unix);
  tm l{};
  localtime_r(&t, &l);
  return {unix, {l.tm_year + 1900, l.tm_mon + 1, l.tm_mday, l.tm_hour, l.tm_min, l.tm_sec, 0}};
}

void BM_WwivTotals(benchmark::State& state) {
  const std::string& dir = Root();
  for (auto _ : state) {
    auto board = report::OpenWwivBoard(dir);
    benchmark::DoNotOptimize(board->Totals(At(kNow)));
  }
}
BENCHMARK(BM_WwivTotals)->Unit(benchmark::kMillisecond);

void BM_WwivUploadsOfADay(benchmark::State& state) {
  const std::string& dir = Root();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto board = report::OpenWwivBoard(dir);
    listed = board->UploadsSince(At(kNow - 86'400), "area1", [](std::string_view name) {
      benchmark::DoNotOptimize(name.data());
    });
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_WwivUploadsOfADay)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
