/*
 * Sets up a door-kit session on the virtual screen and checks afterwards that the console kept to
 * its window. StartKitSession resets clock, modules and kit state, opens the window and fills the
 * video memory around it with a guard byte; the two checks then compare against that state. They
 * share guardedTop, so a session must be started before either check means anything.
 */
#include "support/kit_session.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "doorkit/ansi_feed.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/dos/process.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "platform/pc/video.h"
#include "support/modules.h"

namespace fuzzsupport {
namespace {

namespace console = platform::dos::console;
namespace video = platform::pc::video;

// The memory the window must not reach: the rows above it and the rest of
// the adapter's window past the screen. It is filled with a byte no cell
// write gives by chance, so that a stray write shows.
constexpr std::uint8_t kGuardByte = 0xA5;
// The window's first row, counted from 1: 3 with a status bar, otherwise 1.
int guardedTop = 1;

// With guardedTop at 3 this is the first two rows; at 1 it is empty, and an empty span counts as
// untouched.
std::span<std::uint8_t> Above() {
  return video::SegmentMemory(video::DisplaySegment())
      .first(static_cast<std::size_t>(guardedTop - 1) * video::kBytesPerRow);
}
// Rows() is read on each call, so the fill and the check cover the same bytes only while the row
// count stands.
std::span<std::uint8_t> Below() {
  return video::SegmentMemory(video::DisplaySegment())
      .subspan(static_cast<std::size_t>(video::Rows()) * video::kBytesPerRow);
}
bool Untouched(std::span<const std::uint8_t> s) {
  return std::all_of(s.begin(), s.end(), [](std::uint8_t b) { return b == kGuardByte; });
}

}  // namespace

platform::pc::ManualClock& SessionClock() {
  static platform::pc::ManualClock clock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};
  return clock;
}

// Bit 3 is inverted, so a zero byte gives SessionShape's defaults. 0x0E gives 50 rows, a status
// bar and plain text; bits 5-7 are ignored.
SessionShape ShapeFromByte(std::uint8_t b) {
  static constexpr int kRows[] = {25, 43, 50, 25};
  return {.rows = kRows[b & 3], .statusBar = (b & 4) != 0, .ansi = (b & 8) == 0, .localNoColour = (b & 16) != 0};
}

void StartKitSession(const SessionShape& shape) {
  SessionClock() = platform::pc::ManualClock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};
  platform::pc::SetClock(&SessionClock());
  testsupport::ResetModules(shape.rows);
  doorkit::KitState& k = doorkit::Kit();
  k.ScreenRows = static_cast<std::uint8_t>(shape.rows);
  k.TerminalMode = shape.ansi ? doorkit::kTerminalAnsi : doorkit::kTerminalAscii;
  k.Caller.LocalMode = true;
  k.Caller.TimeAllowedSecs = 3600;
  k.Caller.StatusBarOn = shape.statusBar;
  k.NodeConfig.SetLocalNoColour(shape.localNoColour);
  k.NodeNumber = 1;
  k.SessionStartTicks = k.LastKeyTicks = k.LastStatusTicks = doorkit::NowTicks();
  // As start-up leaves it: the window below the status bar, both cursors at its top-left.
  guardedTop = shape.statusBar ? 3 : 1;
  console::Window(1, guardedTop, video::kColumns, shape.rows);
  k.CursorCol = 1;
  k.CursorRow = static_cast<std::uint8_t>(guardedTop);
  // Has to come after guardedTop is set, because Above() measures its rows from it.
  std::ranges::fill(Above(), kGuardByte);
  std::ranges::fill(Below(), kGuardByte);
}

// abort skips the exit handlers, so a board directory made by TheBoard stays on disk after a
// failure.
void Fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::abort();
}

void CheckConsole() {
  const int left = console::WindowLeft(), top = console::WindowTop();
  const int right = console::WindowRight(), bottom = console::WindowBottom();
  if (left < 1 || top < 1 || right > video::kColumns || bottom > video::Rows() || left > right || top > bottom)
    Fail("window outside the screen");
  if (top != guardedTop) Fail("window moved");
  const int x = console::WhereX(), y = console::WhereY();
  // The console cursor is counted from 1 within the window: for rows 3 to 25, y runs from 1 to 23.
  if (x < 1 || x > right - left + 1 || y < 1 || y > bottom - top + 1) Fail("console cursor outside the window");
  const video::Cursor& c = video::HardwareCursor();
  // The hardware cursor counts from 0 over the whole screen, so on 25 rows the last valid row is
  // 24.
  if (c.row >= video::Rows() || c.col >= video::kColumns) Fail("hardware cursor outside the screen");
  if (doorkit::Ansi().AnsiParams.size() > doorkit::AnsiEmulation::kParamCapacity) Fail("ANSI parameters overflow");
}

void CheckVideoMemory() {
  if (!Untouched(Above()) || !Untouched(Below())) Fail("video memory outside the window changed");
}

}  // namespace fuzzsupport
