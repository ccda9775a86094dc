/*
 * Checks how text-buffer cells become terminal output, by feeding what the renderer returns to an
 * emulated terminal and reading text, attributes and cursor back. The rendering tests fill a page
 * of cells, wrap it in a frame and hand it to one renderer, which remembers what it last drew, so
 * the order of Render calls within a test matters. The last test goes through the live screen
 * instead: it writes to the displayed video cells, reads the output from a pipe and moves time by
 * hand.
 */
#include "platform/host/screen.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/video.h"
#include "support/pty_screen.h"

namespace {

namespace ps = platform::host::screen;
namespace pv = platform::pc::video;
using testsupport::VtScreen;

// A 25-row screen of cells, blank on light grey.
struct Cells {
  // Two bytes a cell, character then attribute: 80 cells make a row of 160 bytes.
  std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(25 * 160);
  Cells() {
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
      bytes[i] = ' ';
      bytes[i + 1] = 0x07;
    }
  }
  // Rows and columns count from 1, so row 5, column 10 starts at byte 4 * 160 + 9 * 2 = 658.
  // Nothing is clipped: text past column 80 runs on into the next row, and the caller must keep it
  // within the 25 rows.
  void Put(int row, int col, std::string_view text, std::uint8_t attr) {
    for (char c : text) {
      std::size_t at = static_cast<std::size_t>((row - 1) * 160 + (col - 1) * 2);
      bytes[at] = static_cast<std::uint8_t>(c);
      bytes[at + 1] = attr;
      ++col;
    }
  }
  ps::Frame Frame(pv::Cursor cursor = {}) const { return {bytes, 25, cursor, false}; }
};

TEST(ScreenTest, GlyphsAreCodePage437AndNeverControlBytes) {
  struct Case {
    std::uint8_t c;
    const char* utf8;
  } cases[] = {
      {0x00, " "}, {0x01, "☺"}, {0x07, "•"}, {0x1B, "←"}, {0x41, "A"}, {0x7F, "⌂"}, {0x80, "Ç"},
      {0x9B, "¢"}, {0xB3, "│"}, {0xC9, "╔"}, {0xDB, "█"}, {0xE1, "ß"}, {0xFE, "■"}, {0xFF, "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::Glyph(c.c), c.utf8) << int(c.c);
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    auto g = ps::Glyph(static_cast<std::uint8_t>(c));
    ASSERT_FALSE(g.empty());
    for (unsigned char b : g) EXPECT_FALSE(b < 0x20 || b == 0x7F) << "glyph of " << c;
  }
}

TEST(ScreenTest, ColoursAndBlinkAreThePcAttribute) {
  Cells cells;
  // One cell for each attribute value, 80 to a row: 255 lands on row 4, column 16.
  for (int a = 0; a < 256; ++a) cells.Put(1 + a / 80, 1 + a % 80, "x", static_cast<std::uint8_t>(a));
  ps::Renderer r;
  r.SetTerminalSize(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(r.Render(cells.Frame()));
  for (int a = 0; a < 256; ++a) {
    auto cell = vt.At(1 + a / 80, 1 + a % 80);
    EXPECT_EQ(cell.PcAttribute(), a) << "attribute " << a;
    EXPECT_EQ(cell.text, "x");
  }
}

TEST(ScreenTest, MonochromeAttributesReadAsMda) {
  Cells cells;
  cells.Put(1, 1, "a", 0x07);
  cells.Put(1, 2, "b", 0x0F);
  cells.Put(1, 3, "c", 0x70);
  // On a monochrome adapter 01h means underline, where a colour one shows blue; 87h is 07h with
  // the blink bit set.
  cells.Put(1, 4, "d", 0x01);
  cells.Put(1, 5, "e", 0x87);
  ps::Renderer r;
  VtScreen vt(25, 80);
  auto frame = cells.Frame();
  frame.monochrome = true;
  vt.Feed(r.Render(frame));
  EXPECT_EQ(vt.At(1, 1).PcAttribute(), 0x07);
  EXPECT_EQ(vt.At(1, 2).PcAttribute(), 0x0F);
  EXPECT_EQ(vt.At(1, 3).PcAttribute(), 0x70);
  EXPECT_TRUE(vt.At(1, 4).underline);
  EXPECT_TRUE(vt.At(1, 5).blink);
}

// A caller's escape sequences that end up in the text buffer show as glyphs:
// the sysop's terminal is not cleared, moved, retitled or recoloured.
TEST(ScreenTest, EscapeBytesInCellsAreHarmless) {
  Cells cells;
  cells.Put(10, 1, "keep", 0x07);
  // The literal is split after \x9b because a hex escape takes in every hex digit that follows it,
  // here the 3 and the 1.
  std::string hostile = "\x1b[2J\x1b[H\x1b]0;owned\x07\x1b[?1049l\x9b" "31m\x0d\x0a\x08";
  cells.Put(1, 1, hostile, 0x07);
  ps::Renderer r;
  std::string out = r.Render(cells.Frame());
  // The renderer's own escape sequences are in the output too, so the search is for ones that only
  // the cell text could have brought.
  EXPECT_EQ(out.find("\x1b]"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find("\x1b[?1049l"), std::string::npos);
  VtScreen vt(25, 80);
  // The alternate screen is switched on first, so that a 1049l getting through would show as
  // AltScreen() turning false.
  vt.Feed("\x1b[?1049h");
  vt.Feed(out);
  EXPECT_EQ(vt.RowText(1), "←[2J←[H←]0;owned•←[?1049l¢31m♪◙◘");
  EXPECT_EQ(vt.RowText(10), "keep");
  EXPECT_TRUE(vt.AltScreen());
  EXPECT_EQ(vt.Bells(), 0);
}

TEST(ScreenTest, OnlyChangedCellsAreRedrawn) {
  Cells cells;
  cells.Put(5, 10, "hello", 0x1E);
  ps::Renderer r;
  r.SetTerminalSize(25, 80);
  VtScreen vt(25, 80);
  vt.Feed(r.Render(cells.Frame()));
  EXPECT_EQ(r.Render(cells.Frame()), "") << "nothing changed, nothing sent";
  cells.Put(5, 11, "a", 0x1E);
  cells.Put(20, 70, "Z", 0x4F);
  std::string out = r.Render(cells.Frame());
  // The bound has room for two cursor moves, two colours and two characters, but not for sending
  // all 2,000 cells again.
  EXPECT_LT(out.size(), 64u) << out;
  EXPECT_EQ(out.find("hello"), std::string::npos);
  vt.Feed(out);
  EXPECT_EQ(vt.RowText(5), std::string(9, ' ') + "hallo");
  EXPECT_EQ(vt.At(20, 70).PcAttribute(), 0x4F);
  // Two changes close together on a row are joined by rewriting the gap.
  cells.Put(5, 10, "J", 0x1E);
  cells.Put(5, 13, "y", 0x1E);
  vt.Feed(r.Render(cells.Frame()));
  // Columns 11 and 12 lie between the two changes and keep their letters, so "hallo" becomes
  // "Jalyo".
  EXPECT_EQ(vt.RowText(5), std::string(9, ' ') + "Jalyo");
}

TEST(ScreenTest, CursorFollowsTheHardwareCursorAndItsShape) {
  Cells cells;
  ps::Renderer r;
  VtScreen vt(25, 80);
  // The frame's cursor counts from 0 and the terminal's from 1, so {4, 9} is expected at {5, 10}.
  // The other two numbers are the first and last scan line of its shape.
  vt.Feed(r.Render(cells.Frame({4, 9, 6, 7})));
  EXPECT_EQ(vt.Cursor(), (std::pair{5, 10}));
  EXPECT_TRUE(vt.CursorVisible());
  // Bit 5 (20h) of the start scan line is how the hardware turns the cursor off.
  vt.Feed(r.Render(cells.Frame({4, 9, 0x20, 7})));
  EXPECT_FALSE(vt.CursorVisible());
  vt.Feed(r.Render(cells.Frame({24, 79, 0, 7})));
  EXPECT_TRUE(vt.CursorVisible());
  EXPECT_EQ(vt.Cursor(), (std::pair{25, 80}));
}

TEST(ScreenTest, ASmallerTerminalGetsOnlyWhatFits) {
  Cells cells;
  cells.Put(1, 1, std::string(80, 'w'), 0x07);
  cells.Put(25, 1, "bottom", 0x07);
  ps::Renderer r;
  r.SetTerminalSize(10, 40);
  VtScreen vt(10, 40);
  vt.Feed(r.Render(cells.Frame({24, 0, 6, 7})));
  EXPECT_EQ(vt.RowText(1), std::string(40, 'w'));
  EXPECT_EQ(vt.RowText(2), "") << "no wrap into the next row";
  EXPECT_FALSE(vt.CursorVisible()) << "a cursor off the terminal is hidden";
  // The same renderer now meets a blank terminal, so what it remembers of the last frame must not
  // hold back any cell.
  r.SetTerminalSize(25, 80);
  VtScreen big(25, 80);
  big.Feed(r.Render(cells.Frame()));
  EXPECT_EQ(big.RowText(25), "bottom") << "a resize redraws everything";
}

// The live screen draws at most every 1/30 s, and whatever is left at Flush.
TEST(ScreenTest, RedrawsAreThrottledAndFlushed) {
  platform::pc::ManualClock clock({2024, 1, 1, 12, 0, 0, 0});
  auto* previous = platform::pc::SetClock(&clock);
  int fds[2];
  // Non-blocking, so that reading the emptied pipe fails at once and ends the loop in drained().
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  auto drained = [&] {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
  };
  pv::VideoReset({});
  ps::ScreenAttach(fds[1]);
  auto cells = pv::DisplayedCellsForWrite();
  cells[0] = 'A';
  ps::Changed();
  EXPECT_NE(drained().find('A'), std::string::npos) << "the first frame goes at once";
  cells[0] = 'B';
  ps::Changed();
  // The clock counts microseconds: 20,000 is short of the 33,333 in 1/30 s, so B waits. The next
  // 15,000 make 35,000, and Refresh draws it without another Changed.
  clock.Advance(20'000);
  ps::Refresh();
  EXPECT_EQ(drained(), "");
  clock.Advance(15'000);
  ps::Refresh();
  EXPECT_NE(drained().find('B'), std::string::npos);
  cells[0] = 'C';
  ps::Changed();
  ps::Bell();
  // No time has passed since B was drawn, so only Flush can bring C out now.
  ps::Flush();
  std::string last = drained();
  EXPECT_NE(last.find('C'), std::string::npos);
  EXPECT_NE(last.find('\a'), std::string::npos);
  ps::Flush();
  EXPECT_EQ(drained(), "");
  // The attached screen and the clock outlive this test, so the screen lets go of the pipe before
  // it is closed, and the previous clock returns before the local one is destroyed.
  ps::ScreenAttach(-1);
  ::close(fds[0]);
  ::close(fds[1]);
  platform::pc::SetClock(previous);
}

}  // namespace
