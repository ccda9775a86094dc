// DOOR_COM<n>=door32:PATH: the caller's line from a DOOR32.SYS as today's
// boards write it, with everything else of the visit still from KVDOOR.<n>.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "platform/dos/door32.h"
#include "platform/dos/text_lines.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::ReadFile;
using namespace std::chrono_literals;

using testsupport::kNow;

// The eleven lines a board writes, CR LF after each.
std::string Door32Sys(int commType, const std::string& handle) {
  const std::vector<std::string> lines = {std::to_string(commType), handle, "38400", "Some BBS 3.1", "17",
                                          "John Caller", "JOHN CALLER", "20", "60", "1", "1"};
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return text;
}

TEST(TextLineReaderTest, LinesEndAsBoardsEndThem) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"2\r\n7\r\n", {"2", "7"}},
      {"2\n7\n", {"2", "7"}},
      {"2\r7", {"2", "7"}},
      {"2\r\n\r\n7", {"2", "", "7"}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    platform::dos::TextLineReader reader;
    for (char c : text) reader.Feed(static_cast<std::uint8_t>(c));
    EXPECT_EQ(reader.Finish(), lines);
  }
}

class Door32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.localMode = false;
    board.graphicsMode = "ANS";
    board.settingsLines = {"Board Uploads", "1", "Y", "Y", "N"};
  }
  testsupport::TempDir dir;
  board::Board board;
};

// A telnet caller's socket, or a serial line (here a pty), handed down as
// the comm handle: the caller gets the screen, through telnet on the socket,
// and the board gets its KVDOOR.1 back.
TEST_F(Door32Test, TheLineInTheFileCarriesTheCall) {
  // WWIV writes comm type 0 with its caller's open telnet socket.
  for (auto [commType, kind] :
       {std::pair{2, CallerEnd::kSocket}, std::pair{1, CallerEnd::kPty}, std::pair{0, CallerEnd::kSocket}}) {
    SCOPED_TRACE(commType == 2 ? "telnet socket" : commType == 1 ? "serial descriptor" : "WWIV's type 0 socket");
    CallerEnd caller(kind);
    const std::string fdSetting = *caller.Setting().second;  // fd:N
    const std::string door32 = Door32Sys(commType, fdSetting.substr(3));
    testsupport::WriteFileBytes(dir / "DOOR32.SYS", door32);
    ASSERT_EQ(board::WriteBoard(board), "");
    auto door = std::make_unique<testsupport::PtyScreen>(testsupport::DoorOnPty(
        dir.path(), 25, {{"DOOR_COM1", "door32:" + dir / "DOOR32.SYS"}}, std::string("@") + kNow));
    caller.DoorStarted();
    ASSERT_TRUE(caller.WaitForText("Any", 30s)) << testing::PrintToString(caller.Screen().Text());
    EXPECT_TRUE(caller.Screen().Contains("Last 24hrs Uploads in Conference: Board Uploads"));
    // Telnet's negotiation opens the socket's stream, and only that one.
    EXPECT_EQ(caller.Received().starts_with("\xFF"), commType != 1);
    caller.Send("x");
    EXPECT_EQ(door->WaitForExit(30s), 0);
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1").size(), doorkit::DoorInfoRecord::kSize);
    EXPECT_EQ(ReadFile(dir / "DOOR32.SYS"), door32);
  }
}

// What the door cannot take a line from is refused at start-up, before the
// drop file or anything else is touched.
TEST_F(Door32Test, AFileWithoutALineIsRefusedAtStartUp) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string path = dir / "DOOR32.SYS";
  const struct {
    const char* what;
    std::string text;  // none: no file
    std::string reason;
  } cases[] = {
      {"no file", "", path + ": No such file or directory"},
      {"a comm type it does not know", Door32Sys(3, "5"),
       path + ": line 1 is \"3\" where the comm type goes: 0 local, 1 serial or 2 telnet"},
      {"no comm handle", Door32Sys(2, "COM1"),
       path + ": line 2 is \"COM1\" where the comm handle goes: the descriptor of the caller's line"},
      {"one line only", "2\r\n", path + ": 1 lines, where a DOOR32.SYS gives the comm type and handle on lines 1 and 2"},
      // A board that hands no descriptor: the fix is the stdio line.
      {"comm handle -1", Door32Sys(2, "-1"),
       path + ": line 2 is \"-1\" where the comm handle goes: the descriptor of the caller's line); a board that gives "
              "no handle runs socket doors on stdin and stdout: give DOOR_COM1=stdio"},
  };
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    if (!c.text.empty()) testsupport::WriteFileBytes(path, c.text);
    auto run = testsupport::RunDoorOn(dir.path(), "1", kNow, {{"DOOR_COM1", "door32:" + path}});
    EXPECT_EQ(run.exitCode, 0);
    const std::string refusal = "daytally: setting DOOR_COM1=\"door32:" + path +
                                "\" is not valid: a DOOR32.SYS the door can read (" + c.reason +
                                (c.reason.ends_with("stdio") ? "\n" : ")\n");
    EXPECT_EQ(run.err, refusal);
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
    // The check says the same, once: not also that the caller is local.
    testsupport::RunOptions o;
    o.args = {"--check", "1"};
    o.cwd = dir.path();
    o.env = {{"SYSTEM", dir.path()}, {"DOOR_COM1", "door32:" + path}};
    EXPECT_EQ(testsupport::Run(o).out, refusal + "node 1: 1 problem\n");
  }
}

// Comm type 0 is a caller at the board's own keyboard: no line at all, and a
// local KVDOOR.1 runs as ever.
TEST_F(Door32Test, ALocalCallerHasNoLine) {
  board.localMode = true;
  board.settingsLines[3] = "N";
  ASSERT_EQ(board::WriteBoard(board), "");
  testsupport::WriteFileBytes(dir / "DOOR32.SYS", Door32Sys(0, "0"));
  auto run = testsupport::RunDoorOn(dir.path(), "1", kNow, {{"DOOR_COM1", "door32:" + dir / "DOOR32.SYS"}});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.err.find("DOOR_COM1"), std::string::npos) << run.err;
}

}  // namespace
