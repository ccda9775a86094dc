/*
 * Writes a board with a made-up upload log, has the report write its listing and compares
 * MIDDLE.PCB byte for byte with rows built here. Uploads are queued in memory and reach the disk
 * when List writes the board; the report then reads them through a native board placed in the
 * shared report state. The cases cover the row layout, how names are cut and cleaned, where the
 * time window starts, and logs that are empty, incomplete or gone. The last ones follow the run's
 * private copy of the listing until it is removed.
 */
#include "report/listing.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board/board.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/boards/native.h"
#include "report/statistics.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;

const std::string kPrefix = " |   @X07";
const std::string kSuffix = "  @X01|\r\n";

// Pads a name to its 14-character cell. A longer name would make the unsigned subtraction wrap and
// the string constructor throw, so pass the name as it is shown, already cut.
std::string Entry(const std::string& name) { return name + std::string(14 - name.size(), ' '); }

class ListingTest : public testsupport::FreshModules {
 protected:
  void SetUp() override {
    FreshModules::SetUp();
    char prog[] = "daytally", arg[] = "1";
    char* argv[] = {prog, arg, nullptr};
    platform::dos::ProcessInit(2, argv);
    board = testsupport::EmptyBoard(dir.path());
    report::ReportState& r = report::Report();
    r.ListingDirectory = dir.path();
    r.Source = std::make_unique<report::NativeBoard>(dir.path(), dir.path(), 0);
    r.Area = "3";
    // The window opens at noon on 14 June 2024. The dates in the tests below are chosen around
    // that moment.
    r.Since.Local = {2024, 6, 14, 12, 0, 0};
  }

  void Upload(const std::string& date, const std::string& time, int conf, const std::string& path) {
    board.uploads.push_back({path, date, time, conf});
  }
  // Writes the log and runs the listing; -1 for a normal return, else the exit code.
  int List(bool& found) {
    // The board is written anew on each call, so a test may change the uploads and list again, but
    // a file it removed would come back.
    EXPECT_EQ(board::WriteBoard(board), "");
    try {
      // Left untouched when the run ends early. Tests start `found` at the opposite of what they
      // expect, so a value that was never set shows up.
      found = report::WriteUploadListing();
    } catch (const platform::dos::ProcessExit& e) {
      return e.code;
    }
    return -1;
  }
  std::string Listing() { return ReadFile(dir / "MIDDLE.PCB"); }

  TempDir dir;
  board::Board board;
};

// Five names to a row, every row 86 characters to its bar, the last filled with spaces.
TEST_F(ListingTest, UploadsFillRowsOfFiveNamesEightySixCharactersWide) {
  const std::string first = kPrefix + Entry("FILE1.ZIP") + Entry("FILE2.ZIP") + Entry("FILE3.ZIP") +
                            Entry("FILE4.ZIP") + Entry("FILE5.ZIP");
  // Seven uploads leave three cells of the second row empty: 3 x 14 = 42 spaces.
  const struct {
    int uploads;
    std::vector<std::string> rows;
  } cases[] = {
      {5, {first}},
      {7, {first, kPrefix + Entry("FILE6.ZIP") + Entry("FILE7.ZIP") + std::string(42, ' ')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uploads);
    // The fixture's board lives through both cases, so the first one's uploads have to go.
    board.uploads.clear();
    Upload("06-14-24", "11:59:59", 3, "C:\\FILES\\EARLY.ZIP");  // before the window
    for (int i = 1; i <= c.uploads; ++i)
      Upload("06-14-24", "12:0" + std::to_string(i) + ":00", 3, "C:\\F\\FILE" + std::to_string(i) + ".ZIP");
    bool found = false;
    ASSERT_EQ(List(found), -1);
    EXPECT_TRUE(found);
    std::string listing;
    for (const std::string& row : c.rows) {
      // 9 for the prefix, 5 x 14 = 70 for the names and 7 for the suffix without its CR LF, which
      // makes 86.
      EXPECT_EQ(row.size() + kSuffix.size() - 2, 86u);
      listing += row + kSuffix;
    }
    EXPECT_EQ(Listing(), listing);
  }
}

TEST_F(ListingTest, NamesAreCutUpperCasedAndOtherConferencesSkipped) {
  // Exactly at the start of the window, and still listed.
  Upload("06-14-24", "12:00:00", 3, "C:\\FILES\\readme.txt");
  Upload("06-14-24", "12:30:00", 4, "C:\\FILES\\OTHER.ZIP");
  // Once an upload inside the window has been found, the ones after it in the log are listed
  // whatever their date. The name is cut to 8 characters and 3, giving VERYLONG.TEX.
  Upload("01-01-90", "00:00:00", 3, "C:\\FILES\\VERYLONGNAME.TEXT");  // older, but after the start
  Upload("06-14-24", "12:40:00", 3, "A.B.C");
  // 259 is 256 + 3, so a conference number cut to one byte would match here.
  Upload("06-14-24", "12:50:00", 259, "WRAPPED.ZIP");  // 259 is not conference 3
  bool found = false;
  ASSERT_EQ(List(found), -1);
  EXPECT_EQ(Listing(), kPrefix + Entry("README.TXT") + Entry("VERYLONG.TEX") + Entry("A.B.C") +
                           std::string(28, ' ') + kSuffix);
}

// The log is other callers' text: a pause byte would stop every caller's
// screen, "@CLS@" or "@X4F" would clear or recolour it, CR LF or 1Ah would
// break the listing's rows. Each such byte shows as "_" in its place.
TEST_F(ListingTest, NamesAreShownAsTextWithControlBytesAndAtSignsAsUnderscores) {
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape.
  Upload("06-14-24", "12:00:00", 3, "C:\\UP\\A\x01" "B.ZIP");
  Upload("06-14-24", "12:00:00", 3, "C:\\UP\\@CLS@.@X4");
  Upload("06-14-24", "12:00:00", 3, "@x4fRED.ZIP");
  // The length is given because the name holds a zero byte, at which a plain literal would end.
  // Six bytes turn into underscores, while E9h, being no control byte, is kept.
  Upload("06-14-24", "12:00:00", 3, std::string("N\r\n\x1a\x7f\x00\x1b\xE9.TXT", 12));
  bool found = false;
  ASSERT_EQ(List(found), -1);
  EXPECT_EQ(Listing(), kPrefix + Entry("A_B.ZIP") + Entry("_CLS_._X4") + Entry("_X4FRED.ZIP") +
                           Entry("N______\xE9.TXT") + std::string(14, ' ') + kSuffix);
}

TEST_F(ListingTest, UploadsMadeOnlyTodayAreListed) {
  Upload("06-14-24", "09:00:00", 3, "YESTERDAY.ZIP");  // earlier in the day than now: outside
  Upload("06-15-24", "08:00:00", 3, "TODAY1.ZIP");
  Upload("06-15-24", "11:00:00", 3, "TODAY2.ZIP");
  bool found = false;
  ASSERT_EQ(List(found), -1);
  EXPECT_TRUE(found);
  EXPECT_EQ(Listing(), kPrefix + Entry("TODAY1.ZIP") + Entry("TODAY2.ZIP") + std::string(42, ' ') + kSuffix);
}

TEST_F(ListingTest, NothingInTheWindowLeavesAnEmptyListing) {
  Upload("06-14-24", "11:00:00", 3, "OLD.ZIP");
  Upload("06-13-24", "23:00:00", 3, "OLDER.ZIP");
  Upload("06-15-24", "10:00:00", 5, "ELSEWHERE.ZIP");
  // Starts as true so that the listing has to clear it.
  bool found = true;
  ASSERT_EQ(List(found), -1);
  EXPECT_FALSE(found);
  EXPECT_EQ(Listing(), "");
}

TEST_F(ListingTest, EmptyOrGrowingLogEndsLikeTheEndOfTheFile) {
  bool found = true;
  ASSERT_EQ(List(found), -1);  // an empty log
  EXPECT_FALSE(found);

  Upload("06-14-24", "13:00:00", 3, "WHOLE.ZIP");
  // The tail stays set for the later List call, where it is all that the log contains.
  board.uploadLogTail = 60;  // another node is half way through appending a record
  ASSERT_EQ(List(found), -1);
  EXPECT_TRUE(found);
  EXPECT_EQ(Listing(), kPrefix + Entry("WHOLE.ZIP") + std::string(56, ' ') + kSuffix);

  board.uploads.clear();
  ASSERT_EQ(List(found), -1);  // only the incomplete record
  EXPECT_FALSE(found);
}

TEST_F(ListingTest, MissingLogEndsWithErrorTwoAndLeavesAnEmptyListing) {
  // Old content, so that an empty file afterwards shows the listing was started afresh before the
  // log was found missing.
  testsupport::WriteFileBytes(dir / "MIDDLE.PCB", "stale");
  ASSERT_EQ(board::WriteBoard(board), "");
  unlink((dir / "UPLOAD.DAT").c_str());
  int code = -1;
  try {
    // Called directly, because List would write the board again and bring the log back.
    report::WriteUploadListing();
  } catch (const platform::dos::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 2);
  EXPECT_TRUE(testsupport::Exists(dir / "MIDDLE.PCB"));
  EXPECT_EQ(Listing(), "");
  // The run's private copy went with the run.
  EXPECT_FALSE(testsupport::Exists(platform::dos::HostPath(report::ListingReadPath())));
}

TEST_F(ListingTest, RemovingAfterAnotherNodeRemovedIsNoError) {
  Upload("06-14-24", "13:00:00", 3, "X.ZIP");
  bool found = false;
  ASSERT_EQ(List(found), -1);
  EXPECT_EQ(ReadFile(platform::dos::HostPath(report::ListingReadPath())), Listing());
  unlink((dir / "MIDDLE.PCB").c_str());
  // Must return normally with MIDDLE.PCB already gone, and still remove the private copy.
  report::RemoveListing();
  EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
  EXPECT_FALSE(testsupport::Exists(platform::dos::HostPath(report::ListingReadPath())));
}

}  // namespace
