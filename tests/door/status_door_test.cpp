// The sysop's side of a waiting door, whole-process: the status bar on the
// terminal, kept up to date and switched off and on with F10, and the sysop's
// keys as different terminals send them.
#include <gtest/gtest.h>

#include <string>

#include "board/board.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::PtyScreen;
using testsupport::VtScreen;

const std::string kRow1 = "JOHN CALLER                  SecLvl:[20 ] Left: ## Flags:[AscQf-] 393kb";
const std::string kRow2 = "SPRINGFIELD, USA             CnfAxs:[ABC] UL:1234(3)         DL:5678(7)";
constexpr std::uint8_t kBar = 0x1F;

class StatusDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.settingsLines = {"Board Uploads", "1", "N", "Y", "N"};
    board.uploads.push_back({"C:\\UP\\FILE1.ZIP", "06-14-24", "10:01:00", 1});
    board.captureOn = true;
  }
  // The door on a pty of `rows` rows, waiting at its key prompt. `clock` is
  // a start time, and a rate to make minutes pass quickly.
  testsupport::PtyOptions OnPty(int rows = 25, const char* term = "xterm",
                                const char* clock = "@2024-06-15 10:00:00") {
    EXPECT_EQ(board::WriteBoard(board), "");
    return testsupport::DoorOnPty(
        dir.path(), rows,
        {{"TERM", term}, {"DOOR_ROWS", rows == 25 ? std::nullopt : std::optional<std::string>(std::to_string(rows))}},
        clock);
  }
  // Row 1 with the minutes left (columns 49-59) taken out: a slow start-up may
  // already have used a second of the hour.
  static std::string WithoutMinutes(std::string row) { return row.replace(48, 11, "##"); }
  static bool BarShown(const VtScreen& s) { return s.RowText(1).rfind("JOHN CALLER", 0) == 0; }
  static bool BarGone(const VtScreen& s) { return s.RowText(1).empty() && s.RowText(2).empty(); }

  testsupport::TempDir dir;
  board::Board board;
};

TEST_F(StatusDoorTest, BarShowsEveryFieldInItsColours) {
  board.flagS = true;
  PtyScreen door(OnPty());
  ASSERT_TRUE(door.WaitForText("Smack"));
  EXPECT_EQ(WithoutMinutes(door.RowText(1)), "JOHN CALLER                  SecLvl:[20 ] Left: ## Flags:[AScQf-] 393kb");
  EXPECT_EQ(door.RowText(1).substr(42, 18), "Left: 60          ");
  EXPECT_EQ(door.RowText(2), kRow2);
  for (int row : {1, 2})
    for (int col = 1; col <= 80; ++col) ASSERT_EQ(door.At(row, col).PcAttribute(), kBar) << row << "," << col;
  door.SendKeys(" ");
  EXPECT_EQ(door.WaitForExit(), 0);
}

TEST_F(StatusDoorTest, PagedNameBlinks) {
  board.sysopPaged = true;
  PtyScreen door(OnPty());
  ASSERT_TRUE(door.WaitForText("Smack"));
  EXPECT_EQ(door.At(1, 1).PcAttribute(), 0x9E);
  EXPECT_EQ(door.At(1, 28).PcAttribute(), 0x9E);
  EXPECT_EQ(door.At(1, 30).PcAttribute(), kBar);
  door.SendKeys(" ");
  EXPECT_EQ(door.WaitForExit(), 0);
}

// Thirty times as fast, a minute passes in two seconds; the once-a-second
// refresh shows the minutes going down.
TEST_F(StatusDoorTest, MinutesLeftCountDownWhileTheDoorWaits) {
  PtyScreen door(OnPty(25, "xterm", "@2024-06-15 10:00:00 x30"));
  ASSERT_TRUE(door.WaitForText("Smack"));
  ASSERT_TRUE(door.WaitUntil([](const VtScreen& s) { return s.RowText(1).find("Left: 58 ") != std::string::npos; }))
      << door.RowText(1);
  EXPECT_EQ(door.RowText(1).substr(60), "Flags:[AscQf-] 393kb");
  door.SendKeys(" ");
  EXPECT_EQ(door.WaitForExit(), 0);
}

TEST_F(StatusDoorTest, F10HidesAndRestoresTheBar) {
  for (int rows : {25, 50}) {
    SCOPED_TRACE(rows);
    PtyScreen door(OnPty(rows));
    ASSERT_TRUE(door.WaitForText("Smack"));
    auto cursor = door.Screen().Cursor();
    door.SendKeys("\x1b[21~");
    ASSERT_TRUE(door.WaitUntil(BarGone));
    for (int col : {1, 40, 80}) EXPECT_EQ(door.At(1, col).PcAttribute(), 0x00);
    EXPECT_EQ(door.Screen().Cursor(), cursor);
    door.SendKeys("\x1b[21~");
    ASSERT_TRUE(door.WaitUntil(BarShown));
    EXPECT_EQ(WithoutMinutes(door.RowText(1)), kRow1);
    EXPECT_EQ(door.RowText(2), kRow2);
    EXPECT_EQ(door.At(2, 80).PcAttribute(), kBar);
    EXPECT_EQ(door.Screen().Cursor(), cursor);
    door.SendKeys(" ");
    EXPECT_EQ(door.WaitForExit(), 0);
  }
}

// Alt-S, Alt-C and Alt-F switch their flags; each terminal sends F10 its own
// way, and the bar's letters show that the keys arrived as the PC keys.
TEST_F(StatusDoorTest, SysopKeysAsEachTerminalSendsThem) {
  struct Case {
    const char* term;
    const char* keys;
    const char* flags;
  } cases[] = {
      {"xterm", "\x1bs\x1b" "c", "Flags:[ASCQf-]"},
      {"linux", "\x1b" "f", "Flags:[AscQF-]"},
      {"tmux", "\x1bS\x1b" "F", "Flags:[AScQF-]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    PtyScreen door(OnPty(25, c.term));
    ASSERT_TRUE(door.WaitForText("Smack"));
    door.SendKeys(c.keys);
    ASSERT_TRUE(door.WaitUntil([&](const VtScreen& s) { return s.RowText(1).find(c.flags) != std::string::npos; }))
        << door.RowText(1);
    door.SendKeys("\x1bh");  // Alt-H ends the door
    EXPECT_EQ(door.WaitForExit(), 0);
  }
}

// Shift-F1 and Ctrl-F1 send macros 1 and 11, whichever form the terminal uses.
TEST_F(StatusDoorTest, MacroKeysAsEachTerminalSendsThem) {
  board.macros[0] = "@X0EFIRST MACRO";
  board.macros[10] = "@X0BELEVENTH MACRO";
  struct Case {
    const char* term;
    const char* keys;
    const char* shown;
  } cases[] = {
      {"xterm", "\x1b[1;2P", "FIRST MACRO"},
      {"linux", "\x1b[23~", "FIRST MACRO"},
      {"xterm", "\x1b[1;5P", "ELEVENTH MACRO"},
      {"screen", "\x1b[1;5P", "ELEVENTH MACRO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.shown);
    PtyScreen door(OnPty(25, c.term));
    ASSERT_TRUE(door.WaitForText("Smack"));
    door.SendKeys(c.keys);
    EXPECT_TRUE(door.WaitForText(c.shown));
    door.SendKeys("\x1bx");  // Alt-X ends the door
    EXPECT_EQ(door.WaitForExit(), 0);
  }
}

}  // namespace
