/*
 * Checks what the door's output routines do in several places at once: the bytes sent to the
 * caller, the characters and colours on the local screen, and the cursor and visible count kept in
 * Kit() and Output(). Each test, or each case of a table, builds a KitScreen first, sets switches,
 * colour or cursor, writes some text and then compares the results. The kit's state is global, so
 * the order matters: the expected rows count on an empty screen with output starting at row 1,
 * column 1 unless the test moves the cursor.
 */
#include "doorkit/output.h"

#include <gtest/gtest.h>

#include <string>

#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/host/keyboard.h"
#include "platform/pc/video.h"
#include "support/kit_screen.h"

namespace {

namespace console = platform::dos::console;
using testsupport::KitScreen;

std::string Repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Row() gives all 80 cells, so an expected row has to be filled out with spaces. The text may be
// at most 80 long: the subtraction is unsigned and would wrap to a huge count.
std::string Padded(std::string_view s) { return std::string(s) + std::string(80 - s.size(), ' '); }

// With `ansi` false a colour code still vanishes from the text but sends nothing and leaves the
// attribute alone: "@X1FHi" sends "Hi" and stays at 17h.
struct CodeCase {
  const char* text;
  bool ansi;
  const char* sent;
  std::uint8_t attr;  // console attribute afterwards, starting from 17h
};

TEST(WriteColouredTest, ColourCodesSendTheirSequencesAndSetTheAttribute) {
  const CodeCase cases[] = {
      {"@X1F", true, "\x1B[0;34;44m\x1B[0;1m", 0x1F},
      {"@X07@X03", true, "\x1B[0m\x1B[37m\x1B[36m", 0x03},
      // A bright foreground makes the next code send its background again.
      {"@X1F@X17", true, "\x1B[0;34;44m\x1B[0;1m\x1B[0;34;44m\x1B[37m", 0x17},
      {"@X08@X07", true, "\x1B[0m\x1B[1;30m\x1B[0m\x1B[37m", 0x07},
      {"@X0E@X07", true, "\x1B[0m\x1B[1;33m\x1B[0m\x1B[37m", 0x07},
      {"@X8E", true, "\x1B[1;33m", 0x1E},
      // The "x" may be lower case, a foreground digit may not.
      {"@x1f", true, "\x1B[0;34;44m", 0x17},
      {"@X4c", true, "\x1B[0;34;41m", 0x47},
      {"@X1FHi", false, "Hi", 0x17},
      {"@CLS@", false, "\x1B[2J", 0x17},
      {"@cls@", true, "\x1B[2J", 0x17},
  };
  for (const CodeCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    KitScreen screen;
    screen.SetAnsi(c.ansi);
    // Starting from 17h shows a digit that is not accepted leaving its half of the attribute
    // alone: "@X8E" keeps background 1 and takes E, giving 1Eh, while "@X4c" takes background 4
    // and keeps 7, giving 47h.
    console::SetTextAttr(0x17);
    doorkit::WriteColoured(c.text);
    EXPECT_EQ(screen.Sent(), c.sent);
    EXPECT_EQ(console::TextAttr(), c.attr);
  }
}

TEST(WriteColouredTest, BackgroundIsRememberedAcrossCalls) {
  KitScreen screen;
  doorkit::WriteColoured("@X1Ea");
  doorkit::WriteColoured("@X12b@X13c");
  // Yellow is a bright foreground, so "@X12" in the second call sends the unchanged blue
  // background again. Green is not bright, so "@X13" after it needs only its foreground sequence.
  EXPECT_EQ(screen.Sent(), "\x1B[0;34;44m\x1B[1;33ma\x1B[0;34;44m\x1B[32mb\x1B[36mc");
  EXPECT_EQ(screen.Attr(1, 1), 0x1E);
  EXPECT_EQ(screen.Attr(1, 2), 0x12);
  EXPECT_EQ(screen.Attr(1, 3), 0x13);
}

struct WordCase {
  const char* text;
  const char* shown;  // on the screen and on the line alike
  // Counts cells shown, not characters passed in: "@NAME @X07." is 11 long and counts 7.
  std::uint8_t visible;
};

// A colon and what follows it up to the closing "@" are dropped, so "@PAGE:A20@x" shows as
// "@PAGE@x". A space ends a word as well, which is why the "@X07" after "@NAME " works as a colour
// code and disappears.
TEST(WriteColouredTest, AtWordsAreShownUpperCasedAndCutCodesAsText) {
  const WordCase cases[] = {
      {"3@five!", "3@FIVE!", 7},
      {"@PAGE:A20@x", "@PAGE@x", 7},
      {"@page:b@", "@PAGE@", 6},
      {"ends@", "ends@", 5},
      // The "@" that closes a word starts no colour code.
      {"@NAME@X07", "@NAME@X07", 9},
      {"@NAME @X07.", "@NAME .", 7},
      {"ab@X", "ab@X", 4},
      {"ab@x1", "ab@x1", 5},
      {"@", "@", 1},
  };
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.text);
    KitScreen screen;
    // With ANSI on, a colour code would add escape sequences to Sent(), and one string could not
    // stand for both the line and the screen.
    screen.SetAnsi(false);
    doorkit::WriteColoured(c.text);
    EXPECT_EQ(screen.Sent(), c.shown);
    EXPECT_EQ(screen.Row(1), Padded(c.shown));
    EXPECT_EQ(doorkit::Output().VisibleCount, c.visible);
  }
}

TEST(WriteColouredTest, ClearWordClearsTheWindowAndHomesBothCursors) {
  KitScreen screen;
  screen.SetStatusBar(true);
  doorkit::Kit().CursorRow = 10;
  doorkit::Kit().CursorCol = 10;
  doorkit::WriteColoured("old");
  // The colour code comes before the clear, so the cleared cells take it: row 20 reads 1Fh
  // although nothing is written there.
  doorkit::WriteColoured("@X1F@CLS@new");
  EXPECT_EQ(screen.Row(10), Padded(""));
  EXPECT_EQ(screen.Row(3), Padded("new"));
  EXPECT_EQ(screen.Attr(20, 1), 0x1F);
  // The tracked cursor counts screen rows, so home below the two-row bar is row 3. Three letters
  // from column 1 then leave it at column 4.
  EXPECT_EQ(doorkit::Kit().CursorRow, 3);
  EXPECT_EQ(doorkit::Kit().CursorCol, 4);
  EXPECT_EQ(doorkit::Output().VisibleCount, 3);
}

TEST(WriteColouredTest, ControlCharactersMoveTheTrackedCursorOrShowTheirGlyph) {
  KitScreen screen;
  doorkit::Kit().CursorRow = 5;
  // CR does the whole line end and LF moves nothing: "ab" stays on row 5, while "c" and "d" land
  // side by side on row 6. ESC and BEL fill columns 3 and 4, the two BS blank them again, and "!"
  // goes into column 3.
  doorkit::WriteColoured("ab\rc\nd\x1B\a\b\b!");
  EXPECT_EQ(screen.Row(5), Padded("ab"));
  EXPECT_EQ(screen.Row(6), Padded("cd!"));
  EXPECT_EQ(screen.Sent(), "ab\rc\nd\x1B\a\b\b!");
  // The BS at column 1 blanks column 1 and stays there.
  doorkit::Kit().CursorCol = 1;
  doorkit::WriteColoured("\b\bZ");
  EXPECT_EQ(screen.Row(6), Padded("Zd!"));
  // ESC and BEL are cells with their glyphs, never acted on.
  doorkit::Kit().CursorCol = 1;
  doorkit::WriteColoured("\x1B\a");
  EXPECT_EQ(screen.Char(6, 1), '\x1B');
  EXPECT_EQ(screen.Char(6, 2), '\a');
}

TEST(WriteColouredTest, EightyFirstCharacterWrapsAndTheLastRowScrolls) {
  KitScreen screen;
  doorkit::Kit().CursorRow = 24;
  console::GotoXY(1, 24);
  doorkit::WriteColoured(std::string(80, 'a') + "b");
  EXPECT_EQ(screen.Row(24), std::string(80, 'a'));
  EXPECT_EQ(screen.Row(25), Padded("b"));
  doorkit::WriteColouredLine("c");
  // Past the last row the window scrolls by one and the text stays on row 25.
  doorkit::WriteColoured("d");
  EXPECT_EQ(screen.Row(23), std::string(80, 'a'));
  EXPECT_EQ(screen.Row(24), Padded("bc"));
  EXPECT_EQ(screen.Row(25), Padded("d"));
  EXPECT_EQ(doorkit::Kit().CursorRow, 25);
  const auto& cursor = platform::pc::video::HardwareCursor();
  // The hardware cursor counts from zero: row 24, column 1 is the screen's row 25, column 2, just
  // after the "d".
  EXPECT_EQ(cursor.row, 24);
  EXPECT_EQ(cursor.col, 1);
  EXPECT_TRUE(platform::pc::video::CursorVisible());
}

TEST(WriteColouredTest, PauseByteShowsThePromptAndErasesIt) {
  KitScreen screen;
  // Other keys do not end the pause; a space does.
  const std::uint8_t keys[] = {'x', 0, 0x48, ' '};
  // The keys must be queued before the write, because the pause is taken inside that call.
  platform::host::keyboard::InjectKeys(keys, 4);
  doorkit::WriteColoured("A\x01" "B");
  const std::string sent = screen.Sent();
  EXPECT_EQ(sent.substr(0, 1), "A");
  EXPECT_NE(sent.find("(\x1B[33mPause"), std::string::npos);
  EXPECT_NE(sent.find("Space to Resume"), std::string::npos);
  // The prompt is 27 characters wide and each erase is three bytes, so 27 * 3 plus the "B" makes
  // the last 82 bytes.
  EXPECT_EQ(sent.substr(sent.size() - 82), Repeat("\b \b", 27) + "B");
  EXPECT_EQ(screen.Row(1), Padded("AB"));
  // The erased prompt stays in the count; "A" and "B" alone could give no more than 2.
  EXPECT_EQ(doorkit::Output().VisibleCount, 28);
}

TEST(OutputTest, SendAndShowLineSendsCrLfAndTakesTheConsoleCursor) {
  KitScreen screen;
  screen.SetStatusBar(true);
  // Window coordinates: with the bar on, row 4 of the window is row 6 of the screen, so the line
  // end below leaves the tracked cursor on row 7. It follows the console's cursor, not the place
  // the kit tracked before.
  console::GotoXY(5, 4);
  doorkit::SendAndShowLine("");
  EXPECT_EQ(screen.Sent(), "\r\n");
  EXPECT_EQ(doorkit::Kit().CursorCol, 1);
  EXPECT_EQ(doorkit::Kit().CursorRow, 7);
  // Here the escape sequence is carried out on the local screen, giving yellow on black (0Eh),
  // whereas WriteColoured shows an ESC as a glyph.
  doorkit::SendAndShow("\x1B[1;33mhi");
  EXPECT_EQ(screen.Row(7), Padded("hi"));
  EXPECT_EQ(screen.Attr(7, 1), 0x0E);
}

TEST(OutputTest, EraseCharsBacksUpOnBothSides) {
  KitScreen screen;
  doorkit::WriteColoured("hello");
  doorkit::EraseChars(2);
  EXPECT_EQ(screen.Row(1), Padded("hel"));
  // "hello" leaves the cursor at column 6, and two erased characters bring it back to 4.
  EXPECT_EQ(doorkit::Kit().CursorCol, 4);
  // The capture file keeps each BS as one byte; the line widens it.
  EXPECT_EQ(screen.Sent(), "hello\b \b\b \b");
  doorkit::EraseChars(0);
  EXPECT_EQ(doorkit::Kit().CursorCol, 4);
}

// Wrapping starts at 80 characters: 69 letters, a space and 10 letters make 80, so the last word
// is erased from the screen and kept for the next line. At 79 the line is left as it is. A full
// line without a space has no word to move and is emptied with nothing erased.
TEST(OutputTest, ChatWordWrapKeepsTheLastWord) {
  struct Case {
    std::string line;
    bool result;
    std::string rest;
    int erased;
  } cases[] = {
      {std::string(69, 'a') + " " + std::string(10, 'b'), true, std::string(10, 'b'), 10},
      {std::string(80, 'a'), false, "", 0},
      {std::string(79, 'a'), false, std::string(79, 'a'), 0},
      {std::string(79, 'a') + " ", false, "", 0},
      {std::string(79, 'a') + " b", true, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line.size());
    KitScreen screen;
    // The argument is both input and result: after the call it holds the text that begins the next
    // line.
    doorkit::KitText line{std::string_view(c.line)};
    EXPECT_EQ(doorkit::ChatWordWrap(line), c.result);
    EXPECT_EQ(line.str(), c.rest);
    EXPECT_EQ(screen.Sent(), Repeat("\b \b", c.erased));
  }
}

}  // namespace
