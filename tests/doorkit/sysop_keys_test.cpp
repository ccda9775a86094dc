// The sysop's keys on the real door: keys typed on a pty as an xterm sends
// them while the door waits at its key prompt, the screen read back through
// libvterm, and the drop file and capture file the board gets back. Time
// passes on faketime's clock, sped up or set by the test, never in long sleeps.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/door_run.h"
#include "support/fake_time.h"
#include "support/pty_screen.h"

namespace {

using testsupport::PtyScreen;
using testsupport::ReadFile;
using testsupport::VtScreen;
using namespace std::chrono_literals;

using testsupport::kNow;
// Generous: ctest runs the whole-process tests side by side, under the sanitizers too.
using testsupport::kWait;
constexpr std::uint8_t kBarAttribute = 0x1F;  // bright white on blue, the board's default

// Keys as an xterm sends them.
using testsupport::kF1;
constexpr std::string_view kF10 = "\x1b[21~";
constexpr std::string_view kShiftF1 = "\x1b[1;2P";
constexpr std::string_view kCtrlF10 = "\x1b[21;5~";
constexpr std::string_view kPgUp = "\x1b[5~";
constexpr std::string_view kPgDn = "\x1b[6~";
constexpr std::string_view kAltA = "\x1b" "a";
constexpr std::string_view kAltC = "\x1b" "c";
constexpr std::string_view kAltF = "\x1b" "f";
constexpr std::string_view kAltH = "\x1b" "h";
constexpr std::string_view kAltQ = "\x1b" "q";
constexpr std::string_view kAltS = "\x1b" "s";
constexpr std::string_view kAltX = "\x1b" "x";
constexpr std::string_view kEsc = "\x1b";
constexpr std::string_view kCursorKeys = "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F";

constexpr std::string_view kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";
constexpr std::string_view kChatStart = "\r\n\nThis is Sysop, How can I help you?\r\n";
// EXIT's end text resets the colour; "@X07" right after the sysop's "@X02" is
// only the foreground sequence, the background being black already.
constexpr std::string_view kChatExitEnd = "\r\n\n\x1b[37mEnding Chat.\r\n";
constexpr std::string_view kChatBreakEnd = "\r\n\nEnding Chat.\r\n";

// Two macros and what the caller is sent for them: the red background resets
// and sets a blue foreground first; after a bright colour "@X07" resets again.
const std::string kMacroOne = "@X4EHello@X07 there";
const std::string kMacroOneSent = "\x1b[0;34;41m\x1b[1;33mHello\x1b[0m\x1b[37m there";
const std::string kMacroTwenty = "@X4EGoodbye@X07!";
const std::string kMacroTwentySent = "\x1b[0;34;41m\x1b[1;33mGoodbye\x1b[0m\x1b[37m!";

// `count` cells of a row from `col` on, as text.
std::string Cells(const VtScreen& s, int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count && c <= s.Cols(); ++c) text += s.At(row, c).text;
  return text;
}

// The minutes the status bar shows left; INT_MIN when the field holds no number.
int MinutesLeft(const VtScreen& s) {
  if (Cells(s, 1, 43, 6) != "Left: ") return INT_MIN;
  try {
    return std::stoi(Cells(s, 1, 49, 11));
  } catch (const std::exception&) {
    return INT_MIN;
  }
}

std::string FlagsField(const VtScreen& s) { return Cells(s, 1, 61, 14); }

// The first row showing `text`, 0 when none does.
int RowOf(const VtScreen& s, std::string_view text) {
  for (int r = 1; r <= s.Rows(); ++r)
    if (s.RowText(r).find(text) != std::string::npos) return r;
  return 0;
}

// The column where `text` starts in `row`, 0 when it is not there.
int ColumnOf(const VtScreen& s, int row, std::string_view text) {
  for (int col = 1; col + static_cast<int>(text.size()) - 1 <= s.Cols(); ++col)
    if (Cells(s, row, col, static_cast<int>(text.size())) == text) return col;
  return 0;
}

// The rows below the status bar's two.
std::vector<std::string> BelowTheBar(const VtScreen& s) {
  std::vector<std::string> rows = s.Text();
  rows.erase(rows.begin(), rows.begin() + 2);
  return rows;
}

// Rows of the screen that show `text`.
int RowsShowing(const VtScreen& s, std::string_view text) {
  int n = 0;
  for (int r = 1; r <= s.Rows(); ++r) n += s.RowText(r).find(text) != std::string::npos;
  return n;
}

std::size_t Count(std::string_view haystack, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// Every field of the bar of the fixture's caller in place, the two rows in the bar's colour.
void ExpectStatusBar(const VtScreen& s, std::string_view flags) {
  struct Field {
    int row, col;
    std::string text;
  } fields[] = {
      {1, 1, "JOHN CALLER" + std::string(17, ' ')},
      {1, 30, "SecLvl:[20 ]"},
      {1, 43, "Left: "},
      {1, 61, "Flags:[" + std::string(flags) + "-]"},
      {1, 79, "kb"},
      {2, 1, "SPRINGFIELD, USA" + std::string(12, ' ')},
      {2, 30, "CnfAxs:[ABC]"},
      {2, 43, "UL:1234(3)" + std::string(9, ' ')},
      {2, 62, "DL:5678(7)" + std::string(9, ' ')},
  };
  for (const Field& f : fields)
    EXPECT_EQ(Cells(s, f.row, f.col, static_cast<int>(f.text.size())), f.text) << f.row << "," << f.col;
  EXPECT_GE(MinutesLeft(s), 0);
  for (int row = 1; row <= 2; ++row) {
    int wrong = 0;
    for (int col = 1; col <= 80; ++col) wrong += s.At(row, col).PcAttribute() != kBarAttribute;
    EXPECT_EQ(wrong, 0) << "cells of bar row " << row << " not in the bar's colour";
  }
}

using Env = testsupport::PtyEnv;

// A clock the test moves: the time of day and the monotonic clock jump
// together, as time passing moves them, and run on at the real rate between
// moves, so the door's own waits and screen updates run as usual. A move lands
// a second or so before the door notices it, so a test that wants a limit
// not yet due stays a few seconds short of it.
class FileClock {
 public:
  explicit FileClock(std::string path)
      : start_(testsupport::EpochOf(2024, 6, 15, 10, 0, 0)),
        clock_(std::move(path), testsupport::SteppedClock::kWallAndMonotonic, start_) {}
  // The door's clock stands `seconds` after kNow and runs on from there.
  void Set(int seconds) { clock_.SetTo(start_ + seconds); }
  Env Environment() const { return clock_.Environment(); }

 private:
  std::int64_t start_;  // kNow
  testsupport::SteppedClock clock_;
};

class SysopKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    // The screen is shown without uploads and ends with the key prompt.
    board.settingsLines = {"Board Uploads", "1", "Y", "Y", "N"};
    board.logDirectory = dir / "LOGS";
    ASSERT_EQ(mkdir(board.logDirectory.c_str(), 0777), 0);
    board.macros[0] = kMacroOne;
    board.macros[19] = kMacroTwenty;
  }

  // The door on a pty of `rows` by 80 on the set `clock`, waiting at its key prompt.
  // With no `clock`, `extra` names one (a FileClock's).
  std::unique_ptr<PtyScreen> Start(std::optional<std::string> clock = std::string("@") + kNow, Env extra = {},
                                   int rows = 25) {
    EXPECT_EQ(board::WriteBoard(board), "");
    Env env = {{"TERM", "xterm"}};
    env.insert(env.end(), extra.begin(), extra.end());
    auto door = std::make_unique<PtyScreen>(testsupport::DoorOnPty(dir.path(), rows, env, clock));
    EXPECT_TRUE(door->WaitForText("Smack", kWait)) << testing::PrintToString(door->Screen().Text());
    return door;
  }
  // Sends `keys`, then waits until the screen shows what they did.
  template <typename Pred>
  void Press(PtyScreen& door, std::string_view keys, Pred shown, const char* what) {
    door.SendKeys(keys);
    EXPECT_TRUE(door.WaitUntil(shown, kWait)) << what << "\n" << testing::PrintToString(door.Screen().Text());
  }
  void PressAndSee(PtyScreen& door, std::string_view keys, std::string_view text) {
    door.SendKeys(keys);
    EXPECT_TRUE(door.WaitForText(text, kWait)) << text << "\n" << testing::PrintToString(door.Screen().Text());
  }
  void ExpectOrderlyEnd(PtyScreen& door) {
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  }
  doorkit::DoorInfoRecord DropBack() const { return testsupport::DropFileBack(dir / "KVDOOR.1"); }
  std::string CaptureFile() const { return dir / "LOGS/KVCAP1.CAP"; }

  testsupport::TempDir dir;
  board::Board board;
};

TEST_F(SysopKeysTest, KeyPromptWaitsThroughTheSysopsSwitchesAndAKeyEndsIt) {
  auto door = Start();
  ExpectStatusBar(door->Screen(), "Ascqf");
  // Each switch redraws its letter. The cursor keys return nothing: any character
  // would end the prompt, and the Alt-A after them still finds the door waiting.
  const struct {
    std::string_view key;
    const char* flags;
  } steps[] = {{kAltS, "Flags:[AScqf-]"}, {kAltC, "Flags:[ASCqf-]"}, {kAltF, "Flags:[ASCqF-]"},
               {kAltA, "Flags:[aSCqF-]"}, {kCursorKeys, "Flags:[aSCqF-]"}, {kAltA, "Flags:[ASCqF-]"},
               {kAltC, "Flags:[AScqF-]"}};
  for (const auto& step : steps) {
    const std::string flags = step.flags;
    Press(*door, step.key, [&](const VtScreen& s) { return FlagsField(s) == flags; }, step.flags);
  }
  EXPECT_TRUE(door->Running());
  // Esc alone, told from the start of a sequence by the pause after it, is a key too.
  door->SendKeys(kEsc);
  ExpectOrderlyEnd(*door);
  EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));  // the screen ran to its end
  const doorkit::DoorInfoRecord back = DropBack();
  EXPECT_TRUE(back.FlagS());
  EXPECT_FALSE(back.FlagC());
  EXPECT_TRUE(back.FlagF());
  EXPECT_EQ(back.GraphicsMode(), "ANS");  // Alt-A switches only what the caller is sent
}

TEST_F(SysopKeysTest, AltHAndAltXEndTheDoorWithTheDropFileWrittenBack) {
  for (std::string_view key : {kAltH, kAltX}) {
    SCOPED_TRACE(testing::PrintToString(std::string(key)));
    // A drop file longer than its record comes back at the record's size.
    board.dropFileSize = 1500;
    auto door = Start();
    door->SendKeys(key);
    ExpectOrderlyEnd(*door);
    EXPECT_GE(DropBack().TimeAllowedSecs(), 3590);
    EXPECT_LE(DropBack().TimeAllowedSecs(), 3600);
    // Ended before the screen's end: the shared listing stays, this node's copy does not.
    EXPECT_TRUE(testsupport::Exists(dir / "MIDDLE.PCB"));
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE1.$$$"));
  }
}

TEST_F(SysopKeysTest, PgUpAndPgDnMoveTheMinutesLeftAndTheTimeTheCallerTakesBack) {
  board.timeAllowedSecs = 600;
  FileClock clock(dir / "clock");
  auto door = Start(std::nullopt, clock.Environment());
  EXPECT_EQ(MinutesLeft(door->Screen()), 10);
  const struct {
    std::string_view key;
    int minutes;
  } steps[] = {{kPgUp, 15}, {kPgDn, 10}, {kPgDn, 5}, {kPgUp, 10}, {kPgUp, 15}};
  for (const auto& step : steps) {
    Press(*door, step.key, [&](const VtScreen& s) { return MinutesLeft(s) == step.minutes; }, "minutes left");
  }
  // A minute and a half on: 900 - 90 seconds is 13 and a half minutes.
  clock.Set(90);
  Press(*door, "", [](const VtScreen& s) { return MinutesLeft(s) == 13; }, "the refreshed time");
  door->SendKeys("\r");
  ExpectOrderlyEnd(*door);
  EXPECT_LE(DropBack().TimeAllowedSecs(), 810);
  EXPECT_GE(DropBack().TimeAllowedSecs(), 800);
}

TEST_F(SysopKeysTest, AltQCapturesWhatTheMacroKeysSendThroughTheColourCodes) {
  // An earlier capture ends in end-of-file marks; the new text replaces them.
  testsupport::WriteFileBytes(CaptureFile(), "earlier\x1A\x1A");
  auto door = Start();
  const auto flags = [](std::string f) { return [f](const VtScreen& s) { return FlagsField(s) == f; }; };
  Press(*door, kAltQ, flags("Flags:[AscQf-]"), "capture on");
  PressAndSee(*door, kShiftF1, "Hello there");
  Press(*door, kAltQ, flags("Flags:[Ascqf-]"), "capture off");
  EXPECT_EQ(ReadFile(CaptureFile()), "earlier" + kMacroOneSent);

  // The macro is shown in the colours its codes name.
  const VtScreen& s = door->Screen();
  const int row = RowOf(s, "Hello there");
  ASSERT_GT(row, 2);
  const int col = ColumnOf(s, row, "Hello there");
  ASSERT_GT(col, 0);
  EXPECT_EQ(s.At(row, col).PcAttribute(), 0x4E);
  EXPECT_EQ(s.At(row, col + 4).PcAttribute(), 0x4E);
  EXPECT_EQ(s.At(row, col + 6).PcAttribute(), 0x07);

  // A second pair appends; Ctrl-F10 sends the last macro.
  Press(*door, kAltQ, flags("Flags:[AscQf-]"), "capture on again");
  PressAndSee(*door, kCtrlF10, "Goodbye!");
  Press(*door, kAltQ, flags("Flags:[Ascqf-]"), "capture off again");
  EXPECT_EQ(ReadFile(CaptureFile()), "earlier" + kMacroOneSent + kMacroTwentySent);
  door->SendKeys("\r");
  ExpectOrderlyEnd(*door);
  EXPECT_EQ(ReadFile(CaptureFile()), "earlier" + kMacroOneSent + kMacroTwentySent);
  EXPECT_FALSE(DropBack().CaptureOn());
}

// On a set clock: a door waiting for a key sleeps up to a second of its
// clock, which a sped-up faketime clock turns into many (it does not speed up
// a wait shorter than a second).
TEST_F(SysopKeysTest, TimeLimitWarnsAtTwoMinutesRearmsAfterPgUpAndEndsTheDoor) {
  board.timeAllowedSecs = 130;
  board.captureOn = true;
  FileClock clock(dir / "clock");
  auto door = Start(std::nullopt, clock.Environment());
  clock.Set(10);
  ASSERT_TRUE(door->WaitForText("Warning only 2 minutes left!!!", kWait));
  // Five more minutes take the time over two minutes again; five less bring the warning back.
  Press(*door, kPgUp, [](const VtScreen& s) { return MinutesLeft(s) >= 5; }, "time added");
  door->SendKeys(kPgDn);
  ASSERT_TRUE(door->WaitUntil([&](const VtScreen&) { return Count(door->Output(), "Warning only") == 2; }, kWait));
  clock.Set(130);
  ExpectOrderlyEnd(*door);
  const std::string sent = ReadFile(CaptureFile());
  EXPECT_EQ(Count(sent, kWarning), 2u);
  EXPECT_TRUE(sent.ends_with(kWarning)) << "the end shows no message";
  EXPECT_LE(DropBack().TimeAllowedSecs(), 0);
  EXPECT_GE(DropBack().TimeAllowedSecs(), -3);
}

TEST_F(SysopKeysTest, AChatOutlastsTheInactivityLimitButNotTheTimeLimit) {
  board.timeAllowedSecs = 420;
  board.captureOn = true;
  auto door = Start(std::string("@") + kNow + " x50");
  PressAndSee(*door, kF1, "This is Sysop, How can I help you?");
  ExpectOrderlyEnd(*door);
  const std::string sent = ReadFile(CaptureFile());
  const std::size_t chat = sent.find(kChatStart);
  ASSERT_NE(chat, std::string::npos);
  EXPECT_NE(sent.find(kWarning, chat), std::string::npos) << "the warning comes inside the chat";
  const doorkit::DoorInfoRecord back = DropBack();
  EXPECT_LE(back.TimeAllowedSecs(), 0);
  // At fifty times speed, a busy host's tens of milliseconds between the limit
  // and the write-back are seconds of the caller's time.
  EXPECT_GE(back.TimeAllowedSecs(), -10);
  EXPECT_TRUE(back.ChatEntered());
}

// On a clock the test moves, each limit falls due when its time has passed
// and not before (to the second on a clock that stands still: the InKey tests).
struct LimitStep {
  int at;            // the clock's second
  int minutesShown;  // what the status bar then shows left, or kWarned
};
constexpr int kWarned = INT_MIN;  // the step at which the two-minute warning shows

struct LimitCase {
  const char* name;
  std::int32_t allowedSecs;
  std::string_view keys;   // pressed first
  std::string_view shows;  // what the keys bring up; empty when the door ends on them
  std::vector<LimitStep> running;
  std::optional<int> endsAt;  // the second the clock is set to for the end
  std::int32_t leftAtEnd;     // the seconds the drop file gets back, to three less
};

TEST_F(SysopKeysTest, LimitsFallDueWhenTheirTimeHasPassed) {
  const LimitCase cases[] = {
      {"inactivity: an hour allowed, five minutes without a key", 3600, "", "",
       {{100, 58}, {200, 56}, {295, 55}}, 300, 3300},
      // The chat keeps the inactivity limit at bay by taking the time before
      // each key wait; a single move of the clock of 300 seconds or more would
      // land between the two and end the door for inactivity, which no real
      // clock does.
      {"time limit, in a chat so that inactivity does not end it first", 600, kF1, "This is Sysop",
       {{235, 6}, {476, 2}, {480, kWarned}, {596, 0}}, 600, 0},
      {"PgDn with five minutes left", 300, kPgDn, "", {}, std::nullopt, 0},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    board.timeAllowedSecs = c.allowedSecs;
    board.captureOn = true;
    FileClock clock(dir / "clock");
    auto door = Start(std::nullopt, clock.Environment());
    if (!c.shows.empty()) PressAndSee(*door, c.keys, c.shows);
    else if (!c.keys.empty()) door->SendKeys(c.keys);
    int warnings = 0;
    for (const LimitStep& step : c.running) {
      SCOPED_TRACE(step.at);
      clock.Set(step.at);
      if (step.minutesShown == kWarned) {
        EXPECT_TRUE(door->WaitForText("Warning only 2 minutes left!!!", kWait));
        ++warnings;
      } else {
        const int m = step.minutesShown;
        Press(*door, "", [m](const VtScreen& s) { return MinutesLeft(s) == m; }, "time passing");
        if (warnings == 0) EXPECT_FALSE(door->Screen().Contains("Warning"));
      }
      EXPECT_TRUE(door->Running());
    }
    if (c.endsAt) clock.Set(*c.endsAt);
    ExpectOrderlyEnd(*door);
    EXPECT_LE(DropBack().TimeAllowedSecs(), c.leftAtEnd);
    EXPECT_GE(DropBack().TimeAllowedSecs(), c.leftAtEnd - 3);
    if (!c.running.empty()) EXPECT_EQ(Count(ReadFile(CaptureFile()), "Warning"), static_cast<std::size_t>(warnings));
  }
}

TEST_F(SysopKeysTest, ChatShowsTheSysopsTextWrappedAndEditedAndEndsOnExitF1AndEsc) {
  board.captureOn = true;
  // Tall enough that nothing scrolls away.
  auto door = Start(std::string("@") + kNow, {{"DOOR_ROWS", "50"}}, 50);
  PressAndSee(*door, kF1, "This is Sysop, How can I help you?");
  // 80 characters reached inside the last word: the word moves to a new line.
  const std::string first = "hello " + std::string(66, 'z');
  PressAndSee(*door, first + " wrapped!", "wrapped!");
  const VtScreen& s = door->Screen();
  const int row = RowOf(s, first);
  ASSERT_GT(row, 2);
  EXPECT_EQ(s.RowText(row), first);
  EXPECT_EQ(s.RowText(row + 1), "wrapped!");
  EXPECT_EQ(s.At(row, 1).PcAttribute(), 0x02);  // the sysop's green
  EXPECT_EQ(s.At(row + 1, 1).PcAttribute(), 0x02);

  // Backspace as xterm sends it (DEL), Tab and Ctrl-X edit the line on the screen.
  const int next = row + 2;
  Press(*door, "\rab\x7f\x7f" "cd\te", [&](const VtScreen& v) { return v.RowText(next) == "cd      e"; }, "BS, TAB");
  Press(*door, "\x18" "f", [&](const VtScreen& v) { return v.RowText(next) == "f"; }, "Ctrl-X");

  // EXIT in any case on a line of its own; then F1 twice; then F1 and Esc.
  const auto ends = [](int n) { return [n](const VtScreen& v) { return RowsShowing(v, "Ending Chat.") == n; }; };
  Press(*door, "\rExIt\r", ends(1), "EXIT ends the chat");
  PressAndSee(*door, kF1, "This is Sysop");
  Press(*door, kF1, ends(2), "F1 ends the chat");
  PressAndSee(*door, kF1, "This is Sysop");
  Press(*door, kEsc, ends(3), "Esc ends the chat");
  EXPECT_TRUE(door->Running());
  door->SendKeys("\r");
  ExpectOrderlyEnd(*door);

  const std::string sent = ReadFile(CaptureFile());
  std::size_t at = 0;
  for (std::string_view part : {kChatStart, std::string_view("wrapped!"), kChatExitEnd, kChatStart, kChatBreakEnd,
                                kChatStart, kChatBreakEnd}) {
    at = sent.find(part, at);
    ASSERT_NE(at, std::string::npos) << testing::PrintToString(std::string(part));
    at += part.size();
  }
  EXPECT_EQ(Count(sent, "Ending Chat."), 3u);
  EXPECT_TRUE(DropBack().ChatEntered());
}

TEST_F(SysopKeysTest, F10HidesAndRestoresTheStatusBarOnShortAndTallScreens) {
  for (int rows : {25, 50}) {
    SCOPED_TRACE(rows);
    auto door = Start(std::string("@") + kNow, {{"DOOR_ROWS", std::to_string(rows)}}, rows);
    const VtScreen& s = door->Screen();
    ExpectStatusBar(s, "Ascqf");
    // The time is refreshed: an hour allowed, a second gone.
    EXPECT_TRUE(door->WaitUntil([](const VtScreen& v) { return MinutesLeft(v) == 59; }, kWait));
    const std::vector<std::string> window = BelowTheBar(s);
    const auto cursor = s.Cursor();

    Press(*door, kF10, [](const VtScreen& v) { return v.RowText(1).empty() && v.RowText(2).empty(); }, "bar off");
    EXPECT_EQ(BelowTheBar(s), window);
    EXPECT_EQ(s.Cursor(), cursor);  // the same place on the screen, in the full-screen window

    Press(*door, kF10, [](const VtScreen& v) { return MinutesLeft(v) >= 0; }, "bar on");
    ExpectStatusBar(s, "Ascqf");
    EXPECT_EQ(BelowTheBar(s), window);
    EXPECT_EQ(s.Cursor(), cursor);
    door->SendKeys("\r");
    ExpectOrderlyEnd(*door);
  }
}

}  // namespace
