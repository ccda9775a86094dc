// The local copy of the caller's screen against libvterm: AnsiFeed on 1 MB of
// typical board output (text, colours, cursor moves, the odd clear screen)
// against libvterm on the same bytes; WriteColoured on 1 MB of the board's own
// markup against libvterm on the escape sequences that markup stands for, so
// that both draw the same screen (fed the "@X" markup itself, libvterm would
// draw each colour code as four characters). Bytes of the input a second;
// the markup's bytes for both sides of the second pair.

#include <benchmark/benchmark.h>
#include <vterm.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "doorkit/ansi_feed.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/pc/video.h"

namespace {

constexpr std::size_t kTextBytes = 1 << 20;

const char* const kWords[] = {"the", "upload", "of", "files", "ZIP", "today", "conference", "board", "caller",
                              "node", "bastards!!", "Vellumtallyscan", "|", "---------", "MB's", "Calls"};

// Lines of board output: each line a few words with a colour change every
// few words and now and then a cursor move or a clear screen. `ansi` gives
// the escape sequences a caller receives, otherwise the board's "@X" markup.
std::vector<std::string> BoardLines(bool ansi) {
  std::mt19937 rng(1994);
  std::vector<std::string> lines;
  std::size_t total = 0;
  while (total < kTextBytes) {
    std::string line;
    if (rng() % 60 == 0) line += ansi ? "\x1B[2J" : "@CLS@";
    if (ansi && rng() % 8 == 0) line += "\x1B[" + std::to_string(1 + rng() % 25) + ";" + std::to_string(1 + rng() % 40) + "H";
    if (ansi && rng() % 8 == 0) line += "\x1B[" + std::to_string(1 + rng() % 10) + "C";
    std::size_t visible = 0;
    while (visible < 70) {
      if (rng() % 3 == 0) {
        const unsigned bg = rng() % 8, fg = rng() % 16;
        if (ansi) {
          line += "\x1B[0;" + std::to_string(40 + bg) + ";" + (fg > 7 ? "1;" : "") + std::to_string(30 + fg % 8) + "m";
        } else {
          line += "@X" + std::string(1, "01234567"[bg]) + std::string(1, "0123456789ABCDEF"[fg]);
        }
      }
      const std::string word = kWords[rng() % std::size(kWords)];
      line += word + " ";
      visible += word.size() + 1;
    }
    line += "\r\n";
    total += line.size();
    lines.push_back(line);
  }
  return lines;
}

// The escape sequences a caller's terminal gets for markup: "@Xbf" as
// attributes off, background b, bright and foreground f; "@CLS@" as a clear.
std::string AnsiOf(const std::string& markup) {
  std::string out;
  for (std::size_t i = 0; i < markup.size();) {
    if (markup.compare(i, 5, "@CLS@") == 0) {
      out += "\x1B[2J";
      i += 5;
    } else if (markup.compare(i, 2, "@X") == 0 && i + 3 < markup.size()) {
      const unsigned bg = static_cast<unsigned>(markup[i + 2] - '0');
      const unsigned fg = static_cast<unsigned>(std::stoi(markup.substr(i + 3, 1), nullptr, 16));
      out += "\x1B[0;" + std::to_string(40 + bg) + ";" + (fg > 7 ? "1;" : "") + std::to_string(30 + fg % 8) + "m";
      i += 4;
    } else {
      out += markup[i++];
    }
  }
  return out;
}

std::size_t Bytes(const std::vector<std::string>& lines) {
  std::size_t n = 0;
  for (const auto& l : lines) n += l.size();
  return n;
}

// A local session with the status bar on, nothing captured.
void StartLocalSession() {
  platform::pc::video::VideoReset({});
  platform::dos::console::ConsoleReset();
  doorkit::KitReset();
  doorkit::OutputReset();
  doorkit::AnsiFeedReset();
  doorkit::KitState& k = doorkit::Kit();
  k.Caller.LocalMode = true;
  k.Caller.StatusBarOn = true;
  k.TerminalMode = doorkit::kTerminalAnsi;
  k.ScreenRows = 25;
  k.CursorRow = 3;
  platform::dos::console::Window(1, 3, 80, 25);
}

void BM_AnsiFeed(benchmark::State& state) {
  const auto lines = BoardLines(true);
  StartLocalSession();
  for (auto _ : state) {
    // A line at a time, as SendAndShow hands it on.
    for (const auto& line : lines) doorkit::AnsiFeed(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(lines)));
}
BENCHMARK(BM_AnsiFeed)->Unit(benchmark::kMillisecond);

void BM_WriteColoured(benchmark::State& state) {
  const auto lines = BoardLines(false);
  StartLocalSession();
  for (auto _ : state) {
    for (const auto& line : lines) doorkit::WriteColoured(line);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Bytes(lines)));
}
BENCHMARK(BM_WriteColoured)->Unit(benchmark::kMillisecond);

// libvterm drawing `lines`; `counted` bytes a round.
void LibvtermOn(benchmark::State& state, const std::vector<std::string>& lines, std::size_t counted) {
  VTerm* vt = vterm_new(25, 80);
  vterm_set_utf8(vt, 0);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  for (auto _ : state) {
    for (const auto& line : lines) vterm_input_write(vt, line.data(), line.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * counted));
  vterm_free(vt);
}

void BM_LibvtermAnsi(benchmark::State& state) {
  const auto lines = BoardLines(true);
  LibvtermOn(state, lines, Bytes(lines));
}
BENCHMARK(BM_LibvtermAnsi)->Unit(benchmark::kMillisecond);

// The screen WriteColoured draws from the markup, drawn by libvterm from its
// escape sequences; counted as the markup's bytes.
void BM_LibvtermMarkup(benchmark::State& state) {
  const auto markup = BoardLines(false);
  std::vector<std::string> ansi;
  for (const auto& line : markup) ansi.push_back(AnsiOf(line));
  LibvtermOn(state, ansi, Bytes(markup));
}
BENCHMARK(BM_LibvtermMarkup)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
