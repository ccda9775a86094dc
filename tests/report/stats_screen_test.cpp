/*
 * Runs the statistics screen for one caller and compares what was sent with a stream built from
 * the expected title, names and totals, then looks at single cells of the painted screen. The
 * fixture fills the report's shared state, a test writes the listing to disk and may change
 * settings, and Show runs the screen with its key already waiting. The listing has to be written
 * before Show, because a run that expects uploads and finds no listing ends with code 2.
 */
#include "report/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/session.h"
#include "platform/dos/files.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "report/listing.h"
#include "report/statistics.h"
#include "support/kit_screen.h"
#include "support/stats_stream.h"

namespace {

using testsupport::Exists;
using testsupport::ExpectedStatsStream;
using testsupport::StatsScreenExpectation;

// Short numbers are filled with zeros and larger ones stop at 999, so 1000 and 65535 give the same
// text and a total keeps its three columns.
TEST(ThreeDigitsTest, PadsToThreeAndShowsFullForOneThousandOrMore) {
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0, "000"}, {7, "007"}, {42, "042"}, {999, "999"}, {1000, "999"}, {1500, "999"}, {1234, "999"}, {65535, "999"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(report::ThreeDigits(n), text) << n;
}

// The screen of one node: the report's state and its listing on disk, the
// kit's output recorded by the capture file.
class StatsScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char prog[] = "daytally", arg[] = "1";
    char* argv[] = {prog, arg, nullptr};
    platform::dos::ProcessInit(2, argv);
    report::ReportReset();
    report::ReportState& r = report::Report();
    r.ListingDirectory = screen.dir.path();
    r.Settings.ConferenceTitle = "Board Uploads";
    r.Settings.PauseAtEnd = "Y";
    r.Settings.ClearScreen = "N";
    // Chosen for the edges of three digits: 0 needs all the padding, while 1500 and 65535 are
    // shown as 999.
    r.Totals = {7, 42, 123, 1500, 0, 65535};
  }
  // The report's state is shared by the whole process, so what a test set must not reach the next
  // one.
  void TearDown() override { report::ReportReset(); }

  // Writes the listing of these names as the upload listing does, under both names.
  void WriteListing(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); i += 5) {
      std::string row = " |   @X07";
      // A name may have at most 14 characters, or the unsigned subtraction wraps. With seven names
      // the second row is 9 + 2 * 14 = 37 characters long and gets 42 blanks to reach 79; @X07
      // counts in that length but takes no column on the screen.
      for (std::size_t j = i; j < names.size() && j < i + 5; ++j) row += names[j] + std::string(14 - names[j].size(), ' ');
      text += row + std::string(79 - row.size(), ' ') + "  @X01|\r\n";
    }
    testsupport::WriteFileBytes(platform::dos::HostPath(report::ListingReadPath()), text);
    testsupport::WriteFileBytes(screen.dir / "MIDDLE.PCB", text);
    // With no names the file is still made, empty, and the flag is false.
    report::Report().UploadsFound = !names.empty();
  }
  // Shows the screen with a key already typed for its prompt.
  int Show() {
    // The key is there before the screen starts, so the prompt finds its answer. The result is -1
    // when the screen returns, otherwise the code the run ended with.
    const std::uint8_t key = 'x';
    platform::host::keyboard::InjectKeys(&key, 1);
    try {
      report::ShowStatisticsScreen();
    } catch (const platform::dos::ProcessExit& e) {
      return e.code;
    }
    return -1;
  }

  testsupport::KitScreen screen;
};

const std::vector<std::string> kSeven = {"FILE1.ZIP", "FILE2.ZIP", "FILE3.ZIP", "FILE4.ZIP",
                                         "FILE5.ZIP", "FILE6.ZIP", "TODAY.ZIP"};

TEST_F(StatsScreenTest, AnsiCallerGetsTheBoxInColourAndTheListingIsRemoved) {
  WriteListing(kSeven);
  ASSERT_EQ(Show(), -1);
  StatsScreenExpectation e;
  e.title = "Board Uploads";
  e.names = kSeven;
  e.totals[0] = "007", e.totals[1] = "042", e.totals[2] = "123", e.totals[3] = "999", e.totals[4] = "000",
  e.totals[5] = "999";
  EXPECT_EQ(screen.Sent(), ExpectedStatsStream(e));
  EXPECT_FALSE(Exists(screen.dir / "MIDDLE.PCB"));
  EXPECT_FALSE(Exists(platform::dos::HostPath(report::ListingReadPath())));

  // An empty line, then ten rows of box from top to bottom, then the prompt.
  EXPECT_EQ(screen.Row(2).substr(0, 3), " .-");
  EXPECT_EQ(screen.Row(3).substr(0, 51), " | Last 24hrs Uploads in Conference: Board Uploads ");
  EXPECT_EQ(screen.Row(5).substr(0, 20), " |   FILE1.ZIP     F");
  EXPECT_EQ(screen.Row(6).substr(0, 20), " |   FILE6.ZIP     T");
  EXPECT_EQ(screen.Row(8).substr(0, 41), " | Today: 007 Files 042 MB's 123 Calls   ");
  EXPECT_EQ(screen.Row(11).substr(0, 3), " `-");
  // The literal is split before "Any" because A is a hexadecimal digit and would be read as part
  // of the \xD6 escape.
  EXPECT_EQ(screen.Row(12).substr(0, 17), "[\xD6Smack\xD6" "Any\xD6Key\xD6]");
  for (int row = 2; row <= 11; ++row) EXPECT_EQ(screen.Row(row).substr(78), "  ") << row;
  // Colours of the title row and of the totals: background, then foreground digit.
  EXPECT_EQ(screen.Attr(3, 2), 0x01);
  // Rows and columns count from 1: in row 3 column 4 is the L of "Last" and column 38 the first
  // letter of the title; in row 8 column 11 is the first digit of 007.
  EXPECT_EQ(screen.Attr(3, 4), 0x06);
  EXPECT_EQ(screen.Attr(3, 38), 0x04);
  EXPECT_EQ(screen.Attr(3, 78), 0x01);
  EXPECT_EQ(screen.Attr(5, 6), 0x07);
  EXPECT_EQ(screen.Attr(8, 4), 0x14);
  EXPECT_EQ(screen.Attr(8, 11), 0x12);
  EXPECT_EQ(screen.Attr(8, 78), 0x01);
  EXPECT_EQ(screen.Attr(12, 1), 0x06);
  EXPECT_EQ(screen.Attr(12, 3), 0x07);
  EXPECT_EQ(doorkit::Kit().CursorRow, 13);
  EXPECT_EQ(doorkit::Kit().CursorCol, 1);
}

TEST_F(StatsScreenTest, PlainCallerGetsNoColourCodesOnlyTheClearScreen) {
  screen.SetAnsi(false);
  WriteListing({});
  report::ReportState& r = report::Report();
  r.Settings.ClearScreen = "y";
  r.Settings.PauseAtEnd = "n";
  r.Settings.ConferenceTitle = std::string(36, 'T');
  r.Totals = {};
  ASSERT_EQ(Show(), -1);
  StatsScreenExpectation e;
  e.ansi = false;
  e.clearScreen = true;
  e.pauseAtEnd = false;
  e.title = std::string(36, 'T');
  EXPECT_EQ(screen.Sent(), ExpectedStatsStream(e));
  // After a clear screen the box starts on row 1 and ends on row 10. Row 11 is blank because the
  // prompt is switched off.
  EXPECT_EQ(screen.Row(1).substr(0, 3), " .-");
  EXPECT_EQ(screen.Row(4).substr(0, 60), " |                Start Uploading Today, Lame Bastards!!    ");
  EXPECT_EQ(screen.Row(11), std::string(80, ' '));
  // The empty listing is opened, closed and removed all the same.
  EXPECT_FALSE(Exists(screen.dir / "MIDDLE.PCB"));
}

TEST_F(StatsScreenTest, EmptyTitleIsThirtyNineBlanks) {
  screen.SetAnsi(false);
  WriteListing({});
  report::Report().Settings.ConferenceTitle = "";
  ASSERT_EQ(Show(), -1);
  // The 37 characters before the title, 40 blanks and the closing bar fill the 78 columns of the
  // box.
  EXPECT_EQ(screen.Row(3).substr(0, 78),
            " | Last 24hrs Uploads in Conference: " + std::string(40, ' ') + "|");
}

TEST_F(StatsScreenTest, MissingListingIsRunTimeErrorTwo) {
  // The flag promises uploads but no listing was written. The run ends before anything is sent, so
  // the caller sees no half-drawn box.
  report::Report().UploadsFound = true;
  EXPECT_EQ(Show(), 2);
  EXPECT_EQ(screen.Sent(), "");
}

}  // namespace
