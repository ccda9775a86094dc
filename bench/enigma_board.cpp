// What reading an ENiGMA½ board costs on a board of 100,000 files, as the
// board tool writes it: the day's figures (a scan of the file table and the
// login history by local date) and one area's listing of the last 24 hours,
// each on a board opened afresh as a run of the door opens it.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "board_read.h"
#include "board/enigma.h"
#include "report/boards/enigma.h"

namespace {

using bench::kFiles;
using bench::kNow;

const std::string& Install() {
  static const std::string dir = [] {
    const std::string pattern = bench::BoardDirectory("enigma");
    board::EnigmaBoard b;
    b.dir = pattern;
    // Ten days of uploads in four areas, one every 8.6 seconds; a login a minute.
    for (int k = 0; k < kFiles; ++k) {
      const std::int64_t at = bench::UploadTime(k);
      b.files.push_back({"area" + std::to_string(k % 4), "F" + std::to_string(k) + ".ZIP", 100'000u + k,
                         board::EnigmaTime(at)});
    }
    for (int k = 0; k < 14'400; ++k) b.logins.push_back(board::EnigmaTime(kNow - 864'000 + k * 60));
    if (!board::WriteEnigmaBoard(b).empty()) std::abort();
    return pattern;
  }();
  return dir;
}

void BM_EnigmaTotals(benchmark::State& state) { bench::TimeTotals(state, Install(), report::OpenEnigmaBoard); }
BENCHMARK(BM_EnigmaTotals)->Unit(benchmark::kMillisecond);

void BM_EnigmaUploadsOfADay(benchmark::State& state) { bench::TimeUploadsOfADay(state, Install(), report::OpenEnigmaBoard); }
BENCHMARK(BM_EnigmaUploadsOfADay)->Unit(benchmark::kMillisecond);

}  // namespace
BENCHMARK_MAIN();
