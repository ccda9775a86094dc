#include "platform/dos/console.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/dos/com_wiring.h"
#include "platform/dos/time_slice.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "platform/host/screen.h"
#include "platform/host/terminal.h"
#include "platform/pc/attribute.h"
#include "platform/pc/video.h"

namespace platform::dos::console {
namespace {

constexpr char kBel = 0x07;
constexpr char kBs = 0x08;
constexpr char kLf = 0x0A;
constexpr char kCr = 0x0D;
constexpr std::int64_t kKeyWaitMicros = 1'000'000 / 30;  // a frame
constexpr std::size_t kPlainLineLimit = 4096;  // text without line ends is logged in pieces

struct ConsoleState {
  // Window in screen coordinates, 1-based, inclusive.
  int left = 1;
  int top = 1;
  int right = pc::video::kColumns;
  int bottom = pc::video::kStandardRows;
  std::uint8_t attr = pc::video::kPlainAttribute;
  // Without a terminal, the text of each line written goes to stderr instead.
  bool plainLines = false;
  std::string plainLine;
  // Last words (the run-time error line) shown again once the terminal is back.
  std::vector<std::string> lastWords;
  bool unseenWarned = false;
};

// Constant-initialised: every cell write passes through here.
constinit ConsoleState state;

// The screen's rows as the sysop asks for them: 25 unless DOOR_ROWS is 43 or 50.
void VideoResetFromEnvironment() {
  pc::video::VideoConfig config;
  if (auto rows = GetEnv("DOOR_ROWS")) {
    if (*rows == "43") config.rows = 43;
    if (*rows == "50") config.rows = 50;
  }
  pc::video::VideoReset(config);
}

ConsoleState& State() { return state; }

// The cursor is the BIOS's: the door kit also places it through interrupt 10h.
int CursorCol() { return pc::video::HardwareCursor().col + 1; }
int CursorRow() { return pc::video::HardwareCursor().row + 1; }

void SetCursor(int col, int row) {
  pc::video::MoveCursor(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(col - 1));
}

std::uint8_t* CellAt(int col, int row) {
  return pc::video::DisplayedCellsForWrite().data() + (row - 1) * pc::video::kBytesPerRow + (col - 1) * pc::video::kBytesPerCell;
}

void FillRow(int row, int fromCol, int toCol, std::uint8_t attr) {
  if (row < 1 || row > pc::video::Rows() || fromCol > toCol) return;
  // The row's cells lie side by side: the screen's memory is looked up once.
  std::uint8_t* cell = CellAt(fromCol, row);
  for (int c = fromCol; c <= toCol; ++c, cell += pc::video::kBytesPerCell) {
    cell[0] = ' ';
    cell[1] = attr;
  }
}

void ScrollUp() {
  auto& s = State();
  for (int row = s.top; row < s.bottom; ++row)
    std::copy_n(CellAt(s.left, row + 1), (s.right - s.left + 1) * pc::video::kBytesPerCell, CellAt(s.left, row));
  FillRow(s.bottom, s.left, s.right, s.attr);
}

void LineFeed() {
  auto& s = State();
  if (CursorRow() >= s.bottom) {
    ScrollUp();
    SetCursor(CursorCol(), s.bottom);
  } else {
    SetCursor(CursorCol(), CursorRow() + 1);
  }
}

std::string ToUtf8(std::string_view text) {
  std::string out;
  for (char c : text) out += host::screen::Glyph(static_cast<std::uint8_t>(c));
  return out;
}

void WritePlainLine(std::string_view text) {
  std::string line = ToUtf8(text);
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// Blank lines are left out: text placed straight into video memory leaves
// only its line ends here, which would log as empty lines.
void EndPlainLine() {
  auto& s = State();
  if (s.plainLine.find_first_not_of(' ') != std::string::npos) WritePlainLine(s.plainLine);
  s.plainLine.clear();
}

void PutPlain(char c) {
  auto& s = State();
  if (!s.plainLines) return;
  if (c == kLf) {
    EndPlainLine();
  } else if (c == kBs) {
    if (!s.plainLine.empty()) s.plainLine.pop_back();
  } else if (c != kCr && c != kBel) {
    s.plainLine += c;
    if (s.plainLine.size() >= kPlainLineLimit) EndPlainLine();
  }
}

void OnVideoChanged() { host::screen::Changed(); }

// The end of the terminal's input is its hang-up, whether or not SIGHUP came.
void NoticeTerminalGone() {
  if (host::keyboard::TakeInputEnded()) NoteTerminalHangUp();
}

// A board that runs the door on the caller's pty makes that pty the
// controlling terminal: /dev/tty is then the caller's, not the sysop's.
bool CallerOnControllingTerminal() {
  return ::tcgetpgrp(STDIN_FILENO) != -1 || ::tcgetpgrp(STDOUT_FILENO) != -1;
}

void AttachTerminal() {
  auto& s = State();
  s.plainLines = !host::terminal::TerminalActive();
  host::screen::ScreenAttach(host::terminal::OutputFd());
  host::keyboard::KeyboardAttach(host::terminal::InputFd());
  if (s.plainLines) {
    SetMessageSink(nullptr);
    return;
  }
  SetMessageSink([](std::string_view line) {
    WriteLine(line);
    State().lastWords.emplace_back(line);
  });
}

void ConsoleExit() {
  auto& s = State();
  host::screen::Flush();
  if (!s.plainLine.empty()) EndPlainLine();
  host::terminal::TerminalRestore();
  host::screen::ScreenAttach(-1);
  host::keyboard::KeyboardAttach(-1);
  for (const auto& line : s.lastWords) WritePlainLine(line);
  s.lastWords.clear();
  SetMessageSink(nullptr);
}

}  // namespace

void ConsoleInit() {
  host::screen::SetStopProbe([] { return PendingStopSignal() != 0 || Exiting(); });
  VideoResetFromEnvironment();
  pc::video::SetChangeListener(OnVideoChanged);
  ConsoleReset();
  auto setting = GetEnv("DOOR_CONSOLE");
  bool stdioIsTerminal = ::isatty(STDIN_FILENO) && ::isatty(STDOUT_FILENO);
  const bool stdioIsCallers = ComLineTakesStdio();
  host::terminal::Choice choice = host::terminal::ChooseTerminal(setting, stdioIsTerminal, stdioIsCallers);
  if (stdioIsCallers && choice.path == "/dev/tty" && CallerOnControllingTerminal()) choice = {};
  host::terminal::TerminalOpen(choice);
  AttachTerminal();
  AddExitHandler(ConsoleExit);
  host::screen::Flush();
}

void WarnIfUnseen() {
  auto& s = State();
  if (s.unseenWarned || host::terminal::TerminalActive() || GetEnv("DOOR_CONSOLE")) return;
  s.unseenWarned = true;
  std::fprintf(stderr,
               "%s: no terminal for the local session (DOOR_CONSOLE is not set and /dev/tty does not open): "
               "nobody sees the screen or can press a key\n",
               ProgramName().c_str());
  std::fflush(stderr);
}

bool SysopTerminal() { return host::terminal::TerminalActive(); }

void ConsoleReset() {
  auto& s = State();
  s.left = 1;
  s.top = 1;
  s.right = pc::video::kColumns;
  s.bottom = pc::video::Rows();
  s.attr = pc::video::kPlainAttribute;
  s.plainLine.clear();
  s.lastWords.clear();
  s.plainLines = false;
  s.unseenWarned = false;
}

void ConsoleDropTerminal() {
  host::screen::ScreenAttach(-1);
  host::terminal::TerminalRestore();
  AttachTerminal();
}

void Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > pc::video::kColumns || bottom > pc::video::Rows() || left > right || top > bottom)
    return;
  auto& s = State();
  s.left = left;
  s.top = top;
  s.right = right;
  s.bottom = bottom;
  SetCursor(left, top);
}

int WindowLeft() { return State().left; }
int WindowTop() { return State().top; }
int WindowRight() { return State().right; }
int WindowBottom() { return State().bottom; }
int ScreenRows() { return pc::video::Rows(); }

void GotoXY(int col, int row) {
  auto& s = State();
  int x = s.left + col - 1;
  int y = s.top + row - 1;
  if (col < 1 || row < 1 || x > s.right || y > s.bottom) return;
  SetCursor(x, y);
}

int WhereX() { return CursorCol() - State().left + 1; }
int WhereY() { return CursorRow() - State().top + 1; }

void ClrScr() {
  auto& s = State();
  for (int row = s.top; row <= s.bottom; ++row) FillRow(row, s.left, s.right, s.attr);
  SetCursor(s.left, s.top);
  pc::video::NotifyChanged();
}

void ClrEol() {
  auto& s = State();
  FillRow(CursorRow(), CursorCol(), s.right, s.attr);
  pc::video::NotifyChanged();
}

// As the Crt unit: a colour above 15 is taken modulo 16 with blink on.
void TextColor(std::uint8_t colour) {
  constexpr std::uint8_t kColourBits = pc::video::kForegroundBits | pc::video::kIntensityBit;
  std::uint8_t c = colour > kColourBits ? static_cast<std::uint8_t>((colour & kColourBits) | pc::video::kBlinkBit) : colour;
  auto& s = State();
  s.attr = static_cast<std::uint8_t>((s.attr & pc::video::kBackgroundBits) | c);
}

void TextBackground(std::uint8_t colour) {
  auto& s = State();
  s.attr = static_cast<std::uint8_t>((s.attr & ~pc::video::kBackgroundBits) |
                                     ((colour & pc::video::kForegroundBits) << pc::video::kBackgroundShift));
}

std::uint8_t TextAttr() { return State().attr; }
void SetTextAttr(std::uint8_t attr) { State().attr = attr; }

void WriteChar(char c) {
  auto& s = State();
  PutPlain(c);
  switch (c) {
    case kBel:
      host::screen::Bell();
      return;
    case kBs:
      if (CursorCol() > s.left) SetCursor(CursorCol() - 1, CursorRow());
      return;
    case kCr:
      SetCursor(s.left, CursorRow());
      return;
    case kLf:
      LineFeed();
      return;
    default:
      break;
  }
  int col = CursorCol();
  int row = CursorRow();
  if (row >= 1 && row <= pc::video::Rows() && col >= 1 && col <= pc::video::kColumns) {
    std::uint8_t* cell = CellAt(col, row);
    cell[0] = static_cast<std::uint8_t>(c);
    cell[1] = s.attr;
  }
  if (col >= s.right) {
    SetCursor(s.left, row);
    LineFeed();
  } else {
    SetCursor(col + 1, row);
  }
}

namespace {

bool IsControl(char c) { return c == kBel || c == kBs || c == kCr || c == kLf; }

// A run of characters without a control, as WriteChar would write them one by
// one: the cells of the cursor's row up to the window's right edge at once,
// the cursor moved once, then the line feed at the edge.
std::size_t WriteRun(std::string_view run) {
  auto& s = State();
  const int col = CursorCol();
  const int row = CursorRow();
  const std::size_t n = col < s.right ? std::min(run.size(), static_cast<std::size_t>(s.right - col + 1)) : 1;
  const bool onScreen = row >= 1 && row <= pc::video::Rows();
  const std::span<std::uint8_t> cells = pc::video::DisplayedCellsForWrite();
  for (std::size_t i = 0; i < n; ++i) {
    PutPlain(run[i]);
    const int c = col + static_cast<int>(i);
    if (onScreen && c >= 1 && c <= pc::video::kColumns) {
      std::uint8_t* cell = cells.data() + (row - 1) * pc::video::kBytesPerRow + (c - 1) * pc::video::kBytesPerCell;
      cell[0] = static_cast<std::uint8_t>(run[i]);
      cell[1] = s.attr;
    }
  }
  const int last = col + static_cast<int>(n) - 1;
  if (last >= s.right) {
    SetCursor(s.left, row);
    LineFeed();
  } else {
    SetCursor(last + 1, row);
  }
  return n;
}

}  // namespace

void Write(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (IsControl(text[i])) {
      WriteChar(text[i++]);
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && !IsControl(text[end])) ++end;
    for (std::string_view run = text.substr(i, end - i); !run.empty();) run.remove_prefix(WriteRun(run));
    i = end;
  }
}

void WriteLine(std::string_view text) {
  Write(text);
  WriteChar(kCr);
  WriteChar(kLf);
}

std::string PlainText(std::string_view text) { return ToUtf8(text); }

void WriteLastWords(std::string_view text) {
  WriteLine(text);
  if (State().plainLines) return;
  // Kept one screen line each: a text may hold line ends of its own.
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find("\r\n", start);
    State().lastWords.emplace_back(text.substr(start, end - start));
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
}

bool KeyPressed() {
  host::screen::Refresh();
  const bool available = host::keyboard::KeyAvailable();
  NoticeTerminalGone();
  CheckStopSignal();
  return available;
}

std::uint8_t ReadKey() {
  host::screen::Flush();
  // Waits here rather than in the keyboard so that a change drawn meanwhile
  // (by an interrupt, say) still reaches the screen.
  while (!host::keyboard::KeyAvailable() && host::terminal::InputFd() >= 0) {
    NoticeTerminalGone();
    GiveUpSlice(kKeyWaitMicros);
    host::screen::Refresh();
  }
  return host::keyboard::ReadKeyByte();
}

}  // namespace platform::dos::console
