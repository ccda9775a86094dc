// What reading an ENiGMA½ board costs on a board of 100,000 files, as the
// board tool writes it: the day's figures (a scan of the file table and the
// login history by local date) and one area's listing of the last 24 hours,
// each on a board opened afresh as a run of the door opens it.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "board/enigma.h"
#include "report/boards/enigma.h"

namespace {

constexpr int kFiles = 100'000;
constexpr std::int64_t kNow = 1'799'006'100;  // 2027-01-03 12:55 in America/Denver

const std::string& Install() {
  static const std::string dir = [] {
    setenv("TZ", "America/Denver", 1);
    tzset();
    std::string pattern = (std::filesystem::temp_directory_path() / "daytally-bench-enigma-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    board::EnigmaBoard b;
    b.dir = pattern;
    // Ten days of uploads in four areas, one every 8.6 seconds; a login a minute.
    for (int k = 0; k < kFiles; ++k) {
      const std::int64_t at = kNow - 864'000 + k * 864'000LL / kFiles;
      b.files.push_back({"area" + std::to_string(k % 4), "F" + std::to_string(k) + ".ZIP", 100'000u + k,
                         board::EnigmaTime(at)});
    }
    for (int k = 0; k < 14'400; ++k) b.logins.push_back(board::EnigmaTime(kNow - 864'000 + k * 60));
    if (!board::WriteEnigmaBoard(b).empty()) std::abort();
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

void BM_EnigmaTotals(benchmark::State& state) {
  const std::string& dir = Install();
  for (auto _ : state) {
    auto board = report::OpenEnigmaBoard(dir);
    benchmark::DoNotOptimize(board->Totals(At(kNow)));
  }
}
BENCHMARK(BM_EnigmaTotals)->Unit(benchmark::kMillisecond);

void BM_EnigmaUploadsOfADay(benchmark::State& state) {
  const std::string& dir = Install();
  std::size_t listed = 0;
  for (auto _ : state) {
    auto board = report::OpenEnigmaBoard(dir);
    listed = board->UploadsSince(At(kNow - 86'400), "area1", [](std::string_view name) {
      benchmark::DoNotOptimize(name.data());
    });
  }
  state.counters["listed"] = static_cast<double>(listed);
}
BENCHMARK(BM_EnigmaUploadsOfADay)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
