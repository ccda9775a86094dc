// The screen without a caller: the real door writing a bulletin and printing
// JSON on a board written by our tool, held to what a caller on a line gets.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::ReadFile;
using namespace std::chrono_literals;

constexpr const char* kNow = "2024-06-15 10:00:00";

class BulletinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::CallerBoard(dir.path());
    board.settingsLines[3] = "N";  // no key prompt: the visit's screen is all the caller gets
    board.stats[1] = {5, 3, 3 * 1048576, 9, 1500, 0};
    for (int i = 1; i <= 6; ++i)
      board.uploads.push_back({"C:\\UP\\file" + std::to_string(i) + ".zip", "06-14-24",
                               "10:0" + std::to_string(i) + ":00", 1});
    board.uploads.push_back({"C:\\UP\\TODAY.ZIP", "06-15-24", "08:00:00", 1});
    board.uploads.push_back({"C:\\UP\\OTHER.ZIP", "06-15-24", "08:00:00", 2});
  }

  // What a caller on a socket receives from a whole visit.
  std::string CallerReceives() {
    EXPECT_EQ(board::WriteBoard(board), "");
    CallerEnd caller(CallerEnd::kSocket);
    auto door = testsupport::DoorForCaller(dir.path(), caller, std::string("@") + kNow);
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (door->Running() && std::chrono::steady_clock::now() < end) {
      caller.Pump(5ms);
      door->Pump();
    }
    EXPECT_EQ(door->WaitForExit(1s), 0);
    caller.Pump(100ms);
    return caller.Received();
  }

  testsupport::RunResult Daytally(std::vector<std::string> args, std::optional<long> sizeLimit = std::nullopt) {
    testsupport::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir.path();
    o.fakeTime = kNow;
    o.env = {{"SYSTEM", dir.path()}};
    o.fileSizeLimit = sizeLimit;
    return testsupport::Run(o);
  }
  testsupport::RunResult Bulletin(const std::string& file, bool plain = false) {
    if (plain) return Daytally({"--bulletin", "--plain", file, "1"});
    return Daytally({"--bulletin", file, "1"});
  }

  testsupport::TempDir dir;
  testsupport::TempDir out;  // where the bulletins go: not the board's directory
  board::Board board;
};

TEST_F(BulletinTest, IsTheCallersScreenByteForByte) {
  struct Case {
    const char* graphics;
    bool plain;
    const char* clear;
  } cases[] = {{"ANS", false, "N"}, {"ANS", false, "Y"}, {"GR", true, "N"}, {"GR", true, "Y"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.graphics) + " clear " + c.clear);
    board.graphicsMode = c.graphics;
    board.settingsLines[4] = c.clear;
    const std::string received = CallerReceives();
    ASSERT_NE(received.find("TODAY.ZIP"), std::string::npos);
    const auto r = Bulletin(out / "daytally.ans", c.plain);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFile(out / "daytally.ans"), received);
  }
}

// A sysop who shows the bulletin wants the figures whatever was uploaded.
TEST_F(BulletinTest, ShowsTheFiguresWithNoUploadsAndAlwaysShowOff) {
  board.uploads.clear();
  board.settingsLines[2] = "N";
  ASSERT_EQ(board::WriteBoard(board), "");
  const auto r = Bulletin(out / "b.asc", true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string text = ReadFile(out / "b.asc");
  EXPECT_NE(text.find("Start Uploading Today"), std::string::npos);
  EXPECT_NE(text.find("Today: 003 Files 003 MB's 005 Calls"), std::string::npos) << text;
}

// The board's pause byte waits for a key a bulletin has nobody to press.
TEST_F(BulletinTest, APauseByteInTheTitleDoesNotHoldTheBulletinUp) {
  board.settingsLines[0] = "Board\x01Uploads";
  ASSERT_EQ(board::WriteBoard(board), "");
  const auto r = Bulletin(out / "b.asc", true);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(ReadFile(out / "b.asc").find("Conference: BoardUploads"), std::string::npos);
}

// A reader of the bulletin never sees a half file: the new one comes in one
// rename, and one that cannot be written whole leaves the old one alone.
TEST_F(BulletinTest, ReplacesTheOldBulletinWholeOrNotAtAll) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string file = out / "daytally.ans";
  testsupport::WriteFileBytes(file, "the old bulletin\r\n");
  const ino_t before = testsupport::InodeOf(file);
  auto r = Bulletin(file);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(testsupport::InodeOf(file), before);
  const std::string written = ReadFile(file);
  EXPECT_NE(written.find("Board Uploads"), std::string::npos);

  // A disk that takes only part of it.
  r = Daytally({"--bulletin", file, "1"}, 200);
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(file), written);
  const auto left = testsupport::Snapshot(out.path());
  EXPECT_EQ(left.size(), 1u) << "a half-written file was left beside the bulletin";

  // A directory that is not there.
  r = Bulletin(out / "gone/daytally.ans");
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find(out / "gone"), std::string::npos) << r.err;
}

TEST_F(BulletinTest, ALinkAtTheFileIsReplacedNotFollowed) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string target = out / "elsewhere.txt";
  testsupport::WriteFileBytes(target, "not the door's");
  const std::string file = out / "daytally.ans";
  ASSERT_EQ(::symlink(target.c_str(), file.c_str()), 0);
  const auto r = Bulletin(file);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::lstat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ReadFile(target), "not the door's");
}

// A visit holds the node meanwhile: the bulletin is not turned away, and it
// writes none of the node's files, so the visit's are as the visit left them.
TEST_F(BulletinTest, RunsBesideAVisitAndWritesNothingOfTheNodes) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const int lock = ::open((dir / ".daytally.1.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  testsupport::WriteFileBytes(dir / "MIDDLE.PCB", "a visit's listing\r\n");
  testsupport::WriteFileBytes(dir / "MIDDLE1.$$$", "a visit's own listing\r\n");
  const auto board = testsupport::Snapshot(dir.path());
  const auto r = Bulletin(out / "daytally.ans");
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto json = Daytally({"--json", "1"});
  EXPECT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(testsupport::Snapshot(dir.path()), board);
  ::close(lock);
}

// What a web page reads: parsed by a JSON parser, not by eye.
TEST_F(BulletinTest, JsonHoldsTheSameFiguresAndUploads) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const auto r = Daytally({"--json", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  testsupport::WriteFileBytes(out / "day.json", r.out);
  const auto [status, said] = testsupport::Shell(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
      "print(d[\"board\"], d[\"area\"], d[\"title\"], d[\"today\"], d[\"yesterday\"], d[\"uploads\"], d[\"generated\"])' " +
      out / "day.json");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said,
            "native 1 Board Uploads {'calls': 5, 'files': 3, 'mb': 3} {'calls': 9, 'files': 1500, 'mb': 0} "
            "['FILE1.ZIP', 'FILE2.ZIP', 'FILE3.ZIP', 'FILE4.ZIP', 'FILE5.ZIP', 'FILE6.ZIP', 'TODAY.ZIP'] "
            "2024-06-15T10:00:00+00:00\n");
}

TEST_F(BulletinTest, JsonEscapesAHostileBoardsText) {
  board.settingsLines[0] = "Say \"hi\" to C:\\UP";
  board.uploads = {{"C:\\UP\\\"\x01\x82\x1b<&.Z\x7f", "06-15-24", "08:00:00", 1}};
  ASSERT_EQ(board::WriteBoard(board), "");
  const auto r = Daytally({"--json", "1"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("\"title\":\"Say \\\"hi\\\" to C:\\\\UP\""), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"uploads\":[\"\\\"\\u0001\xC3\xA9\\u001b\\u003c\\u0026.Z\\u007f\"]"), std::string::npos)
      << r.out;
  testsupport::WriteFileBytes(out / "day.json", r.out);
  const auto [status, said] = testsupport::Shell(
      "python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(ascii(d[\"uploads\"][0]))' " +
      out / "day.json");
  EXPECT_EQ(status, 0) << said;
  EXPECT_EQ(said, "'\"\\x01\\xe9\\x1b<&.Z\\x7f'\n");
}

TEST_F(BulletinTest, AWrongCommandLineIsAUsageError) {
  const std::vector<std::vector<std::string>> lines = {
      {"--bulletin"}, {"--bulletin", "x.ans"}, {"--bulletin", "--plain", "x.ans"}, {"--json"}, {"--json", "1", "2"}};
  for (const auto& args : lines) {
    const auto r = Daytally(args);
    EXPECT_EQ(r.exitCode, 64) << testing::PrintToString(args);
    EXPECT_NE(r.err.find("usage:"), std::string::npos);
  }
}

// A board the visit would refuse fails the timer's run too, with the reason.
TEST_F(BulletinTest, ARefusedNodeExitsNonZeroWithTheReason) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const auto r = Daytally({"--bulletin", out / "b.ans", "7"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("CONFIG.7"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::Exists(out / "b.ans"));
}

}  // namespace
