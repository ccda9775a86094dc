// The door as a board runs it: the real binary on a board written by our tool,
// with the clock fixed where the day matters.
#include <gtest/gtest.h>
#include <unistd.h>

#include "board/board.h"
#include "support/door_run.h"

namespace {

using testsupport::ReadFile;
using testsupport::RunDoorOn;
using testsupport::TempDir;

// A row of the listing as a plain-text caller receives it, colour codes removed.
std::string Row(std::vector<std::string> names) {
  // The left edge takes 5 characters and each name fills a 14-character column, so five names
  // reach 5 + 5 * 14 = 75 exactly and shorter rows are padded up to it. More than five names, or a
  // name over 14 characters, would make a subtraction wrap below zero.
  std::string row = " |   ";
  for (const auto& n : names) row += n + std::string(14 - n.size(), ' ');
  row += std::string(75 - row.size(), ' ');
  return row + "  |\r\n";
}

// A test changes the board in memory, RunAt writes it to the directory and runs the door on it,
// and Listed reads the capture that run left. Changes made after RunAt do not reach the door until
// the next write.
class ReportProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    // The second line is the area to list: uploads with conf 1 are expected in the listing, those
    // with conf 2 are not.
    board.settingsLines = {"Files", "1", "N", "N", "N"};
  }
  // Runs with capture on for a plain-text caller: the screen deletes the
  // listing once shown, so what was listed is read back from the capture.
  testsupport::RunResult RunAt(const std::string& when) {
    board.captureOn = true;
    board.graphicsMode = "ASC";
    EXPECT_EQ(board::WriteBoard(board), "");
    // A test may run the door several times in one directory, and a capture left by an earlier run
    // must not pass for this one's.
    unlink((dir / "KVCAP1.CAP").c_str());
    return RunDoorOn(dir.path(), "1", when);
  }
  // The rows of the box between its title rule and its listing rule.
  std::string Listed() {
    const std::string sent = ReadFile(dir / "KVCAP1.CAP");
    const std::string titleRule = "(\r\n";
    const std::size_t from = sent.find(titleRule);
    const std::size_t to = sent.find(" |- -- ");
    // Without both rules the raw capture is returned behind a marker, so the comparison fails and
    // shows what was sent.
    if (from == std::string::npos || to == std::string::npos) return "(no screen) " + sent;
    return sent.substr(from + titleRule.size(), to - from - titleRule.size());
  }
  void Upload(const std::string& date, const std::string& time, int conf, const std::string& path) {
    board.uploads.push_back({path, date, time, conf});
  }
  TempDir dir;
  board::Board board;
};

// At 10:00 on the 15th the listing reaches back 24 hours: EARLY.ZIP is 25 hours old and left out,
// file1.zip at 10:01 is just inside. Names come out in upper case without their path, five to a
// row.
TEST_F(ReportProcessTest, WritesTheListingOfTheLastDay) {
  Upload("06-14-24", "09:00:00", 1, "C:\\UP\\EARLY.ZIP");
  for (int i = 1; i <= 6; ++i) Upload("06-14-24", "10:0" + std::to_string(i) + ":00", 1, "C:\\UP\\file" + std::to_string(i) + ".zip");
  Upload("06-14-24", "10:30:00", 2, "C:\\UP\\ELSEWHERE.ZIP");
  Upload("06-15-24", "08:00:00", 1, "C:\\UP\\TODAY.ZIP");
  auto r = RunAt("2024-06-15 10:00:00");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listed(),
            Row({"FILE1.ZIP", "FILE2.ZIP", "FILE3.ZIP", "FILE4.ZIP", "FILE5.ZIP"}) + Row({"FILE6.ZIP", "TODAY.ZIP"}));
}

// An upload at 11:00 the day before is 23 hours old at 10:00, so it is listed only if the date
// steps back correctly over a leap day, a plain February and a new year.
TEST_F(ReportProcessTest, TheDayBeforeIsARealCalendarDay) {
  struct Case {
    const char* now;
    const char* yesterday;
  } cases[] = {{"2024-03-01 10:00:00", "02-29-24"}, {"2023-03-01 10:00:00", "02-28-23"},
               {"2027-01-01 10:00:00", "12-31-26"}};
  for (const Case& c : cases) {
    board.uploads.clear();
    Upload(c.yesterday, "11:00:00", 1, "LATE.ZIP");
    auto r = RunAt(c.now);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(Listed(), Row({"LATE.ZIP"})) << c.now;
  }
}

TEST_F(ReportProcessTest, UploadsOfTodayAloneAreFound) {
  Upload("06-14-24", "09:00:00", 1, "OLD.ZIP");
  Upload("06-15-24", "09:30:00", 1, "NEW.ZIP");
  auto r = RunAt("2024-06-15 10:00:00");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listed(), Row({"NEW.ZIP"}));
}

TEST_F(ReportProcessTest, NoUploadLeavesAnEmptyListingAndExitsZero) {
  Upload("06-14-24", "09:00:00", 1, "OLD.ZIP");
  auto r = RunAt("2024-06-15 10:00:00");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(testsupport::Exists(dir / "MIDDLE.PCB"));
  EXPECT_EQ(ReadFile(dir / "MIDDLE.PCB"), "");
}

TEST_F(ReportProcessTest, AGrowingLogIsReadUpToItsLastWholeRecord) {
  Upload("06-15-24", "09:30:00", 1, "NEW.ZIP");
  board.uploadLogTail = 100;
  auto r = RunAt("2024-06-15 10:00:00");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(Listed(), Row({"NEW.ZIP"}));
}

TEST_F(ReportProcessTest, FileFaultsEndWithTheRuntimeErrorLineAndNumber) {
  struct Case {
    const char* what;
    std::function<void(TempDir&)> spoil;
    int code;
  } cases[] = {
      {"no settings file", [](TempDir& d) { unlink((d / "DAYTALLY.CFG").c_str()); }, 2},
      {"no upload log", [](TempDir& d) { unlink((d / "UPLOAD.DAT").c_str()); }, 2},
      {"short node statistics", [](TempDir& d) { testsupport::WriteFileBytes(d / "BBS1.DAT", std::string(100, '\0')); }, 100},
      {"number is a word", [](TempDir& d) { testsupport::WriteFileBytes(d / "DAYTALLY.CFG", "Files\r\none\r\n"); }, 106},
  };
  for (const Case& c : cases) {
    board.stats[1] = {1, 1, 1, 1, 1, 1};
    ASSERT_EQ(board::WriteBoard(board), "");
    // The fresh write undoes the previous case's damage. The door is then run directly, since
    // RunAt would write the board again and mend the file just spoiled.
    c.spoil(dir);
    auto r = RunDoorOn(dir.path(), "1", "2024-06-15 10:00:00");
    EXPECT_EQ(r.exitCode, c.code) << c.what;
    std::string expect = "Runtime error " + std::to_string(c.code) + " at ";
    EXPECT_NE((r.out + r.err).find(expect), std::string::npos) << c.what << "\nstdout: " << r.out << "\nstderr: " << r.err;
  }
  EXPECT_EQ(ReadFile(dir / "MIDDLE.PCB"), "");  // the missing log left an empty listing
}

}  // namespace
