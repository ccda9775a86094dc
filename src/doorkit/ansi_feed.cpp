#include "doorkit/ansi_feed.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "doorkit/session.h"
#include "doorkit/status.h"
#include "platform/dos/console.h"
#include "platform/pc/attribute.h"
#include "platform/pc/video.h"

namespace doorkit {
namespace {

namespace console = platform::dos::console;
namespace video = platform::pc::video;

// Cursor sequences are bounded by a 25-row, 80-column screen whatever the
// window and whatever DOOR_ROWS makes the screen; the console ignores a place
// outside the window.
constexpr int kMaxRow = video::kStandardRows;
constexpr int kMaxCol = video::kColumns;
constexpr std::uint16_t kEraseAll = 2;

AnsiEmulation state;

AnsiEmulation& State() { return state; }

std::uint8_t Low8(std::uint32_t v) { return static_cast<std::uint8_t>(v); }
// A count or coordinate that must be at least 1.
int AtLeastOne(std::uint32_t v) { return std::max(1, int{Low8(v)}); }

void HomeTrackedCursor() {
  Kit().CursorCol = 1;
  Kit().CursorRow = StatusBarOn() ? kWindowTopWithBar : 1;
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
    a = video::kPlainAttribute;
  } else if (v == 1) {
    a |= video::kIntensityBit;
  } else if (v == 5) {
    a |= video::kBlinkBit;
  } else if (v == 7) {
    a = static_cast<std::uint8_t>((a & video::kBlinkBit) | (video::ForegroundOf(a) << video::kBackgroundShift) |
                                  video::BackgroundOf(a));
  } else if (v >= 30 && v <= 37) {
    a = static_cast<std::uint8_t>((a & ~video::kForegroundBits) | video::PcColourOfAnsi(v - 30));
  } else if (v >= 40 && v <= 47) {
    a = static_cast<std::uint8_t>((a & ~video::kBackgroundBits) | (video::PcColourOfAnsi(v - 40) << video::kBackgroundShift));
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

// The drawing half: each action of the parser on the console.
class ConsoleDrawing final : public AnsiActions {
 public:
  void Print(std::string_view text) override {
    if (text.size() == 1) {
      console::WriteChar(text[0]);
    } else {
      console::Write(text);
    }
  }
  void FormFeed() override { ClearWindow(); }
  void Control(char final, std::string_view params) override {
    if (final == 'm' && Kit().NodeConfig.LocalNoColour()) return;
    for (const FinalHandler& h : kFinals) {
      if (h.final == final) {
        h.run(params);
        return;
      }
    }
  }
};

ConsoleDrawing drawing;

}  // namespace

AnsiEmulation& Ansi() { return State(); }
void AnsiFeedReset() { State() = AnsiEmulation{}; }
void AnsiReset() { AnsiParserReset(State()); }

void AnsiFeed(std::string_view text) { AnsiParse(State(), text, drawing); }
void AnsiFeed(char c) { AnsiParse(State(), c, drawing); }

}  // namespace doorkit
