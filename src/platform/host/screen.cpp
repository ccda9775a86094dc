#include "platform/host/screen.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/host/cp437_utf8.h"
#include "platform/host/host_wait.h"
#include "platform/pc/attribute.h"
#include "platform/pc/clock.h"

namespace platform::host::screen {
namespace {

constexpr std::int64_t kFrameMicros = 1'000'000 / 30;
constexpr int kChangesPerClockCheck = 64;
constexpr std::int64_t kSizeCheckMicros = 250'000;
// A gap of unchanged cells this short is rewritten rather than jumped over:
// a cursor move costs about as many bytes.
constexpr int kRewriteGap = 4;

// DECSCUSR styles: a cursor that starts high is a block, else an underline.
constexpr int kCursorBlock = 2;
constexpr int kCursorUnderline = 4;

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

}  // namespace

std::string_view Glyph(std::uint8_t c) { return Cp437Glyph(c); }

std::string AttributeSequence(std::uint8_t attribute, bool monochrome) {
  std::string out = "\x1b[0";
  bool blink = attribute & pc::video::kBlinkBit;
  if (monochrome) {
    // MDA: 70h-style is reverse video, 00h-style shows nothing, foreground 1
    // underlines, and the intensity bit brightens.
    std::uint8_t fg = pc::video::ForegroundOf(attribute);
    std::uint8_t bg = pc::video::BackgroundOf(attribute);
    if (fg == 0 && bg == 7) {
      out += ";30;47";
    } else if (fg == 0 && bg == 0) {
      out += ";30;40";
    } else {
      out += (attribute & pc::video::kIntensityBit) ? ";97;40" : ";37;40";
      if (fg == 1) out += ";4";
    }
  } else {
    int fg = pc::video::AnsiColourOfPc(pc::video::ForegroundOf(attribute));
    int bg = pc::video::AnsiColourOfPc(pc::video::BackgroundOf(attribute));
    out += ';';
    AppendNumber(out, (attribute & pc::video::kIntensityBit) ? 90 + fg : 30 + fg);
    out += ';';
    AppendNumber(out, 40 + bg);
  }
  if (blink) out += ";5";
  out += 'm';
  return out;
}

void Renderer::SetTerminalSize(int rows, int cols) {
  if (rows == termRows_ && cols == termCols_) return;
  termRows_ = rows;
  termCols_ = cols;
  Invalidate();
}

void Renderer::Invalidate() {
  clearFirst_ = true;
  shown_.clear();
  row_ = col_ = attribute_ = cursorShown_ = cursorStyle_ = -1;
}

void Renderer::MoveTo(std::string& out, int row, int col) {
  if (row == row_ && col == col_) return;
  out += "\x1b[";
  AppendNumber(out, row + 1);
  out += ';';
  AppendNumber(out, col + 1);
  out += 'H';
  row_ = row;
  col_ = col;
}

void Renderer::SelectAttribute(std::string& out, std::uint8_t attribute, bool monochrome) {
  if (attribute_ == attribute) return;
  out += AttributeSequence(attribute, monochrome);
  attribute_ = attribute;
}

std::string Renderer::Render(const Frame& frame) {
  std::string out;
  int rows = std::min(frame.rows, termRows_ > 0 ? termRows_ : frame.rows);
  int cols = std::min(pc::video::kColumns, termCols_ > 0 ? termCols_ : pc::video::kColumns);
  auto cellCount = static_cast<std::size_t>(frame.rows * pc::video::kColumns);
  if (frame.cells.size() < cellCount * 2) return out;
  if (shown_.size() != cellCount) {
    shown_.assign(cellCount, kUnknown);
    clearFirst_ = true;
  }
  if (clearFirst_) {
    // Whatever lies outside the door's screen (a larger terminal) goes blank once.
    out += "\x1b[0m\x1b[2J";
    attribute_ = -1;
    clearFirst_ = false;
  }
  bool cursorHidden = false;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      std::size_t i = static_cast<std::size_t>(r * pc::video::kColumns + c);
      std::uint8_t ch = frame.cells[i * 2];
      std::uint8_t attr = frame.cells[i * 2 + 1];
      std::uint32_t cell = static_cast<std::uint32_t>(ch | attr << 8);
      if (shown_[i] == cell) continue;
      if (!cursorHidden && cursorShown_ != 0) {
        // Hidden while drawing so that it does not flicker across the screen.
        out += "\x1b[?25l";
        cursorShown_ = 0;
      }
      cursorHidden = true;
      // Rewrite a short run of unchanged cells instead of moving over it.
      if (row_ == r && col_ >= 0 && c > col_ && c - col_ <= kRewriteGap) {
        for (int g = col_; g < c; ++g) {
          std::size_t j = static_cast<std::size_t>(r * pc::video::kColumns + g);
          SelectAttribute(out, frame.cells[j * 2 + 1], frame.monochrome);
          out += Glyph(frame.cells[j * 2]);
        }
        col_ = c;
      }
      MoveTo(out, r, c);
      SelectAttribute(out, attr, frame.monochrome);
      out += Glyph(ch);
      shown_[i] = cell;
      // With autowrap off the terminal's cursor stays on the last column.
      col_ = c + 1 < termCols_ || termCols_ <= 0 ? c + 1 : -1;
      if (col_ < 0) row_ = -1;
    }
  }
  const auto& cur = frame.cursor;
  bool visible = (cur.startLine & pc::video::kCursorOff) == 0 && cur.row < rows && cur.col < cols;
  if (visible) {
    MoveTo(out, cur.row, cur.col);
    int style = (cur.startLine & 0x1F) + 2 < (cur.endLine & 0x1F) ? kCursorBlock : kCursorUnderline;
    if (style != cursorStyle_) {
      out += "\x1b[";
      AppendNumber(out, style);
      out += " q";
      cursorStyle_ = style;
    }
  }
  if ((visible ? 1 : 0) != cursorShown_) {
    out += visible ? "\x1b[?25h" : "\x1b[?25l";
    cursorShown_ = visible ? 1 : 0;
  }
  return out;
}

namespace {

struct ScreenState {
  int fd = -1;
  Renderer renderer;
  bool changed = true;
  bool bell = false;
  bool everDrawn = false;
  int changesUnchecked = 0;
  std::int64_t lastFrame = 0;
  std::int64_t lastSizeCheck = 0;
  int termRows = 0;  // the terminal's size at the last frame
  int termCols = 0;
};

ScreenState& State() {
  static ScreenState state;
  return state;
}

StopProbe stopProbe = nullptr;

// Writes all of `bytes`; a terminal that has gone away stops the drawing. A
// terminal that takes nothing is waited for, unless the door has been asked
// to stop: then the frame is given up, and the next one draws every cell.
void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      if (stopProbe && stopProbe()) {
        State().renderer.Invalidate();
        return;
      }
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else {
      State().fd = -1;
      return;
    }
  }
}

void Draw() {
  auto& s = State();
  if (s.fd < 0) return;
  winsize ws{};
  if (::ioctl(s.fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    s.termRows = ws.ws_row;
    s.termCols = ws.ws_col;
    s.renderer.SetTerminalSize(ws.ws_row, ws.ws_col);
  }
  Frame frame{pc::video::DisplayedCells(), pc::video::Rows(), pc::video::HardwareCursor(), pc::video::Monochrome()};
  std::string out = s.renderer.Render(frame);
  if (s.bell) out += '\a';
  s.bell = false;
  s.changed = false;
  s.everDrawn = true;
  s.lastFrame = pc::CurrentClock().MonotonicMicros();
  if (!out.empty()) WriteAll(s.fd, out);
}

}  // namespace

void SetStopProbe(StopProbe probe) { stopProbe = probe; }

void ScreenAttach(int fd) {
  auto& s = State();
  s = ScreenState{};
  s.fd = fd;
}

int ScreenFd() { return State().fd; }

void Changed() {
  auto& s = State();
  s.changed = true;
  // Reading the host clock costs more than a cell write; a run of changes
  // looks at it only now and then. The first frame goes at once.
  if (s.everDrawn && ++s.changesUnchecked < kChangesPerClockCheck) return;
  s.changesUnchecked = 0;
  Refresh();
}

void Refresh() {
  auto& s = State();
  if (s.fd < 0) return;
  std::int64_t now = pc::CurrentClock().MonotonicMicros();
  if (!s.changed && !s.bell) {
    // A terminal that was resized gets the whole screen again, even while nothing changes.
    if (now - s.lastSizeCheck < kSizeCheckMicros) return;
    s.lastSizeCheck = now;
    winsize ws{};
    if (::ioctl(s.fd, TIOCGWINSZ, &ws) != 0 || (ws.ws_row == s.termRows && ws.ws_col == s.termCols)) return;
  }
  if (s.everDrawn && now - s.lastFrame < kFrameMicros) {
    // A wait must not hold the change back past its frame.
    WakeBy(s.lastFrame + kFrameMicros);
    return;
  }
  Draw();
}

void Flush() {
  auto& s = State();
  if (s.changed || s.bell) Draw();
}

void Bell() {
  State().bell = true;
  Refresh();
}

}  // namespace platform::host::screen
