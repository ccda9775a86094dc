/*
 * Drives the text console through its calls and reads the result back from the video module's
 * cells, so that a test sees what lands on the screen and not only what the console reports. The
 * window, cursor and text attribute carry over from call to call, so the order of calls within a
 * test matters. Positions given to the console count from the window's corner, while the cell
 * helpers count from the screen's. The last test leaves the screen aside and reads captured
 * stderr.
 */
#include "platform/dos/console.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "platform/pc/video.h"
#include "support/fresh_modules.h"

namespace {

namespace con = platform::dos::console;
namespace pv = platform::pc::video;

class ConsoleTest : public testsupport::FreshModules {
 protected:
  // A cell is two bytes, character then attribute, and a row is 160 bytes. Columns and rows count
  // from 1, so row 2, column 5 is byte 160 + 8 = 168.
  static std::string Row(int row, int from = 1, int to = 80) {
    std::string s;
    auto cells = pv::DisplayedCells();
    for (int c = from; c <= to; ++c) s += static_cast<char>(cells[(row - 1) * 160 + (c - 1) * 2]);
    return s;
  }
  // Takes the column first, unlike Row. The attribute is the odd byte: column 3, row 4 is 480 + 4
  // + 1 = 485.
  static std::uint8_t Attr(int col, int row) { return pv::DisplayedCells()[(row - 1) * 160 + (col - 1) * 2 + 1]; }
  static std::pair<int, int> Where() { return {con::WhereX(), con::WhereY()}; }
  // Marks the whole screen so that a change outside the window shows.
  static void FillScreen(char c) {
    auto cells = pv::DisplayedCellsForWrite();
    // Steps over the attribute bytes, and goes past the console so that window and cursor stay as
    // they were.
    for (std::size_t i = 0; i < cells.size(); i += 2) cells[i] = static_cast<std::uint8_t>(c);
  }
};

TEST_F(ConsoleTest, WindowPositionsAreRelativeAndOutsideIsIgnored) {
  con::Window(10, 3, 40, 12);
  EXPECT_EQ(Where(), (std::pair{1, 1}));
  EXPECT_EQ(pv::HardwareCursor().col, 9);
  EXPECT_EQ(pv::HardwareCursor().row, 2);
  struct Case {
    int col, row;
    std::pair<int, int> expect;
  } cases[] = {
      {5, 4, {5, 4}}, {31, 10, {31, 10}}, {32, 1, {31, 10}}, {1, 11, {31, 10}}, {0, 1, {31, 10}}, {1, 0, {31, 10}},
  };
  // The window is 31 columns by 10 rows. The cases run in order: each refused move must leave the
  // cursor at 31,10, where the second case put it.
  for (const auto& c : cases) {
    con::GotoXY(c.col, c.row);
    EXPECT_EQ(Where(), c.expect) << c.col << "," << c.row;
  }
  con::Window(1, 3, 80, 26);  // beyond a 25-row screen: refused
  EXPECT_EQ(con::WindowBottom(), 12);
  // Left beyond right is refused too, so the left edge is still 10.
  con::Window(5, 1, 4, 2);
  EXPECT_EQ(con::WindowLeft(), 10);
}

TEST_F(ConsoleTest, TextColourAndBackgroundMakeTheAttribute) {
  struct Case {
    std::uint8_t start;
    bool background;
    std::uint8_t colour, expect;
  } cases[] = {
      {0x9E, false, 0x04, 0x14}, {0x07, false, 0x0F, 0x0F}, {0x17, false, 0x1E, 0x9E},
      {0x8F, true, 0x04, 0xCF},  {0x07, true, 0x09, 0x17},
  };
  for (const auto& c : cases) {
    con::SetTextAttr(c.start);
    // A text colour keeps the background but sets blink afresh from its own bit 4: 0x17 with 0x1E
    // gives 0x10 + 0x0E + 0x80 = 0x9E. A background keeps blink and uses three bits, so 9 counts
    // as 1.
    c.background ? con::TextBackground(c.colour) : con::TextColor(c.colour);
    EXPECT_EQ(con::TextAttr(), c.expect);
  }
}

TEST_F(ConsoleTest, ControlCharactersMoveTheCursorInsideTheWindow) {
  con::Window(5, 2, 20, 6);
  con::Write("ab");
  con::WriteChar('\b');
  EXPECT_EQ(Where(), (std::pair{2, 1}));
  EXPECT_EQ(Row(2, 5, 6), "ab") << "BS erases nothing";
  con::Write("\b\b\b");
  EXPECT_EQ(Where(), (std::pair{1, 1})) << "BS stops at the window's left edge";
  con::Write("xyz\n");
  EXPECT_EQ(Where(), (std::pair{4, 2})) << "LF keeps the column";
  con::WriteChar('\r');
  EXPECT_EQ(Where(), (std::pair{1, 2}));
  con::WriteChar('\a');
  EXPECT_EQ(Where(), (std::pair{1, 2}));
  EXPECT_EQ(Row(3, 5, 6), "  ") << "BEL writes nothing";
}

TEST_F(ConsoleTest, TextWrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  FillScreen('#');
  con::Window(3, 2, 6, 4);
  con::ClrScr();
  con::SetTextAttr(0x1E);
  con::Write("abcdefghijkl");  // three full rows: the last wraps onto a scrolled-in row
  EXPECT_EQ(Row(1, 1, 8), "########");
  EXPECT_EQ(Row(2, 1, 8), "##efgh##");
  EXPECT_EQ(Row(3, 1, 8), "##ijkl##");
  EXPECT_EQ(Row(4, 1, 8), "##    ##");
  EXPECT_EQ(Row(5, 1, 8), "########");
  EXPECT_EQ(Attr(3, 4), 0x1E) << "the new row has the current attribute";
  EXPECT_EQ(Where(), (std::pair{1, 3}));
  // The m lands on the blank bottom row, then the line end scrolls once more, which moves it up to
  // screen row 3.
  con::WriteLine("m");
  EXPECT_EQ(Row(2, 3, 6), "ijkl");
  EXPECT_EQ(Row(3, 3, 6), "m   ");
  EXPECT_EQ(Where(), (std::pair{1, 3}));
}

TEST_F(ConsoleTest, ColumnEightyWrapsOnAFullWidthScreen) {
  con::GotoXY(80, 25);
  con::WriteChar('z');
  // Filling the last cell scrolls at once, so the z is found one row up.
  EXPECT_EQ(Row(24, 80, 80), "z");
  EXPECT_EQ(Where(), (std::pair{1, 25}));
}

TEST_F(ConsoleTest, ClearWindowAndClearToEndOfLine) {
  FillScreen('#');
  con::Window(3, 2, 6, 3);
  con::SetTextAttr(0x4F);
  con::GotoXY(2, 2);
  con::ClrScr();
  EXPECT_EQ(Where(), (std::pair{1, 1}));
  EXPECT_EQ(Row(2, 1, 8), "##    ##");
  EXPECT_EQ(Row(3, 1, 8), "##    ##");
  EXPECT_EQ(Attr(6, 3), 0x4F);
  con::Write("abcd");  // wraps to row 2 of the window
  con::GotoXY(3, 1);
  con::SetTextAttr(0x07);
  con::ClrEol();
  EXPECT_EQ(Row(2, 1, 8), "##ab  ##");
  EXPECT_EQ(Attr(5, 2), 0x07);
  EXPECT_EQ(Attr(4, 2), 0x4F);
  EXPECT_EQ(Where(), (std::pair{3, 1})) << "ClrEol leaves the cursor";
}

TEST_F(ConsoleTest, CursorIsTheBiosCursor) {
  con::Window(1, 3, 80, 25);
  pv::Registers r{0x0200, 0, 0, 0x0409};  // row 5, column 10 on the screen
  pv::Int10(r);
  // Screen row 5 in a window starting at row 3 is window row 5 - 3 + 1 = 3.
  EXPECT_EQ(Where(), (std::pair{10, 3}));
  con::WriteChar('q');
  EXPECT_EQ(Row(5, 10, 10), "q");
}

TEST_F(ConsoleTest, KeysComeFromTheKeyboardExtendedAsZeroThenScanCode) {
  const std::uint8_t keys[] = {'a', 0, 0x3B};
  platform::host::keyboard::InjectKeys(keys, 3);
  EXPECT_TRUE(con::KeyPressed());
  EXPECT_EQ(con::ReadKey(), 'a');
  EXPECT_EQ(con::ReadKey(), 0);
  EXPECT_EQ(con::ReadKey(), 0x3B);
  EXPECT_FALSE(con::KeyPressed());
}

// Without a terminal the console's lines and the run-time error line reach
// stderr, so that a board without a screen still logs why the door ended.
TEST_F(ConsoleTest, WithoutATerminalLinesGoToStderr) {
  platform::dos::ProcessReset();
  ::setenv("DOOR_CONSOLE", "none", 1);
  testing::internal::CaptureStderr();
  con::ConsoleInit();
  con::ClrScr();
  con::WriteLine("Banner");
  con::WriteLine();
  con::Write("\xFE Invalid Node Number!\r\n");
  con::Write("partial");
  // Stays -1 if RunError returns without throwing, which fails the check below.
  int code = -1;
  try {
    platform::dos::RunError(2);
  } catch (const platform::dos::ProcessExit& e) {
    code = e.code;
  }
  std::string err = testing::internal::GetCapturedStderr();
  ::unsetenv("DOOR_CONSOLE");
  platform::dos::ProcessReset();
  EXPECT_EQ(code, 2);
  // Clearing the screen and the empty WriteLine leave no trace, CR LF ends one line, and byte 0xFE
  // comes out as U+25A0. The unfinished text must follow the error line, or it would show up here.
  EXPECT_EQ(err.substr(0, err.find("Runtime error")), "Banner\n\u25A0 Invalid Node Number!\n");
  EXPECT_NE(err.find("Runtime error 2 at "), std::string::npos);
  EXPECT_NE(err.find("partial\n"), std::string::npos) << "an unfinished line is written at the end";
}

}  // namespace
