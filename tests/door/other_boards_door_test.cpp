// The real door on another board's records and drop file: a board written by
// our tool (or the real ENiGMA½ run's databases), the node's CONFIG.1 from
// daytally-board, DOOR_BOARD, DOOR_DROP and the caller on a socket pair. What
// the caller is sent is held against the native board's screen with the same
// figures and files: the layout is the same, byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using testsupport::TempDir;
using namespace std::chrono_literals;

const std::string kData = std::string(DAYTALLY_SOURCE_DIR) + "/tests/data/boards";
// 12:55 in Denver: the ENiGMA½ run's figures at this moment are known.
constexpr const char* kNow = "2027-01-03 19:55:00";

struct Visit {
  std::string received;          // every byte the caller was sent
  std::vector<std::string> sysop;  // the sysop's screen at the end
  std::optional<int> exitCode;
};

// Runs the door on the node in `dir` (its CONFIG.1 and DAYTALLY.CFG) with
// `env`, the caller on a socket pair, and answers the screen's prompt.
Visit RunVisit(const std::string& dir, testsupport::PtyEnv env) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = testsupport::DoorForCaller(dir, caller, std::string("@") + kNow, std::move(env));
  Visit v;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!caller.Screen().Contains("Any") && door->Running() && std::chrono::steady_clock::now() < until) {
    caller.Pump(5ms);
    door->Pump();
  }
  if (!caller.Screen().Contains("Any")) {
    door->Pump(100ms);
    ADD_FAILURE() << "no prompt; caller: " << testing::PrintToString(caller.Screen().Text())
                  << " sysop: " << testing::PrintToString(door->Screen().Text());
    return v;
  }
  door->Pump(50ms);
  v.sysop = door->Screen().Text();
  caller.Send("x");
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (door->Running() && std::chrono::steady_clock::now() < end) {
    caller.Pump(5ms);
    door->Pump();
  }
  v.exitCode = door->WaitForExit(1s);
  caller.Pump(50ms);
  v.received = caller.Received();
  return v;
}

// The node's own files for a caller on a line; line 2 of DAYTALLY.CFG is `area`.
board::Board Node(const std::string& dir, const std::string& area) {
  board::Board b = testsupport::CallerBoard(dir);
  b.captureOn = false;
  b.settingsLines[1] = area;
  return b;
}

// The native board with the same figures and files, node 1 holding them all.
std::string NativeScreen(const board::NodeStats& stats, const std::vector<std::string>& names, bool ansi = true) {
  TempDir dir;
  board::Board b = Node(dir.path(), "1");
  b.graphicsMode = ansi ? "ANS" : "GR";
  b.stats[1] = stats;
  int minute = 0;
  for (const std::string& name : names) {
    char time[32];
    std::snprintf(time, sizeof time, "10:%02d:00", minute++);
    b.uploads.push_back({"C:\\UP\\" + name, "01-03-27", time, 1});
  }
  EXPECT_EQ(board::WriteBoard(b), "");
  return RunVisit(dir.path(), {}).received;
}

// Runs the board tool under the test's clock.
void BoardTool(std::vector<std::string> args) {
  testsupport::RunOptions o;
  o.binary = DAYTALLY_BOARD_BINARY;
  o.args = std::move(args);
  o.fakeTime = kNow;
  const testsupport::RunResult r = testsupport::Run(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

void CopyTree(const std::string& from, const std::string& to) {
  std::filesystem::create_directories(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

constexpr std::int32_t kMB = 1 << 20;

struct BoardCase {
  const char* kind;
  std::string area;
  // Writes the board below `root` and the drop file; returns the drop file's path.
  std::function<std::string(const std::string& root, const std::string& dir)> make;
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  board::NodeStats figures;  // today's and yesterday's, as the native board would hold them
  std::vector<std::string> names;
  const char* caller;  // the name the status bar greets
  bool ansi = true;    // as the drop file says
};

std::vector<BoardCase> Cases() {
  return {
      {"enigma", "dt_uploads",
       [](const std::string& root, const std::string& dir) {
         CopyTree(kData + "/enigma/db", root + "/db");
         std::filesystem::remove(root + "/db/PROVENANCE.md");
         CopyTree(kData + "/enigma/drop/kit-node1-DOOR32", dir + "/drop");
         return dir + "/drop/door32.sys";
       },
       {{"DOOR_BOARD_TZ", "America/Denver"}},
       {15, 8, 1 * kMB, 2, 1, 0},
       {"LATEUP.TXT", "DTFIX1.BIN", "BIG_ZERO.DAT", "README.TXT", "KITUP1.ZIP", "KITNOTES.TXT"},
       "Kit Carson"},
      {"synchronet", "main",
       [](const std::string& root, const std::string& dir) {
         BoardTool({"--synchronet", root, "today=6 3 3M", "csts=today 11 4 2097152",
                    "file main=old.zip now-90000", "file main=one.zip now-3600", "file main=two.zip now-60",
                    "file games=else.zip now-60"});
         // Synchronet's 12 lines, upper case, LF only, no last line end.
         testsupport::WriteFileBytes(dir + "/DORINFO1.DEF",
                                     "VERTRAUEN\nSYS\nOP\nCOM1\n38400 BAUD,N,8,1\n0\nLEE\nMARVIN\nPORTLAND, OR\n1\n"
                                     "50\n42");
         return dir + "/DORINFO1.DEF";
       },
       {},
       {6, 3, 3 * kMB, 11, 4, 2 * kMB},
       {"ONE.ZIP", "TWO.ZIP"},
       "LEE MARVIN"},
      {"wwiv", "up",
       [](const std::string& root, const std::string& dir) {
         BoardTool({"--wwiv", root, "date1=today", "date2=yesterday", "calls_today=5", "uploads_today=2",
                    "caller_number=40", "zlog=yesterday:9:1", "dir=up", "file=up:A.ZIP:now-2h:1048576",
                    "file=up:OLD.ZIP:now-2d:5", "file=up:B.ZIP:now-1h:2097152"});
         CopyTree(kData + "/wwiv/drop/stdio", dir + "/drop");
         return dir + "/drop/door32.sys";
       },
       {},
       {5, 2, 3 * kMB, 9, 1, 0},
       {"A.ZIP", "B.ZIP"},
       "KIT CARSON",
       false},
  };
}

TEST(OtherBoardsDoorTest, EachBoardsFiguresAndListingInTheNativeScreensLayout) {
  for (const BoardCase& c : Cases()) {
    SCOPED_TRACE(c.kind);
    TempDir dir;
    ASSERT_EQ(board::WriteBoard(Node(dir.path(), c.area)), "");
    const std::string root = dir / c.kind;
    std::filesystem::create_directories(root);
    const std::string drop = c.make(root, dir.path());
    testsupport::PtyEnv env{{"DOOR_BOARD", std::string(c.kind) + ":" + root}};
    if (!drop.empty()) env.emplace_back("DOOR_DROP", drop);
    env.insert(env.end(), c.env.begin(), c.env.end());
    const std::string kvdoor = testsupport::ReadFile(dir / "KVDOOR.1");
    const std::string dropBefore = drop.empty() ? "" : testsupport::ReadFile(drop);

    const Visit v = RunVisit(dir.path(), env);
    EXPECT_EQ(v.exitCode, 0);
    EXPECT_EQ(v.received, NativeScreen(c.figures, c.names, c.ansi));
    if (c.caller) {
      bool greeted = false;
      for (const std::string& row : v.sysop) greeted = greeted || row.find(c.caller) != std::string::npos;
      EXPECT_TRUE(greeted) << testing::PrintToString(v.sysop);
      // The board's drop file is left as written, and the native one is not read or written.
      EXPECT_EQ(testsupport::ReadFile(drop), dropBefore);
    }
    EXPECT_EQ(testsupport::ReadFile(dir / "KVDOOR.1"), kvdoor);
  }
}

// The same moment in UTC: the late session of the evening before (Denver)
// is today's in UTC, and the day before has nothing.
TEST(OtherBoardsDoorTest, EnigmaInUtcCountsTheLateSessionToday) {
  BoardCase c = Cases()[0];
  TempDir dir;
  ASSERT_EQ(board::WriteBoard(Node(dir.path(), c.area)), "");
  const std::string root = dir / "enigma";
  const std::string drop = c.make(root, dir.path());
  const Visit v = RunVisit(dir.path(), {{"DOOR_BOARD", "enigma:" + root}, {"DOOR_DROP", drop},
                                        {"DOOR_BOARD_TZ", "UTC"}});
  EXPECT_EQ(v.received, NativeScreen({17, 9, 1 * kMB, 0, 0, 0}, c.names));
}

}  // namespace

namespace {

// A board's file that is not what the board writes, and a drop file that is
// not one, end the visit at once with a line naming the file and the reason.
struct Hostile {
  const char* what;
  const char* kind;  // nullptr: the native board
  const char* area;
  // Spoils the board at `root` or puts the drop file in `dir`; returns DOOR_DROP's value, if any.
  std::function<std::string(const std::string& root, const std::string& dir)> spoil;
  int exitCode;
  const char* says;  // after the file's path
};

TEST(OtherBoardsDoorTest, AHostileBoardFileEndsTheVisitWithItsReason) {
  const Hostile cases[] = {
      {"a FIFO for ENiGMA's file base", "enigma", "dt_uploads",
       [](const std::string& root, const std::string&) {
         CopyTree(kData + "/enigma/db", root + "/db");
         std::filesystem::remove(root + "/db/file.sqlite3");
         ::mkfifo((root + "/db/file.sqlite3").c_str(), 0600);
         return std::string();
       },
       5, "/db/file.sqlite3: not a regular file (a FIFO)"},
      {"a file base that is no database", "enigma", "dt_uploads",
       [](const std::string& root, const std::string&) {
         CopyTree(kData + "/enigma/db", root + "/db");
         testsupport::WriteFileBytes(root + "/db/file.sqlite3", std::string(4096, 'x'));
         return std::string();
       },
       100, "/db/file.sqlite3: not an SQLite database"},
      {"Synchronet's dsts.ini a link to another file", "synchronet", "main",
       [](const std::string& root, const std::string&) {
         BoardTool({"--synchronet", root, "file main=a.zip now"});
         std::filesystem::remove(root + "/ctrl/dsts.ini");
         std::filesystem::create_symlink("/etc/hostname", root + "/ctrl/dsts.ini");
         return std::string();
       },
       100, "/ctrl/dsts.ini: no Date before its first section"},
      {"a WWIV file list counting two thousand million files", "wwiv", "up",
       [](const std::string& root, const std::string&) {
         BoardTool({"--wwiv", root, "dir=up", "file=up:A.ZIP:now:5", "header_count=up:2000000000"});
         return std::string();
       },
       100, "/data/up.dir: counts 2000000000 files in its header but holds 1"},
      {"a FIFO for the drop file", nullptr, "1",
       [](const std::string&, const std::string& dir) {
         ::mkfifo((dir + "/door.sys").c_str(), 0600);
         return dir + "/door.sys";
       },
       5, "/door.sys: not a regular file (a FIFO)"},
      {"a link for the drop file", nullptr, "1",
       [](const std::string&, const std::string& dir) {
         std::filesystem::create_symlink(dir + "/KVDOOR.1", dir + "/DOOR32.SYS");
         return dir + "/DOOR32.SYS";
       },
       5, "/DOOR32.SYS: a symbolic link"},
      {"a drop file of its form cut short", nullptr, "1",
       [](const std::string&, const std::string& dir) {
         testsupport::WriteFileBytes(dir + "/door32.sys", "0\r\n4\r\nabc\r\n");
         return dir + "/door32.sys";
       },
       0, "/door32.sys: line 3 of door32.sys: the line's speed in bits per second expected, found \"abc\""},
  };
  for (const Hostile& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    board::Board node = testsupport::EmptyBoard(dir.path());
    node.settingsLines = {"Board Uploads", c.area, "Y", "N", "N"};
    ASSERT_EQ(board::WriteBoard(node), "");
    const std::string root = dir / "board";
    std::filesystem::create_directories(root);
    std::map<std::string, std::string> env;
    if (const std::string drop = c.spoil(root, dir.path()); !drop.empty()) env["DOOR_DROP"] = drop;
    if (c.kind) env["DOOR_BOARD"] = std::string(c.kind) + ":" + root;
    const testsupport::RunResult r = testsupport::RunDoorOn(dir.path(), "1", kNow, env);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
  }
}

}  // namespace

namespace {

// daytally --check on another board: what it would read, said as the visit
// would meet it, with the areas the board has where the configured one is not.
TEST(OtherBoardsDoorTest, CheckNamesTheBoardsFileTheMissingAreaAndTheDropFilesLine) {
  struct CheckCase {
    const char* what;
    const char* kind;
    const char* area;
    std::vector<std::string> tool;  // the board tool's arguments after the root
    std::string drop;               // a door32.sys's bytes, or none
    int exitCode;
    const char* says;
  };
  const CheckCase cases[] = {
      {"a Synchronet area that is not there", "synchronet", "warez",
       {"--synchronet", "csts=today 1 1 1", "file main=a.zip now", "area games="}, "", 1,
       "no file area warez on this board: the areas there are games, main"},
      {"a WWIV directory that is not there", "wwiv", "warez", {"--wwiv", "dir=up", "dir=misc"}, "", 1,
       "lists no directory with the file name \"warez\", the area the report lists (it lists up, misc)"},
      {"an ENiGMA area with no file", "enigma", "dt_none", {"--enigma", "file=dt_uploads 5 now A.ZIP"}, "", 0,
       "the areas with files are dt_uploads"},
      {"a WWIV board without its status.dat", "wwiv", "up", {"--wwiv", "dir=up"}, "", 1, "/data/status.dat"},
      {"a drop file's line it cannot read", "wwiv", "up", {"--wwiv", "dir=up"}, "0\r\n4\r\n38400\r\nWWIV\r\n", 1,
       "/door32.sys: line 6 of door32.sys: the caller's real name expected, found the end of the file; DOOR_DROP must"},
      {"a board that is fine", "synchronet", "main", {"--synchronet", "csts=today 1 1 1", "file main=a.zip now"}, "",
       0, "node 1: ready"},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    ASSERT_EQ(board::WriteBoard(Node(dir.path(), c.area)), "");
    const std::string root = dir / "board";
    std::vector<std::string> tool = c.tool;
    tool.insert(tool.begin() + 1, root);
    BoardTool(tool);
    if (std::string_view(c.what) == "a WWIV board without its status.dat") std::filesystem::remove(root + "/data/status.dat");
    testsupport::RunOptions o;
    o.args = {"--check", "1"};
    o.cwd = dir.path();
    o.fakeTime = kNow;
    o.env = {{"SYSTEM", dir.path()}, {"DOOR_BOARD", std::string(c.kind) + ":" + root}, {"DOOR_COM1", "stdio"}};
    if (!c.drop.empty()) {
      testsupport::WriteFileBytes(dir / "door32.sys", c.drop);
      o.env["DOOR_DROP"] = dir / "door32.sys";
    }
    const testsupport::RunResult r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

}  // namespace

namespace {

// The three boards' modes of the tool behave alike: their own help, and a
// board already there left alone unless --force is given.
TEST(OtherBoardsDoorTest, TheBoardToolsModesHelpAndForceAlike) {
  for (const char* mode : {"--enigma", "--synchronet", "--wwiv"}) {
    SCOPED_TRACE(mode);
    TempDir dir;
    testsupport::RunOptions o;
    o.binary = DAYTALLY_BOARD_BINARY;
    o.args = {mode, "--help"};
    testsupport::RunResult r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.starts_with(std::string("usage: daytally-board ") + mode + " [--force] DIR")) << r.out;
    o.args = {mode, dir.path()};
    EXPECT_EQ(testsupport::Run(o).exitCode, 0);
    r = testsupport::Run(o);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("give --force to replace it"), std::string::npos) << r.err;
    o.args = {mode, "--force", dir.path()};
    EXPECT_EQ(testsupport::Run(o).exitCode, 0);
  }
}

}  // namespace
