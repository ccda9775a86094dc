#pragma once
// Whole-process test harness: runs a program on a new pty and reads what it
// draws through libvterm, as the sysop's terminal would show it.
//
//   testsupport::PtyScreen door({.path = DAYTALLY_BINARY, .args = {"1"},
//                                .env = {{"SYSTEM", dir}}, .cwd = dir});
//   ASSERT_TRUE(door.WaitForText("Board Uploads"));
//   EXPECT_EQ(door.At(3, 1).PcAttribute(), 0x1F);
//   door.SendKeys("\r");
//   EXPECT_EQ(door.WaitForExit(), 0);
//   EXPECT_TRUE(door.TerminalRestored());
//
// Rows and columns are counted from 1, as the door counts them.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace testsupport {

using namespace std::chrono_literals;

// One character cell as the terminal shows it.
struct Cell {
  std::string text;   // UTF-8; " " for an empty cell
  int fg = -1;        // ANSI palette index 0-15; -1 the default colour
  int bg = -1;
  bool bold = false;
  bool blink = false;
  bool underline = false;
  bool reverse = false;

  // The PC colour numbers the ANSI ones stand for (ANSI 4 blue is PC 1);
  // a default foreground counts as 7, a default background as 0.
  int PcForeground() const;
  int PcBackground() const;
  // The PC text attribute the cell shows: foreground, background, blink.
  std::uint8_t PcAttribute() const;
};

// A libvterm screen fed by hand: for renderer tests that need no process.
class VtScreen {
 public:
  VtScreen(int rows, int cols);
  ~VtScreen();
  VtScreen(const VtScreen&) = delete;
  VtScreen& operator=(const VtScreen&) = delete;

  // Empty `bytes` marks the end of the stream.
  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);
  int Rows() const { return rows_; }
  int Cols() const { return cols_; }
  Cell At(int row, int col) const;
  std::string RowText(int row) const;  // trailing blanks removed
  std::vector<std::string> Text() const;
  bool Contains(std::string_view text) const;
  std::pair<int, int> Cursor() const;  // row, column
  bool CursorVisible() const { return cursorVisible_; }
  bool AltScreen() const { return altScreen_; }
  int Bells() const { return bells_; }
  // The rows of the alternate screen as they were just before the program left
  // it last (an error screen shown right before the end is read here).
  const std::vector<std::string>& LastAltScreen() const { return lastAlt_; }
  // Pen attributes are back to the default (no colour, bold, blink, reverse).
  bool PenIsDefault() const;

 private:
  friend struct VtCallbacks;
  void FeedRaw(std::string_view bytes);

  int rows_;
  int cols_;
  VTerm* vt_;
  VTermScreen* screen_;
  bool cursorVisible_ = true;
  bool altScreen_ = false;
  int bells_ = 0;
  std::string held_;  // a possible start of the leave-alternate-screen sequence
  std::vector<std::string> lastAlt_;
};

// Variables set (value) or removed (nullopt) on top of this process's environment.
using PtyEnv = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct PtyOptions {
  std::string path;
  std::vector<std::string> args;
  PtyEnv env;
  std::string cwd;  // empty: this process's
  int rows = 25;
  int cols = 80;
  std::optional<std::string> clock = std::nullopt;  // a set clock, as FakeTimeEnv takes it
};

// The door started as "daytally 1" for the board in `board` (its SYSTEM and
// working directory), in UTC, drawing on its own pty of `rows` by 80, with
// `env` on top and on the set `clock` when one is given.
PtyOptions DoorOnPty(const std::string& board, int rows = 25, PtyEnv env = {},
                     std::optional<std::string> clock = std::nullopt);

// What the non-blocking `fd` holds, waiting at most `wait` for the first
// bytes, appended to `into` and fed to `screen`. False once the other end has
// gone: end of file, or EIO from a pty's master no one holds the other end of.
bool ReadInto(int fd, std::chrono::milliseconds wait, std::string& into, VtScreen& screen);

// A program running on its own pty (stdin, stdout and stderr, controlling
// terminal), its output read into a VtScreen.
class PtyScreen {
 public:
  explicit PtyScreen(const PtyOptions& options);
  ~PtyScreen();  // kills the program if it still runs
  PtyScreen(const PtyScreen&) = delete;
  PtyScreen& operator=(const PtyScreen&) = delete;

  // Reads what the program wrote, waiting at most `wait` for the first bytes.
  void Pump(std::chrono::milliseconds wait = 0ms);
  bool WaitForText(std::string_view text, std::chrono::milliseconds timeout = 5s);
  // Waits until `done` holds for the screen, pumping output meanwhile.
  template <typename Pred>
  bool WaitUntil(Pred done, std::chrono::milliseconds timeout = 5s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      Pump();
      if (done(screen_)) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      Pump(10ms);
    }
  }
  void SendKeys(std::string_view bytes);
  void Resize(int rows, int cols);
  void Signal(int signo);
  // The exit code (128 + signal number when killed by one); nullopt on timeout.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout = 10s);
  bool Running();

  const VtScreen& Screen() const { return screen_; }
  Cell At(int row, int col) const { return screen_.At(row, col); }
  std::string RowText(int row) const { return screen_.RowText(row); }
  const std::string& Output() const { return output_; }  // every byte received
  pid_t Pid() const { return pid_; }

  // After the end: the alternate screen left, the cursor visible, attributes
  // reset, line wrap on, and the pty's modes as they were before the start.
  bool TerminalRestored() const;
  // What is wrong when TerminalRestored is false.
  std::string RestoreReport() const;

 private:
  VtScreen screen_;
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::optional<int> exitCode_;
  termios startModes_{};
  std::string output_;
};

}  // namespace testsupport
