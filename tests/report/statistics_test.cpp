/*
 * Writes a board to a temporary directory, runs the report's collecting step as the door would,
 * and checks the moments, totals and settings it leaves in the shared report state. Collect writes
 * the board and then collects, while CollectOnly takes the files as they lie, which lets a test
 * damage or remove one in between. Both return -1 for a normal end and otherwise the exit code.
 * The rest checks the date of the day before and the table of kinds, through which a native board
 * is opened directly.
 */
#include "report/statistics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "board/board.h"
#include "doorkit/session.h"
#include "platform/pc/clock.h"
#include "platform/dos/process.h"
#include "report/boards/kinds.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using testsupport::TempDir;

// Runs CollectStatistics as the door does: in the board directory, with SYSTEM and the node argument.
class StatisticsTest : public testsupport::FreshModules {
 protected:
  void SetUp() override {
    FreshModules::SetUp();
    board = testsupport::EmptyBoard(dir.path());
    // SetClock hands back the clock it replaces, which TearDown puts back.
    old = platform::pc::SetClock(&clock);
    getcwd(cwd, sizeof cwd);
  }
  void TearDown() override {
    platform::pc::SetClock(old);
    // Leaves the board directory before the TempDir member removes it.
    chdir(cwd);
    unsetenv("SYSTEM");
    FreshModules::TearDown();
  }
  // Writes the board and collects; returns the exit code when the process would end, else -1.
  int Collect(const char* nodeArg = "1") {
    EXPECT_EQ(board::WriteBoard(board), "");
    return CollectOnly(nodeArg);
  }
  int CollectOnly(const char* nodeArg = "1") {
    chdir(dir.path().c_str());
    setenv("SYSTEM", dir.path().c_str(), 1);
    char prog[] = "daytally";
    char arg[16];
    snprintf(arg, sizeof arg, "%s", nodeArg);
    char* argv[] = {prog, arg, nullptr};
    platform::dos::ProcessInit(2, argv);
    // The kit's start-up has taken the argument and SYSTEM by the time the report runs.
    doorkit::KitReset();
    doorkit::Kit().NodeNumber = static_cast<std::uint8_t>(doorkit::ParseNumberOrZero(nodeArg));
    doorkit::Kit().SystemDirectory = dir.path() + "\\";
    try {
      report::CollectStatistics();
    } catch (const platform::dos::ProcessExit& e) {
      return e.code;
    }
    return -1;
  }
  const report::BoardTotals& Totals() { return report::Report().Totals; }

  TempDir dir;
  board::Board board;
  platform::pc::ManualClock clock{{1994, 12, 31, 23, 5, 9, 0}};
  platform::pc::Clock* old = nullptr;
  char cwd[4096] = {};
};

// The cases cross a month, a year and a leap day: the day before 1 March is the 29th in 2024 and
// the 28th in 2023. The year 2000 has to print as 00.
TEST(YesterdayDateTest, IsThePreviousCalendarDay) {
  struct Case {
    int y, m, d;
    const char* expect;
  } cases[] = {
      {1994, 12, 31, "12-30-94"}, {2000, 1, 10, "01-09-00"}, {2024, 3, 1, "02-29-24"},
      {2023, 3, 1, "02-28-23"},   {2027, 1, 1, "12-31-26"},  {1994, 3, 1, "02-28-94"},
  };
  for (const Case& c : cases) EXPECT_EQ(report::YesterdayDateOf(c.y, c.m, c.d), c.expect);
}

// Now and 24 hours before, each as an instant and in its local form.
TEST_F(StatisticsTest, TheMomentsComeFromTheClock) {
  // The clock's fields are local time, so an offset of one hour ahead of UTC makes the instant
  // 3,600 seconds smaller.
  clock.SetUtcOffset(3600);
  ASSERT_EQ(Collect(), -1);
  const report::ReportState& r = report::Report();
  EXPECT_EQ(r.Now.UnixSeconds, 788915109 - 3600);  // 1994-12-31 23:05:09 UTC, less the hour
  EXPECT_EQ(r.Since.UnixSeconds, r.Now.UnixSeconds - 86400);
  const platform::pc::LocalTime& s = r.Since.Local;
  EXPECT_EQ(report::DateText(s.year, s.month, s.day) + " " + report::TimeText(s.hour, s.minute, s.second),
            "12-30-94 23:05:09");
  EXPECT_EQ(r.Area, "1");
}

TEST_F(StatisticsTest, SumsThePresentNodesWithWholeMegabytesPerNode) {
  // Node 2 has no figures and must be passed over without ending the sum before node 3.
  board.nodeCount = 3;
  board.stats[1] = {10, 4, 3 * 1048576 - 1, 5, 2, 1048575};
  board.stats[3] = {1, 1, 1048575, 2, 3, 1048575};
  ASSERT_EQ(Collect(), -1);
  EXPECT_EQ(Totals().Today.Calls, 11);
  EXPECT_EQ(Totals().Today.Files, 5);
  // Each node is divided before adding: 3,145,727 bytes give 2 and 1,048,575 give 0. Adding the
  // bytes first would give 3, and 1 instead of 0 for yesterday.
  EXPECT_EQ(Totals().Today.MB, 2);
  EXPECT_EQ(Totals().Yesterday.Calls, 7);
  EXPECT_EQ(Totals().Yesterday.Files, 5);
  EXPECT_EQ(Totals().Yesterday.MB, 0);
}

TEST_F(StatisticsTest, TotalsWrapAtSixteenBitsAndNodeCountZeroReadsNothing) {
  board.nodeCount = 2;
  board.stats[1] = {32767, 0, 0, 0, 0, 0};
  board.stats[2] = {32767, 0, 0, 0, 0, 0};
  ASSERT_EQ(Collect(), -1);
  EXPECT_EQ(Totals().Today.Calls, 65534);
  // The stored counts are signed but are added as unsigned 16-bit values: -32768 counts as 32,768
  // and -1 as 65,535.
  board.stats[2] = {-32768, 0, 0, 0, 0, 0};
  board.stats[1] = {-1, 0, 0, 0, 0, 0};
  ASSERT_EQ(Collect(), -1);
  EXPECT_EQ(Totals().Today.Calls, 32767);  // 65535 + 32768 wraps

  // Both nodes' figures are still set, so a total of 0 shows that the node count decides what is
  // read.
  board.nodeCount = 0;
  ASSERT_EQ(Collect(), -1);
  EXPECT_EQ(Totals().Today.Calls, 0);
}

// The report reaches a board only through the table of kinds.
TEST_F(StatisticsTest, TheTableOfKindsOpensTheNativeBoardByItsConfiguration) {
  board.nodeCount = 2;
  board.stats[2] = {4, 3, 2 * 1048576, 1, 1, 0};
  board.uploads = {{"C:\\UP\\ONE.ZIP", "06-15-24", "08:00:00", 7}, {"TWO.ZIP", "06-15-24", "09:00:00", 7}};
  ASSERT_EQ(board::WriteBoard(board), "");
  // An unknown kind gives a null pointer and does not end the run, so a caller has to check for
  // it.
  EXPECT_EQ(report::OpenBoard("no such kind", dir / "CONFIG.1"), nullptr);
  const std::unique_ptr<report::Board> native = report::OpenBoard(report::kNativeBoardKind, dir / "CONFIG.1");
  ASSERT_NE(native, nullptr);
  // An empty moment is enough here: the native board's day figures are taken as they are stored.
  EXPECT_EQ(native->Totals({}).Today.MB, 2);
  report::Moment since;
  since.Local = {2024, 6, 14, 12, 0, 0};
  std::vector<std::string> names;
  // The board passes names on whole, with their paths; cutting them is left to the listing.
  EXPECT_EQ(native->UploadsSince(since, "7", [&](std::string_view n) { names.emplace_back(n); }), 2u);
  EXPECT_EQ(names, (std::vector<std::string>{"C:\\UP\\ONE.ZIP", "TWO.ZIP"}));
  // An area that is no number matches nothing, and the callback fails the test if it is called at
  // all.
  EXPECT_EQ(native->UploadsSince(since, "seven", [&](std::string_view) { ADD_FAILURE(); }), 0u);
}

TEST_F(StatisticsTest, ReadsTheSettingsFile) {
  struct Case {
    std::vector<std::string> lines;
    const char* title;
    int number;
    bool always, pause, clear;
  } cases[] = {
      {{"Main Board", "300", "y", "n", "Y"}, "Main Board", 44, true, false, true},
      {{"Only Two", "5"}, "Only Two", 5, false, true, false},
      {{std::string(50, 'T'), "7", "N", "", "x"}, "TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT", 7, false, true, false},
      {{"Blank Lines", "", "", "9", "Yes"}, "Blank Lines", 9, true, true, false},
      {{"No Number"}, "No Number", 0, false, true, false},
  };
  for (const Case& c : cases) {
    board.settingsLines = c.lines;
    ASSERT_EQ(Collect(), -1) << c.title;
    const report::ReportSettings& s = report::Report().Settings;
    EXPECT_EQ(s.ConferenceTitle.str(), c.title);
    EXPECT_EQ(s.ConferenceNumber, c.number) << c.title;
    EXPECT_EQ(s.AlwaysShowOn(), c.always) << c.title;
    EXPECT_EQ(s.PauseAtEndOn(), c.pause) << c.title;
    EXPECT_EQ(s.ClearScreenOn(), c.clear) << c.title;
  }
}

TEST_F(StatisticsTest, FileFaultsEndWithTheirErrorNumber) {
  board.settingsLines = {"Title", "twelve"};
  EXPECT_EQ(Collect(), 106);

  board.settingsLines = {"Title", "1"};
  board.stats[1] = {};
  ASSERT_EQ(board::WriteBoard(board), "");
  testsupport::WriteFileBytes(dir / "BBS1.DAT", std::string(349, '\0'));
  // Not Collect, which would write a whole BBS1.DAT over the damaged one.
  EXPECT_EQ(CollectOnly(), 100);

  testsupport::WriteFileBytes(dir / "CONFIG.1", std::string(9999, '\0'));
  EXPECT_EQ(CollectOnly(), 100);

  // The configuration is the one the kit read: the argument 01 names CONFIG.1, not CONFIG.01.
  ASSERT_EQ(board::WriteBoard(board), "");
  // The board has just been written again, which undoes the damage to both files above.
  EXPECT_EQ(CollectOnly("01"), -1);

  // Removed after the last write of the board, so the settings file is the one thing missing.
  unlink((dir / "DAYTALLY.CFG").c_str());
  EXPECT_EQ(CollectOnly(), 2);
}

}  // namespace
