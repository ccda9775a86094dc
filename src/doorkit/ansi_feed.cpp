#include "doorkit/ansi_feed.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "doorkit/session.h"
#include "platform/dos/console.h"

namespace doorkit {
namespace {

namespace console = platform::console;

constexpr char kEsc = 0x1B;
constexpr char kFormFeed = 0x0C;
constexpr char kIntroducer = '[';
// Cursor sequences are bounded by a 25-row, 80-column screen whatever the
// window; the console ignores a place outside the window.
constexpr int kMaxRow = 25;
constexpr int kMaxCol = 80;
constexpr std::uint16_t kEraseAll = 2;

constexpr std::uint8_t kIntensity = 0x08;
constexpr std::uint8_t kBlink = 0x80;
constexpr std::uint8_t kForeground = 0x07;
constexpr std::uint8_t kBackground = 0x70;
constexpr std::uint8_t kPlainAttr = 0x07;

// ANSI colour order (black, red, green, yellow, blue, magenta, cyan, white)
// to PC colour numbers.
constexpr std::array<std::uint8_t, 8> kAnsiToPc = {0, 4, 2, 6, 1, 5, 3, 7};

AnsiEmulation state;

AnsiEmulation& State() { return state; }

std::uint8_t Low8(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
// A count or coordinate that must be at least 1.
int AtLeastOne(std::uint32_t v) { return std::max(1, int{Low8(v)}); }

void HomeTrackedCursor() {
  Kit().CursorCol = 1;
  Kit().CursorRow = StatusBarOn() ? 3 : 1;
}

void ClearWindow() {
  console::ClrScr();
  HomeTrackedCursor();
}

// CUP / HVP: cursor position.
void CursorPosition(std::string_view& p) {
  const int row = std::min(AtLeastOne(NextAnsiParam(p)), kMaxRow);
  const int col = std::min(AtLeastOne(NextAnsiParam(p)), kMaxCol);
  console::GotoXY(col, row);
}

// CUU: cursor up.
void CursorUp(std::string_view& p) {
  const int n = AtLeastOne(NextAnsiParam(p));
  console::GotoXY(console::WhereX(), std::max(1, console::WhereY() - n));
}

// CUD: cursor down.
void CursorDown(std::string_view& p) {
  const int n = AtLeastOne(NextAnsiParam(p));
  console::GotoXY(console::WhereX(), std::min(kMaxRow, console::WhereY() + n));
}

// CUF: cursor forward.
void CursorForward(std::string_view& p) {
  const int n = AtLeastOne(NextAnsiParam(p));
  console::GotoXY(std::min(kMaxCol, console::WhereX() + n), console::WhereY());
}

// CUB: cursor back.
void CursorBack(std::string_view& p) {
  const int n = AtLeastOne(NextAnsiParam(p));
  console::GotoXY(std::max(1, console::WhereX() - n), console::WhereY());
}

// ED: erase display; only "2" (the whole window) is understood.
void EraseDisplay(std::string_view& p) {
  while (!p.empty()) {
    if (static_cast<std::uint16_t>(NextAnsiParam(p)) == kEraseAll) ClearWindow();
  }
}

// EL: erase to the end of the line, whatever the parameter.
void EraseLine(std::string_view&) { console::ClrEol(); }

void ApplyGraphicRendition(std::uint8_t v) {
  std::uint8_t a = console::TextAttr();
  if (v == 0) {
    a = kPlainAttr;
  } else if (v == 1) {
    a |= kIntensity;
  } else if (v == 5) {
    a |= kBlink;
  } else if (v == 7) {
    a &= static_cast<std::uint8_t>(~kIntensity);
    a = static_cast<std::uint8_t>((a & kBlink) | ((a & kForeground) << 4) | ((a & kBackground) >> 4));
  } else if (v >= 30 && v <= 37) {
    a = static_cast<std::uint8_t>((a & ~kForeground) | kAnsiToPc[v - 30]);
  } else if (v >= 40 && v <= 47) {
    a = static_cast<std::uint8_t>((a & ~kBackground) | (kAnsiToPc[v - 40] << 4));
  } else {
    return;
  }
  console::SetTextAttr(a);
}

// SGR: select graphic rendition.
void SelectGraphicRendition(std::string_view& p) {
  while (!p.empty()) ApplyGraphicRendition(Low8(NextAnsiParam(p)));
}

// SCP: save cursor position.
void SaveCursor(std::string_view&) {
  State().SavedCol = static_cast<std::uint8_t>(console::WhereX());
  State().SavedRow = static_cast<std::uint8_t>(console::WhereY());
}

// RCP: restore cursor position.
void RestoreCursor(std::string_view&) { console::GotoXY(State().SavedCol, State().SavedRow); }

struct FinalHandler {
  char final;
  void (*run)(std::string_view& params);
};

constexpr std::array<FinalHandler, 11> kFinals = {{
    {'H', CursorPosition},
    {'f', CursorPosition},
    {'A', CursorUp},
    {'B', CursorDown},
    {'C', CursorForward},
    {'D', CursorBack},
    {'J', EraseDisplay},
    {'K', EraseLine},
    {'m', SelectGraphicRendition},
    {'s', SaveCursor},
    {'u', RestoreCursor},
}};

bool IsParamChar(char c) { return (c >= '0' && c <= '9') || c == ';'; }

void FeedText(char c) {
  if (c == kEsc) {
    State().State = AnsiState::kEscape;
  } else if (c == kFormFeed) {
    ClearWindow();
  } else {
    console::WriteChar(c);
  }
}

void FeedEscape(char c) {
  if (c == kIntroducer) {
    State().State = AnsiState::kControl;
    State().AnsiParams.clear();
  } else {
    State().State = AnsiState::kText;
  }
}

void FeedControl(char c) {
  AnsiEmulation& s = State();
  if (IsParamChar(c)) {
    if (s.AnsiParams.size() < AnsiEmulation::kParamCapacity) s.AnsiParams += c;
    return;
  }
  if (c == 'm' && Kit().NodeConfig.LocalNoColour()) {
    AnsiReset();
    return;
  }
  std::string_view params = s.AnsiParams;
  for (const FinalHandler& h : kFinals) {
    if (h.final == c) {
      h.run(params);
      break;
    }
  }
  AnsiReset();
}

}  // namespace

AnsiEmulation& Ansi() { return State(); }
void AnsiFeedReset() { State() = AnsiEmulation{}; }

void AnsiReset() {
  State().State = AnsiState::kText;
  State().AnsiParams.clear();
}

std::uint32_t NextAnsiParam(std::string_view& params) {
  // Read modulo 2^32: the handlers use only the low 8 or 16 bits.
  std::uint32_t value = 0;
  std::size_t i = 0;
  while (i < params.size() && params[i] >= '0' && params[i] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(params[i] - '0');
    ++i;
  }
  if (i < params.size() && params[i] == ';') ++i;
  params.remove_prefix(i);
  return value;
}

std::uint32_t NextAnsiParam(std::string& params) {
  std::string_view rest = params;
  const std::uint32_t value = NextAnsiParam(rest);
  params.erase(0, params.size() - rest.size());
  return value;
}

void AnsiFeed(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    if (State().State != AnsiState::kText) {
      AnsiFeed(text[i++]);
      continue;
    }
    // A run of plain text, which the console can take whole, ends at what FeedText acts on.
    std::size_t end = i;
    while (end < text.size() && text[end] != kEsc && text[end] != kFormFeed) ++end;
    if (end == i) {
      AnsiFeed(text[i++]);
      continue;
    }
    console::Write(text.substr(i, end - i));
    i = end;
  }
}

void AnsiFeed(char c) {
  switch (State().State) {
    case AnsiState::kText:
      FeedText(c);
      break;
    case AnsiState::kEscape:
      FeedEscape(c);
      break;
    case AnsiState::kControl:
      FeedControl(c);
      break;
  }
}

}  // namespace doorkit
