// The door in a local session, as a board runs it: the real binary on a board
// written by our tool, what the caller was sent read back from the capture
// file, the drop file the board gets back, the kit's refusals, and the
// sysop's screen read through a pty.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "platform/host/terminal.h"
#include "support/door_run.h"
#include "support/pty_screen.h"
#include "support/stats_stream.h"

namespace {

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::StatsScreenExpectation;

using testsupport::kNow;
const std::string kBanner = "Kelvarn DoorKit (Uart) v1.0 BETA by TALLOWE/QuiNTaRoS PC Productions 1994.";
const std::string kRule(75, '-');
const std::string kSquare = "\xE2\x96\xA0";  // the CP437 0xFE square as stderr shows it

const std::vector<std::string> kSeven = {"FILE1.ZIP", "FILE2.ZIP", "FILE3.ZIP", "FILE4.ZIP",
                                         "FILE5.ZIP", "FILE6.ZIP", "TODAY.ZIP"};

class LocalDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.captureOn = true;
    board.settingsLines = {"Board Uploads", "1", "N", "Y", "N"};
    board.stats[1] = {5, 3, 3 * 1048576, 9, 1500, 0};
    for (int i = 1; i <= 6; ++i) Upload("06-14-24", "10:0" + std::to_string(i) + ":00", 1, "C:\\UP\\file" + std::to_string(i) + ".zip");
    Upload("06-14-24", "10:30:00", 2, "C:\\UP\\ELSEWHERE.ZIP");
    Upload("06-15-24", "08:00:00", 1, "C:\\UP\\TODAY.ZIP");
  }
  void Upload(const std::string& date, const std::string& time, int conf, const std::string& path) {
    board.uploads.push_back({path, date, time, conf});
  }
  testsupport::RunResult Run(const std::string& node = "1") {
    EXPECT_EQ(board::WriteBoard(board), "");
    return testsupport::RunDoorOn(dir.path(), node, kNow);
  }
  testsupport::PtyOptions OnPty() const {
    return testsupport::DoorOnPty(dir.path(), 25, {}, std::string("@") + kNow);
  }
  // Runs the door on a pty and answers its key prompt as the sysop would; the exit code.
  int RunPressingKey() {
    testsupport::PtyScreen door(OnPty());
    EXPECT_TRUE(door.WaitForText("Smack"));
    door.SendKeys(" ");
    return door.WaitForExit().value_or(-1);
  }
  StatsScreenExpectation Expected() const {
    StatsScreenExpectation e;
    e.title = "Board Uploads";
    e.names = kSeven;
    e.totals[0] = "003", e.totals[1] = "003", e.totals[2] = "005";
    e.totals[3] = "999", e.totals[4] = "000", e.totals[5] = "009";
    return e;
  }

  testsupport::TempDir dir;
  board::Board board;
};

TEST_F(LocalDoorTest, AnsiCallerIsSentTheBoxInColour) {
  ASSERT_EQ(board::WriteBoard(board), "");
  EXPECT_EQ(RunPressingKey(), 0);
  EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), testsupport::ExpectedStatsStream(Expected()));
  EXPECT_FALSE(Exists(dir / "MIDDLE.PCB"));
}

TEST_F(LocalDoorTest, PlainCallerIsSentTheTextAndOnlyTheClearScreen) {
  board.graphicsMode = "ASC";
  board.uploads.clear();
  board.settingsLines = {"Board Uploads", "1", "y", "Y", "Y"};
  // An earlier capture ends in end-of-file marks; the new text replaces them.
  testsupport::WriteFileBytes(dir / "KVCAP1.CAP", "before\x1A\x1A\x1A");
  ASSERT_EQ(board::WriteBoard(board), "");
  EXPECT_EQ(RunPressingKey(), 0);
  StatsScreenExpectation e = Expected();
  e.ansi = false;
  e.clearScreen = true;
  e.names.clear();
  EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), "before" + testsupport::ExpectedStatsStream(e));
}

TEST_F(LocalDoorTest, NothingToShowSendsNothingAndKeepsTheEmptyListing) {
  board.uploads.clear();
  // A visit killed outright left its own copy behind; none of it is shown again.
  testsupport::WriteFileBytes(dir / "MIDDLE1.$$$", "A LISTING LEFT BY A VISIT THAT WAS KILLED\r\n");
  auto r = Run();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), "");
  EXPECT_TRUE(Exists(dir / "MIDDLE.PCB"));
  EXPECT_EQ(ReadFile(dir / "MIDDLE.PCB"), "");
  EXPECT_FALSE(Exists(dir / "MIDDLE1.$$$"));  // this run's own copy went with it
}

TEST_F(LocalDoorTest, DropFileComesBackAtItsRecordSizeWithOnlyTheTimeChanged) {
  board.dropFileSize = 1500;
  board.timeAllowedSecs = 600;
  ASSERT_EQ(board::WriteBoard(board), "");
  // Bytes the kit does not interpret, and a tail past the record.
  std::string before = ReadFile(dir / "KVDOOR.1");
  for (std::size_t i = 0x0FB; i < 0x170; ++i) before[i] = static_cast<char>(i * 7);
  for (std::size_t i = 0x45E; i < before.size(); ++i) before[i] = static_cast<char>(i * 13);
  before[doorkit::DoorInfoRecord::kFlagS] = 2;
  testsupport::WriteFileBytes(dir / "KVDOOR.1", before);

  EXPECT_EQ(RunPressingKey(), 0);
  const std::string after = ReadFile(dir / "KVDOOR.1");
  ASSERT_EQ(after.size(), 1453u);
  doorkit::DoorInfoRecord back;
  std::copy(after.begin(), after.end(), back.bytes.begin());
  // The run takes well under a second or two of the caller's time.
  EXPECT_GE(back.TimeAllowedSecs(), 598);
  EXPECT_LE(back.TimeAllowedSecs(), 600);
  std::string expected = before.substr(0, 1453);
  expected.replace(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4,
                   after.substr(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4));
  EXPECT_EQ(after, expected);
}

TEST_F(LocalDoorTest, RefusalsShowTheKitsScreenAndEndWithZero) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string upperDir = [&] {
    std::string s = dir.path();
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string message;
  } cases[] = {
      // The kit's own lines, then one for a Linux sysop.
      {{}, {{"SYSTEM", dir.path()}}, "Usage  : DOORNAME <Node Number>\nusage: daytally NODE (daytally --help tells more)"},
      {{"256"}, {{"SYSTEM", dir.path()}}, kSquare + " Invalid Node Number!"},
      {{"1"}, {}, kSquare + " You Must have enviroment SYSTEM set to point to your bbs path!\n" + kSquare +
                      " Example: SET SYSTEM=C:\\BBS\\\n" +
                      "daytally: SYSTEM is not set: give the board directory, which holds CONFIG.1, as in "
                      "SYSTEM=/srv/bbs daytally 1"},
      // The kit's capitals name no file on this host: the line after does.
      {{"7"}, {{"SYSTEM", dir.path()}}, kSquare + " File Not Found: " + upperDir + "\\\\CONFIG.7\n" + "daytally: " +
                                            dir.path() + "/CONFIG.7 (DOS path " + dir.path() +
                                            "\\\\CONFIG.7): No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    testsupport::RunOptions o;
    o.args = c.args;
    o.env = c.env;
    o.cwd = dir.path();
    auto r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kBanner + "\n" + kRule + "\n" + c.message + "\n");
  }
  // The drop file was never read, so it stays as the board wrote it.
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1").size(), 1453u);
}

// Until a caller's line is bound to it, the door's PC has no serial card: the
// door's own line, then one naming the setting to give.
TEST_F(LocalDoorTest, APortThatDoesNotOpenPrintsItsLineAndTheSettingToGive) {
  board.localMode = false;
  const std::string before = (Run().err, ReadFile(dir / "KVDOOR.1"));
  const std::string give = ", and the node configuration puts the caller on COM1: give DOOR_COM1=stdio for inetd, "
                           "xinetd or a socket unit, or DOOR_COM1=listen:0.0.0.0:2323,telnet to wait for a telnet caller\n";
  struct Case {
    std::map<std::string, std::string> env;
    std::string says;
  };
  const Case cases[] = {
      {{}, "daytally: DOOR_COM1 is not set" + give},
      {{{"DOOR_COM2", "stdio"}, {"DOOR_COM3", "fd:0"}}, "daytally: DOOR_COM1 is not set (DOOR_COM2, DOOR_COM3 are)" + give},
      {{{"DOOR_COM1", "stdio,base=0x2F8"}},
       "daytally: DOOR_COM1 puts COM1's card at 2F8h, and the node configuration looks for it at 3F8h: take base= out of "
       "DOOR_COM1\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    auto r = testsupport::RunDoorOn(dir.path(), "1", kNow, c.env);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, kSquare + " Failed to open port: 8906\n" + c.says);
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), before);
    EXPECT_FALSE(Exists(dir / "MIDDLE.PCB"));
  }
}

// Two nodes share the data directory and show the report at the same time.
// Each runs in its own directory with settings for its own conference, so a
// listing that crossed over would show.
TEST_F(LocalDoorTest, TwoNodesAtOnceEachShowTheirOwnListing) {
  board.nodeCount = 2;
  board.stats[2] = {};
  for (int i = 1; i <= 6; ++i) Upload("06-15-24", "09:0" + std::to_string(i) + ":00", 2, "C:\\UP\\TWO" + std::to_string(i) + ".ARJ");
  ASSERT_EQ(board::WriteBoard(board), "");
  for (int node : {1, 2}) {
    const std::string home = dir / ("node" + std::to_string(node));
    ASSERT_EQ(mkdir(home.c_str(), 0777), 0);
    testsupport::WriteFileBytes(home + "/DAYTALLY.CFG", "Node " + std::to_string(node) + "\r\n" +
                                                           std::to_string(node) + "\r\nN\r\nN\r\nN\r\n");
  }
  constexpr int kRounds = 25;
  testsupport::RunOptions o;
  o.binary = "/bin/sh";
  o.fakeTime = kNow;
  o.env = {{"SYSTEM", dir.path()}, {"DOOR", DAYTALLY_BINARY}};
  o.cwd = dir.path();
  o.timeoutSeconds = 120;
  o.args = {"-c",
            "for i in $(seq " + std::to_string(kRounds) + "); do"
            "  (cd node1 && \"$DOOR\" 1; echo \"1 $?\" >> ../codes) &"
            "  (cd node2 && \"$DOOR\" 2; echo \"2 $?\" >> ../codes) &"
            "  wait; done"};
  auto r = testsupport::Run(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string codes = ReadFile(dir / "codes");
  EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), 2 * kRounds);
  for (std::size_t at = 0; (at = codes.find('\n', at)) != std::string::npos; ++at) {
    EXPECT_EQ(codes.substr(at - 2, 2), " 0") << codes;
  }

  StatsScreenExpectation one;
  one.title = "Node 1";
  one.names = kSeven;
  one.pauseAtEnd = false;
  one.totals[0] = "003", one.totals[1] = "003", one.totals[2] = "005";
  one.totals[3] = "999", one.totals[4] = "000", one.totals[5] = "009";
  StatsScreenExpectation two = one;
  two.title = "Node 2";
  two.names = {"ELSEWHER.ZIP", "TWO1.ARJ", "TWO2.ARJ", "TWO3.ARJ", "TWO4.ARJ", "TWO5.ARJ", "TWO6.ARJ"};
  std::string wantOne, wantTwo;
  for (int i = 0; i < kRounds; ++i) {
    wantOne += testsupport::ExpectedStatsStream(one);
    wantTwo += testsupport::ExpectedStatsStream(two);
  }
  EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), wantOne);
  EXPECT_EQ(ReadFile(dir / "KVCAP2.CAP"), wantTwo);
  EXPECT_FALSE(Exists(dir / "MIDDLE.PCB"));
}

// The sysop's screen: the window below the two bar rows, in the screen's colours.
TEST_F(LocalDoorTest, SysopSeesTheBoxBelowTheBarRowsInColour) {
  ASSERT_EQ(board::WriteBoard(board), "");
  testsupport::PtyScreen door(OnPty());
  ASSERT_TRUE(door.WaitForText("Smack"));
  const testsupport::VtScreen& screen = door.Screen();

  EXPECT_EQ(screen.RowText(1),
            "JOHN CALLER                  SecLvl:[20 ] Left: 60          Flags:[AscQf-] 393kb");
  EXPECT_EQ(screen.RowText(2),
            "SPRINGFIELD, USA             CnfAxs:[ABC] UL:1234(3)         DL:5678(7)");
  EXPECT_EQ(screen.RowText(3), "");  // the empty line before the box
  EXPECT_EQ(screen.RowText(4), " ." + std::string(75, '-') + ".");
  EXPECT_EQ(screen.RowText(5), " | Last 24hrs Uploads in Conference: Board Uploads" + std::string(27, ' ') + "|");
  EXPECT_EQ(screen.RowText(7).substr(0, 33), " |   FILE1.ZIP     FILE2.ZIP     ");
  EXPECT_EQ(screen.RowText(10), " | Today: 003 Files 003 MB's 005 Calls   Y'Day: 999 Files 000 MB's 009 Calls |");
  EXPECT_EQ(screen.RowText(13), " `" + std::string(73, '-') + "^-'");
  EXPECT_EQ(screen.RowText(14), "[\xE2\x95\x93Smack\xE2\x95\x93" "Any\xE2\x95\x93Key\xE2\x95\x93]");
  EXPECT_EQ(screen.RowText(15), "");

  struct Colour {
    int row, col;
    std::uint8_t attr;
  } colours[] = {{1, 1, 0x1F}, {1, 29, 0x1F}, {2, 80, 0x1F}, {4, 2, 0x01}, {5, 4, 0x06}, {5, 38, 0x04}, {5, 78, 0x01}, {7, 6, 0x07},
                 {10, 4, 0x14}, {10, 11, 0x12}, {10, 15, 0x13}, {10, 78, 0x01},
                 {11, 3, 0x10}, {12, 21, 0x17}, {14, 1, 0x06}, {14, 3, 0x07}};
  for (const Colour& c : colours) {
    EXPECT_EQ(screen.At(c.row, c.col).PcAttribute(), c.attr) << c.row << "," << c.col;
  }
  door.SendKeys("\r");
  ASSERT_EQ(door.WaitForExit(), 0);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
}

}  // namespace

namespace {

TEST(LocalDoorTerminalTest, ErrorScreenIsDrawnOnTheSysopsTerminalBeforeTheEnd) {
  testsupport::TempDir dir;
  testsupport::PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"SYSTEM", std::nullopt}}));
  ASSERT_EQ(door.WaitForExit(), 0);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  const std::vector<std::string>& shown = door.Screen().LastAltScreen();
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown[0], kBanner);
  EXPECT_EQ(shown[1], kRule);
  EXPECT_EQ(shown[2], kSquare + " You Must have enviroment SYSTEM set to point to your bbs path!");
  EXPECT_EQ(shown[3], kSquare + " Example: SET SYSTEM=C:\\BBS\\");
  // The restored terminal still tells the sysop why the door ended.
  EXPECT_FALSE(door.Screen().AltScreen());
  EXPECT_TRUE(door.Screen().Contains(kBanner));
  EXPECT_TRUE(door.Screen().Contains(" Example: SET SYSTEM=C:\\BBS\\"));
}

}  // namespace
