// What drawing the sysop's screen costs: a whole frame, a frame where one row
// changed, and console output of 1 MB of board text with and without a
// terminal to draw on (the terminal here is /dev/null, so only our side counts).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dos/console.h"
#include "platform/host/screen.h"
#include "platform/pc/video.h"

namespace {

namespace ps = platform::host::screen;
namespace pv = platform::pc::video;

// A busy screen: box lines, text, a new attribute every few cells.
std::vector<std::uint8_t> BusyCells() {
  // 25 rows of 160 bytes: 80 cells a row, each a character byte followed by its attribute byte.
  std::vector<std::uint8_t> cells(25 * 160);
  const std::string text = "\xC9\xCD\xCD Board Uploads \xCD\xCD\xBB FILE.ZIP 12345 \xB3 ";
  for (std::size_t i = 0; i < cells.size() / 2; ++i) {
    cells[i * 2] = static_cast<std::uint8_t>(text[i % text.size()]);
    // The attribute changes every seven cells and runs from 0x10 to 0x7E, so bit 7 stays clear;
    // cell 777 (777 / 7 = 111 = 0x6F) starts again at 0x10.
    cells[i * 2 + 1] = static_cast<std::uint8_t>(0x10 + (i / 7) % 0x6F);
  }
  return cells;
}

void BM_RenderWholeFrame(benchmark::State& state) {
  auto cells = BusyCells();
  ps::Renderer r;
  r.SetTerminalSize(25, 80);
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The cells are the same every round, so the renderer must be made to forget the last frame or
    // there would be no change to draw.
    r.Invalidate();
    std::string out = r.Render({cells, 25, {}, false});
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderWholeFrame);

void BM_RenderOneRowChanged(benchmark::State& state) {
  auto cells = BusyCells();
  ps::Renderer r;
  r.SetTerminalSize(25, 80);
  // Drawn once untimed, so that the first timed frame already has a predecessor to differ from in
  // one row only.
  r.Render({cells, 25, {}, false});
  std::size_t bytes = 0;
  int n = 0;
  for (auto _ : state) {
    int row = n++ % 25;
    // Flips the low bit of the row's 80 character bytes and leaves the attributes: a space (0x20)
    // becomes '!' (0x21), and turns back when the row's turn comes again 25 frames later.
    for (int c = 0; c < 80; ++c) cells[static_cast<std::size_t>(row * 160 + c * 2)] ^= 1;
    std::string out = r.Render({cells, 25, {}, false});
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes_per_frame"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderOneRowChanged);

std::string BoardText() {
  // 68 columns before the line end, so no line wraps at 80.
  std::string line = " |   FILENAME.ZIP  ANOTHER.ARJ   THIRD.LZH     \xB3 12 files  3456 KB |\r\n";
  std::string text;
  while (text.size() < (1 << 20)) text += line;
  return text;
}

void ConsoleWrite(benchmark::State& state, bool withScreen) {
  pv::VideoReset({});
  platform::dos::console::ConsoleReset();
  int fd = withScreen ? ::open("/dev/null", O_WRONLY) : -1;
  ps::ScreenAttach(fd);
  // The plus turns the lambda into a plain function pointer, which the conditional needs to share
  // a type with nullptr.
  pv::SetChangeListener(withScreen ? +[] { ps::Changed(); } : nullptr);
  const std::string text = BoardText();
  for (auto _ : state) {
    platform::dos::console::Write(text);
    ps::Flush();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  // The listener goes first and the descriptor is closed last, so that no change is drawn to a
  // closed descriptor and the next benchmark starts detached.
  pv::SetChangeListener(nullptr);
  ps::ScreenAttach(-1);
  if (fd >= 0) ::close(fd);
}

void BM_ConsoleWriteNoScreen(benchmark::State& state) { ConsoleWrite(state, false); }
void BM_ConsoleWriteDrawn(benchmark::State& state) { ConsoleWrite(state, true); }
BENCHMARK(BM_ConsoleWriteNoScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConsoleWriteDrawn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
