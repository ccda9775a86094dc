// An area's uploads of the last 24 hours from a Synchronet .sid index of
// 1,000 and of 1,000,000 files, the same 100 of them in the last day: the
// search goes back from the end, so both should cost the same (within 10%).
// Each run opens the index, finds the first record of the day and lists
// from there, as the report does once for each caller.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "board/synchronet.h"
#include "report/boards/synchronet.h"

namespace {

constexpr std::int64_t kNow = 1800014400;
constexpr std::int64_t kDay = 86400;
constexpr std::uint64_t kInLastDay = 100;

// A board in a temporary directory, removed at exit.
class IndexBoard {
 public:
  explicit IndexBoard(std::uint64_t files) {
    char dir[] = "/tmp/daytally-bench-sbbs-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    dir_ = dir;
    board::synchronet::Board b;
    b.dir = dir_;
    // The older files a minute apart up to two days ago, then the day's a few minutes apart.
    const std::uint64_t older = files - kInLastDay;
    b.areas["main"].files.push_back(
        {"old.zip", static_cast<std::uint32_t>(kNow - 2 * kDay - static_cast<std::int64_t>(older) * 60), 1, older, 60});
    b.areas["main"].files.push_back({"new.zip", static_cast<std::uint32_t>(kNow - kDay + 1), 1, kInLastDay, 600});
    if (!board::synchronet::WriteBoard(b).empty()) std::abort();
  }
  ~IndexBoard() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& Dir() const { return dir_; }

 private:
  std::string dir_;
};

void BM_SynchronetUploadsSince(benchmark::State& state) {
  static IndexBoard small(1'000);
  static IndexBoard large(1'000'000);
  const IndexBoard& board = state.range(0) == 1'000 ? small : large;
  const auto sbbs = report::OpenSynchronetBoard(board.Dir());
  std::size_t names = 0;
  for (auto _ : state) {
    const std::size_t n = sbbs->UploadsSince({kNow - kDay, {}}, "main", [&](std::string_view name) {
      names += name.size();
    });
    if (n != kInLastDay) state.SkipWithError("wrong number of files listed");
    benchmark::DoNotOptimize(names);
  }
  state.counters["records"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SynchronetUploadsSince)->Arg(1'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
