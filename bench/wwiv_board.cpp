// What reading a WWIV board costs on a board of 100,000 files in four
// directories, as the board tool writes it: the day's figures (status.dat,
// zlog.dat and every .dir record for the day's bytes) and one directory's
// listing of the last 24 hours, each on a board opened afresh as a run of
// the door opens it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_read.h"
#include "board/wwiv.h"
#include "report/boards/wwiv.h"

namespace {

using bench::kFiles;
using bench::kNow;

const std::string& Root() {
  static const std::string dir = [] {
    const std::string pattern = bench::BoardDirectory("wwiv");
    board::WwivBoard b;
    b.dir = pattern;
    b.date1 = "01/03/27";
    b.callsToday = 12;
    b.uploadsToday = 5;
    b.zlog.push_back({"01/02/27", 10, 4});
    // Ten days of uploads in four directories, one every 8.6 seconds.
    for (int d = 0; d < 4; ++d) b.dirs.push_back({"area" + std::to_string(d), {}, true, std::nullopt});
    for (int k = 0; k < kFiles; ++k) {
      const std::int64_t at = bench::UploadTime(k);
      b.dirs[static_cast<std::size_t>(k % 4)].files.push_back(
          {"F" + std::to_string(k) + ".ZIP", at, 100'000u + static_cast<std::uint32_t>(k)});
    }
    if (!board::WriteWwivBoard(b, kNow).empty()) std::abort();
    return pattern;
  }();
  return dir;
}

void BM_WwivTotals(benchmark::State& state) { bench::TimeTotals(state, Root(), report::OpenWwivBoard); }
BENCHMARK(BM_WwivTotals)->Unit(benchmark::kMillisecond);

void BM_WwivUploadsOfADay(benchmark::State& state) { bench::TimeUploadsOfADay(state, Root(), report::OpenWwivBoard); }
BENCHMARK(BM_WwivUploadsOfADay)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
