/*
 * Feeds ANSI escape sequences to doorkit's screen drawing and checks what they leave on the DOS
 * console: cursor position, text attribute and row contents. The table tests build a KitScreen for
 * each case, set a starting cursor or colour, and pass the input one byte at a time, so the parser
 * has to carry its state from call to call. That state is reached through doorkit::Ansi(), and a
 * sequence left unfinished would swallow the start of the next text. Later tests go through
 * SendAndShow and call the parameter reader directly.
 */
#include "doorkit/ansi_feed.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "support/kit_screen.h"

namespace {

namespace console = platform::dos::console;
using testsupport::KitScreen;

void Feed(std::string_view bytes) {
  for (char c : bytes) doorkit::AnsiFeed(c);
}

// A starting cursor and the position expected after the input. Both are relative to the window,
// which with the status bar starts at screen row 3.
struct CursorCase {
  const char* input;
  bool statusBar;
  int x, y;         // window-relative start
  int wantX, wantY;
  int screenRows = 25;
};

TEST(AnsiFeedTest, CursorSequencesStayInsideTheirBounds) {
  const CursorCase cases[] = {
      {"\x1B[H", false, 10, 10, 1, 1},
      {"\x1B[f", false, 10, 10, 1, 1},
      {"\x1B[5H", false, 10, 10, 1, 5},
      {"\x1B[;10H", false, 10, 10, 10, 1},
      {"\x1B[99;99H", false, 10, 10, 80, 25},
      // Rows are capped at 25, past the end of a window below the bar.
      {"\x1B[99;99H", true, 10, 10, 10, 10},
      // ... and on a taller screen too.
      {"\x1B[99;99H", false, 10, 10, 80, 25, 50},
      {"\x1B[40B", false, 10, 20, 10, 25, 43},
      {"\x1B[A", false, 10, 10, 10, 9},
      {"\x1B[0A", false, 10, 10, 10, 9},
      {"\x1B[10A", false, 10, 4, 10, 1},
      // A parameter of 256 counts as 0, which moves one row.
      {"\x1B[256A", false, 10, 4, 10, 3},
      {"\x1B[10B", false, 10, 20, 10, 25},
      {"\x1B[10B", true, 10, 20, 10, 20},
      {"\x1B[5C", false, 78, 3, 80, 3},
      {"\x1B[5D", false, 3, 3, 1, 3},
      {"\x1B[2;3H\x1B[s\x1B[9;9HABC\x1B[u", false, 1, 1, 3, 2},
      // Restoring before any save asks for (0, 0), which the console ignores.
      {"\x1B[u", false, 7, 8, 7, 8},
  };
  // With the bar, ESC[10B from row 20 aims at row 30, is capped to 25 and still lies below the
  // 23-row window, so the cursor stays at row 20. Without the bar the same sequence stops at 25.
  for (const CursorCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)) + (c.statusBar ? " with bar" : ""));
    KitScreen screen(c.screenRows);
    screen.SetStatusBar(c.statusBar);
    // The bar must be set first, because it moves the window these coordinates count from.
    console::GotoXY(c.x, c.y);
    Feed(c.input);
    EXPECT_EQ(console::WhereX(), c.wantX);
    EXPECT_EQ(console::WhereY(), c.wantY);
  }
}

// Attributes are PC text bytes: bits 0-2 foreground, bit 3 intensity, bits 4-6 background, bit 7
// blink.
struct ColourCase {
  const char* input;
  std::uint8_t start;
  std::uint8_t want;
};

TEST(AnsiFeedTest, ColourValuesMapAnsiOrderOntoTheAttribute) {
  const ColourCase cases[] = {
      {"\x1B[0;1;33;44m", 0x07, 0x1E},
      {"\x1B[7m", 0x1E, 0x61},   // intensity dropped, then the colours swap
      {"\x1B[7m", 0x9E, 0xE1},   // blink stays
      {"\x1B[5m", 0x07, 0x87},
      {"\x1B[m", 0x1E, 0x1E},
      {"\x1B[31m", 0x0F, 0x0C},  // intensity stays
      {"\x1B[34;41m", 0x70, 0x41},
      {"\x1B[0m", 0xFF, 0x07},
      {"\x1B[38;99m", 0x1E, 0x1E},
      // Only the first ten parameter characters, "1;2;3;4;5;", are kept.
      {"\x1B[1;2;3;4;5;6;7m", 0x07, 0x8F},
  };
  // For 0;1;33;44 the attribute goes 07, 0F, 0E, 1E: ANSI numbers red 1 and blue 4 where the PC
  // has red 4 and blue 1, so 33 becomes 6 and 44 becomes 1. An empty parameter list changes
  // nothing, unlike an explicit 0, which resets to 07.
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    KitScreen screen;
    console::SetTextAttr(c.start);
    Feed(c.input);
    EXPECT_EQ(console::TextAttr(), c.want);
    EXPECT_EQ(screen.Row(1), std::string(80, ' '));
  }
}

TEST(AnsiFeedTest, LocalNoColourIgnoresColoursAndShowsNothing) {
  KitScreen screen;
  doorkit::Kit().NodeConfig.SetLocalNoColour(true);
  console::SetTextAttr(0x1E);
  Feed("\x1B[1;31mA");
  EXPECT_EQ(console::TextAttr(), 0x1E);
  // The sequence is consumed, not printed: only the A lands on the row, in column 1.
  EXPECT_EQ(screen.Row(1).substr(0, 2), "A ");
}

struct DropCase {
  const char* input;
  const char* shown;
};

// Whichever byte ends a sequence is lost with it, even an ESC that could have begun a new one, so
// the text behind it prints as it is.
TEST(AnsiFeedTest, MalformedSequencesLoseOneCharacterAndShowTheRest) {
  const DropCase cases[] = {
      {"\x1B[?25h", "25h"},     // "?" ends the sequence and is dropped
      {"\x1BxAB", "AB"},        // ESC eats the next character
      {"\x1B\x1B[2J", "[2J"},   // the second ESC is that character
      {"\x1B[12;\x1B" "ab", "ab"},
      {"A\x1B[Zb", "Ab"},
  };
  for (const DropCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    KitScreen screen;
    Feed(c.input);
    const std::string shown = c.shown;
    EXPECT_EQ(screen.Row(1), shown + std::string(80 - shown.size(), ' '));
    EXPECT_EQ(doorkit::Ansi().State, doorkit::AnsiState::kText);
  }
}

TEST(AnsiFeedTest, EraseDisplayClearsTheWindowOnlyForTwo) {
  struct Case {
    const char* input;
    bool clears;
  } cases[] = {{"\x1B[2J", true}, {"\x0C", true}, {"\x1B[2;2J", true},
               {"\x1B[J", false}, {"\x1B[0J", false}, {"\x1B[1J", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    KitScreen screen;
    screen.SetStatusBar(true);
    // Marker values: a clear must overwrite them, and an ignored sequence must leave them alone.
    doorkit::Kit().CursorCol = 40;
    doorkit::Kit().CursorRow = 12;
    console::GotoXY(5, 5);
    console::Write("xyz");
    // Set after xyz is written, so 0x1F appears only on cells the clear has filled.
    console::SetTextAttr(0x1F);
    Feed(c.input);
    if (c.clears) {
      EXPECT_EQ(screen.Row(7), std::string(80, ' '));
      EXPECT_EQ(screen.Attr(7, 5), 0x1F);
      EXPECT_EQ(screen.Attr(25, 80), 0x1F);
      EXPECT_EQ(console::WhereX(), 1);
      EXPECT_EQ(console::WhereY(), 1);
      EXPECT_EQ(doorkit::Kit().CursorCol, 1);
      // The kit counts in screen rows, so the window's first row is 3 here while WhereY gives 1.
      EXPECT_EQ(doorkit::Kit().CursorRow, 3);
    } else {
      EXPECT_EQ(screen.Row(7).substr(4, 3), "xyz");
      EXPECT_EQ(console::WhereX(), 8);
      EXPECT_EQ(doorkit::Kit().CursorRow, 12);
    }
    // The bar's rows are outside the window and never touched.
    EXPECT_NE(screen.Attr(1, 1), 0x1F);
  }
}

TEST(AnsiFeedTest, EraseLineClearsToTheRowsEndWhateverItsParameter) {
  for (const char* seq : {"\x1B[K", "\x1B[1K", "\x1B[2K"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(seq)));
    KitScreen screen;
    // Eighty characters fill row 1 and wrap the cursor, so "next" starts row 2 and shows whether
    // the erase runs past its own row.
    console::Write(std::string(80, 'x'));
    console::Write("next");
    console::GotoXY(11, 1);
    Feed(seq);
    EXPECT_EQ(screen.Row(1), std::string(10, 'x') + std::string(70, ' '));
    EXPECT_EQ(screen.Row(2).substr(0, 4), "next");
  }
}

TEST(AnsiFeedTest, SequenceSplitAcrossTextsStillActs) {
  KitScreen screen;
  console::Write("old");
  // The first text ends in a bare ESC; the [2J of the second completes it and clears "oldab"
  // before "new" is drawn.
  doorkit::SendAndShow("ab\x1B");
  doorkit::SendAndShow("[2Jnew");
  EXPECT_EQ(screen.Row(1).substr(0, 4), "new ");
  EXPECT_EQ(doorkit::Kit().CursorCol, 4);
  EXPECT_EQ(doorkit::Kit().CursorRow, 1);
}

// The string is consumed from the front. An empty field reads as 0 and still uses up its
// semicolon, and an exhausted string gives 0.
TEST(AnsiFeedTest, NextAnsiParamTakesOneValueAndItsSeparator) {
  std::string p = "12;;7";
  EXPECT_EQ(doorkit::NextAnsiParam(p), 12u);
  EXPECT_EQ(p, ";7");
  EXPECT_EQ(doorkit::NextAnsiParam(p), 0u);
  EXPECT_EQ(p, "7");
  EXPECT_EQ(doorkit::NextAnsiParam(p), 7u);
  EXPECT_EQ(p, "");
  EXPECT_EQ(doorkit::NextAnsiParam(p), 0u);
  // Ten digits past 2^32 are read modulo 2^32, keeping the low bits the handlers use.
  p = "9999999999";
  // 9999999999 less twice 2^32 is 1410065407.
  EXPECT_EQ(doorkit::NextAnsiParam(p), static_cast<std::uint32_t>(9999999999ULL));
}

}  // namespace
