#include "doorkit/output.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "doorkit/ansi_feed.h"
#include "doorkit/caller_port.h"
#include "doorkit/input.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "doorkit/video.h"
#include "platform/dos/console.h"
#include "platform/pc/attribute.h"
#include "platform/pc/video.h"

namespace doorkit {
namespace {

namespace console = platform::dos::console;

constexpr char kBackspace = 0x08;
constexpr char kSpace = ' ';
constexpr char kCr = 0x0D;
constexpr char kLf = 0x0A;
constexpr char kPause = 0x01;
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kEraseOne = "\b \b";
constexpr std::string_view kClearScreen = "\x1B[2J";
constexpr std::string_view kClearWord = "@CLS@";
constexpr std::string_view kPausePromptText = "@X02(@X06Pause@X02)@X01...@X02Space to Resume@X06:@X07 ";

constexpr int kLastColumn = platform::pc::video::kColumns;
// The normal cursor shape, as scan lines of the character cell.
constexpr std::uint8_t kCursorStartLine = 6;
constexpr std::uint8_t kCursorEndLine = 7;

// What the caller is sent for each colour digit of a "@X" code, indexed by the
// PC colour the digit names, which the local screen takes. Every background sequence starts with a reset; the coloured ones also set
// the caller's foreground to blue until the foreground sequence follows.
constexpr std::array<std::string_view, 8> kBackgrounds = {
    "\x1B[0m",
    "\x1B[0;34;44m",
    "\x1B[0;34;42m",
    "\x1B[0;34;46m",
    "\x1B[0;34;41m",
    "\x1B[0;34;45m",
    "\x1B[0;34;43m",
    "\x1B[0;34;47m",
};

// Digits 8 to F turn bold on at the caller, which only a reset clears again.
constexpr std::array<std::string_view, 16> kForegrounds = {
    "\x1B[30m",
    "\x1B[34m",
    "\x1B[32m",
    "\x1B[36m",
    "\x1B[31m",
    "\x1B[35m",
    "\x1B[33m",
    "\x1B[37m",
    "\x1B[1;30m",
    "\x1B[1;34m",
    "\x1B[1;32m",
    "\x1B[1;36m",
    "\x1B[1;31m",
    "\x1B[1;35m",
    "\x1B[1;33m",
    "\x1B[0;1m",
};
constexpr std::uint8_t kFirstBright = 8;

// The ANSI colour number is the digit before the final "m".
constexpr std::uint8_t AnsiDigit(std::string_view sequence) {
  return static_cast<std::uint8_t>(sequence[sequence.size() - 2] - '0');
}
// Each sequence names its PC colour in ANSI's order; the plain background and
// the bright white (a reset with bold) carry no colour number.
constexpr bool SequencesFollowTheColourOrder() {
  for (std::size_t i = 1; i < kBackgrounds.size(); ++i)
    if (AnsiDigit(kBackgrounds[i]) != platform::pc::video::AnsiColourOfPc(static_cast<std::uint8_t>(i))) return false;
  for (std::size_t i = 0; i + 1 < kForegrounds.size(); ++i)
    if (AnsiDigit(kForegrounds[i]) != platform::pc::video::AnsiColourOfPc(static_cast<std::uint8_t>(i))) return false;
  return true;
}
static_assert(SequencesFollowTheColourOrder());

OutputState state;
CallerBytesSink callerBytesSink;

OutputState& State() { return state; }

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Foreground digits are upper case only.
int ForegroundIndex(char f) {
  if (f >= '0' && f <= '9') return f - '0';
  if (f >= 'A' && f <= 'F') return f - 'A' + 10;
  return -1;
}

void ApplyColourCode(char b, char f) {
  OutputState& s = State();
  const bool sameBackground = !s.LastBackground.empty() && s.LastBackground[0] == b;
  if (!sameBackground && b >= '0' && b <= '7') {
    const auto colour = static_cast<std::uint8_t>(b - '0');
    s.LastBackground = std::string_view(&b, 1);
    SendRaw(kBackgrounds[colour]);
    console::TextBackground(colour);
  }
  const int fi = ForegroundIndex(f);
  if (fi < 0) return;
  const auto colour = static_cast<std::uint8_t>(fi);
  if (fi >= kFirstBright) s.LastBackground = " ";
  console::TextColor(colour);
  SendRaw(kForegrounds[colour]);
}

void HomeTrackedCursor() {
  Kit().CursorCol = 1;
  Kit().CursorRow = StatusBarOn() ? kWindowTopWithBar : 1;
}

void ShowAsText(std::string_view text) {
  SendAndPlace(text);
  State().VisibleCount = static_cast<std::uint8_t>(State().VisibleCount + text.size());
}

// Collects the @-word that starts at `at` and returns the position after it.
std::size_t ShowWord(std::string_view text, std::size_t at) {
  std::string word = "@";
  std::size_t i = at;
  do {
    ++i;
    word += Upper(text[i]);
  } while (word.back() != '@' && word.back() != kSpace && i + 1 < text.size());
  if (word.find(":A") != std::string::npos || word.find(":B") != std::string::npos) {
    word.erase(word.find(':'));
    word += '@';
  }
  if (word == kClearWord) {
    console::ClrScr();
    SendRaw(kClearScreen);
    HomeTrackedCursor();
  } else {
    ShowAsText(word);
  }
  return i + 1;
}

// Keeps the tracked cursor on the screen: past column 80 it goes to the next
// row, past the last row it stays on the last one, and each time the console
// gets a line end, which scrolls the window once its cursor is at the bottom.
void WrapTrackedCursor() {
  KitState& k = Kit();
  if (k.CursorCol > kLastColumn) {
    k.CursorCol = 1;
    ++k.CursorRow;
    console::WriteLine();
  }
  if (k.CursorRow > k.ScreenRows) {
    --k.CursorRow;
    k.CursorCol = 1;
    console::WriteLine();
  }
}

// The characters SendAndPlace moves the tracked cursor for instead of writing them.
bool IsTrackedControl(char c) { return c == kCr || c == kBackspace || c == kLf; }

void CallBios(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx, std::uint16_t dx) {
  platform::pc::video::Registers regs{ax, bx, cx, dx};
  platform::pc::video::Int10(regs);
}

}  // namespace

OutputState& Output() { return State(); }
void OutputReset() { State() = OutputState{}; }

// What has been queued is captured before each wait for room: a stop taken
// in that wait leaves the capture with what the caller is sent.
void SendRaw(std::string_view text) {
  if (callerBytesSink) {
    callerBytesSink(text);
    return;
  }
  const bool capture = Kit().Caller.CaptureOn;
  std::size_t captured = 0;
  if (!LocalMode()) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      // Room for the whole of what the character becomes, so that a BS never
      // reaches the caller as part of its BS SP BS.
      const std::size_t room = c == kBackspace ? kEraseOne.size() : 1;
      if (CallerOutputFree() < room) {
        if (capture) Kit().CaptureFile.Write(text.substr(captured, i - captured));
        captured = i;
        DrainCallerOutput(kDrainTicks);
      }
      if (c == kBackspace) {
        for (char e : kEraseOne) PutCallerChar(static_cast<std::uint8_t>(e));
      } else {
        PutCallerChar(static_cast<std::uint8_t>(c));
      }
    }
  }
  if (capture) Kit().CaptureFile.Write(text.substr(captured));
}

void SetCallerBytesSink(CallerBytesSink sink) { callerBytesSink = std::move(sink); }

void SendAndShow(std::string_view text) {
  SendRaw(text);
  AnsiFeed(text);
  Kit().CursorCol = static_cast<std::uint8_t>(console::WhereX());
  Kit().CursorRow = static_cast<std::uint8_t>(console::WhereY() + (StatusBarOn() ? 2 : 0));
}

void SendAndShowLine(std::string_view text) {
  KitText line = text;
  line += kLineEnd;
  SendAndShow(line);
}

void WriteColoured(std::string_view input) {
  const KitText owned = input;
  const std::string_view text = owned;
  OutputState& s = State();
  HideCursor();
  s.VisibleCount = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '@' && i + 1 < text.size()) {
      if (Upper(text[i + 1]) != 'X') {
        i = ShowWord(text, i);
      } else if (i + 3 >= text.size()) {
        // A code cut off by the end of the text is only text.
        ShowAsText(text.substr(i));
        i = text.size();
      } else {
        if (AnsiCaller()) ApplyColourCode(text[i + 2], text[i + 3]);
        i += 4;
      }
    } else if (c == kPause) {
      // Bytes only collected have nobody at the other end to press a key.
      if (!callerBytesSink) {
        ShowCursor();
        PausePrompt();
        HideCursor();
      }
      ++i;
    } else {
      // Text up to the next "@" that may start a code (one at the very end
      // is text) or the pause byte goes on in one piece.
      std::size_t end = i + 1;
      while (end < text.size() && text[end] != kPause && !(text[end] == '@' && end + 1 < text.size())) ++end;
      ShowAsText(text.substr(i, end - i));
      i = end;
    }
  }
  PlaceCursor(Kit().CursorCol, Kit().CursorRow);
  ShowCursor();
}

void WriteColouredLine(std::string_view text) {
  KitText line = text;
  line += kLineEnd;
  WriteColoured(line);
}

void SendAndPlace(std::string_view text) {
  SendRaw(text);
  KitState& k = Kit();
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    const std::uint8_t attr = console::TextAttr();
    std::size_t n = 1;
    if (c == kCr) {
      ++k.CursorRow;
      k.CursorCol = 1;
    } else if (c == kBackspace) {
      // Column 1 has nothing to its left: the blank goes into column 1.
      if (k.CursorCol > 1) --k.CursorCol;
      WriteCells(" ", k.CursorRow, k.CursorCol, attr);
    } else if (c != kLf) {
      // Ordinary characters up to the right edge go into their cells at once.
      if (k.CursorRow <= k.ScreenRows && k.CursorCol <= kLastColumn) {
        const std::size_t room = static_cast<std::size_t>(kLastColumn - k.CursorCol + 1);
        while (n < room && i + n < text.size() && !IsTrackedControl(text[i + n])) ++n;
      }
      WriteCells(text.substr(i, n), k.CursorRow, k.CursorCol, attr);
      k.CursorCol = static_cast<std::uint8_t>(k.CursorCol + n);
    }
    WrapTrackedCursor();
    i += n;
  }
}

void EraseChars(std::uint8_t n) {
  for (int i = 0; i < n; ++i) {
    console::Write(kEraseOne);
    SendRaw(kEraseOne);
  }
  Kit().CursorCol = static_cast<std::uint8_t>(console::WhereX());
}

void PausePrompt() {
  Kit().SysopKeyUsed = 0;
  WriteColoured(kPausePromptText);
  for (;;) {
    const std::uint8_t c = InKey();
    if (c == '\r' || c == ' ' || Kit().SysopKeyUsed != 0) break;
  }
  EraseChars(State().VisibleCount);
}

bool ChatWordWrap(KitText& line) {
  constexpr std::size_t kWrapAt = platform::pc::video::kColumns;
  if (line.size() < kWrapAt) return false;
  const std::string& s = line.str();
  const std::size_t lastSpace = s.rfind(kSpace);
  if (s.back() == kSpace || lastSpace == std::string::npos) {
    line = "";
    return false;
  }
  const std::size_t p = lastSpace + 1;  // 1-based
  std::string rest;
  if (p < kWrapAt) {
    for (std::size_t k = p; k < kWrapAt; ++k) SendAndShow(kEraseOne);
    rest = s.substr(p, kWrapAt - p);
  }
  line = rest;
  return true;
}

void HideCursor() {
  using platform::pc::video::Registers;
  CallBios(Registers::Pair(platform::pc::video::kSetCursorShape, 0), 0, Registers::Pair(platform::pc::video::kCursorOff, 0), 0);
}

void ShowCursor() {
  using platform::pc::video::Registers;
  CallBios(Registers::Pair(platform::pc::video::kSetCursorShape, 0), 0,
           Registers::Pair(kCursorStartLine, kCursorEndLine), 0);
}

void PlaceCursor(std::uint8_t col, std::uint8_t row) {
  using platform::pc::video::Registers;
  CallBios(Registers::Pair(platform::pc::video::kSetCursorPosition, 0), 0, 0,
           Registers::Pair(static_cast<std::uint8_t>(row - 1), static_cast<std::uint8_t>(col - 1)));
}

}  // namespace doorkit
