// Sixteen nodes of one board run the door at the same time, each on its own
// pty: every one ends orderly with its own listing, capture and drop file. A
// second door on a node already in use is refused and the first goes on.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::PtyScreen;
using testsupport::ReadFile;
using testsupport::TempDir;
using namespace std::chrono_literals;

constexpr int kNodes = 16;
constexpr int kUploads = 120;
constexpr std::string_view kPgUp = "\x1b[5~";
constexpr std::string_view kAltS = "\x1b" "s";

std::string NameOf(int i) { return "UP" + std::to_string(i) + ".ZIP"; }

// Waits until `done` holds for every door, reading all of them meanwhile so
// that none is held up by a full pty.
template <typename Pred>
bool AllUntil(std::vector<std::unique_ptr<PtyScreen>>& doors, Pred done, std::chrono::seconds timeout = 60s) {
  for (auto end = std::chrono::steady_clock::now() + timeout; std::chrono::steady_clock::now() < end;) {
    bool all = true;
    for (std::size_t i = 0; i < doors.size(); ++i) {
      doors[i]->Pump(1ms);
      all = all && done(*doors[i], static_cast<int>(i) + 1);
    }
    if (all) return true;
  }
  return false;
}

TEST(FaultNodesTest, SixteenNodesAtOnceEachEndWithTheirOwnFiles) {
  TempDir dir;
  board::Board b = testsupport::EmptyBoard(dir.path());
  b.nodeCount = kNodes;
  b.captureOn = true;
  b.graphicsMode = "ASC";
  b.timeAllowedSecs = 3600;
  b.settingsLines = {"Files", "1", "Y", "Y", "N"};
  for (int i = 0; i < kUploads; ++i) b.uploads.push_back({"C:\\UP\\" + NameOf(i), "06-15-24", "09:00:00", 1});
  for (int n = 1; n <= kNodes; ++n) b.stats[n] = {1, 1, 0, 0, 0, 0};
  ASSERT_EQ(board::WriteBoard(b), "");

  std::vector<std::unique_ptr<PtyScreen>> doors;
  for (int n = 1; n <= kNodes; ++n) {
    testsupport::PtyOptions o = testsupport::DoorOnPty(dir.path(), 25, {}, "@2024-06-15 10:00:00");
    o.args = {std::to_string(n)};
    doors.push_back(std::make_unique<PtyScreen>(o));
  }
  ASSERT_TRUE(AllUntil(doors, [](PtyScreen& d, int) { return d.Screen().Contains("Smack"); }));
  // Each node's sysop changes its own caller: odd nodes get Alt-S, even ones PgUp.
  for (int n = 1; n <= kNodes; ++n) doors[n - 1]->SendKeys(n % 2 ? kAltS : kPgUp);
  ASSERT_TRUE(AllUntil(doors, [](PtyScreen& d, int n) {
    std::string bar;
    for (int c = 43; c < 75; ++c) bar += d.At(1, c).text;
    return n % 2 ? bar.find("Flags:[aS") != std::string::npos : bar.find("Left: 65") != std::string::npos;
  }));
  for (auto& d : doors) d->SendKeys("\r");
  for (int n = 1; n <= kNodes; ++n) {
    SCOPED_TRACE("node " + std::to_string(n));
    EXPECT_EQ(doors[n - 1]->WaitForExit(60s), 0);
    EXPECT_TRUE(doors[n - 1]->TerminalRestored()) << doors[n - 1]->RestoreReport();

    // The capture holds this node's whole screen: the totals of all sixteen
    // nodes and every upload, in order.
    const std::string sent = ReadFile(dir / ("KVCAP" + std::to_string(n) + ".CAP"));
    EXPECT_NE(sent.find("Today: 016 Files"), std::string::npos);
    std::size_t at = 0;
    for (int i = 0; i < kUploads && at != std::string::npos; ++i) {
      at = sent.find(NameOf(i) + " ", at);
      EXPECT_NE(at, std::string::npos) << NameOf(i);
    }

    doorkit::DoorInfoRecord drop;
    const std::string bytes = ReadFile(dir / ("KVDOOR." + std::to_string(n)));
    ASSERT_EQ(bytes.size(), drop.bytes.size());
    std::copy(bytes.begin(), bytes.end(), drop.bytes.begin());
    EXPECT_EQ(drop.FlagS(), n % 2 == 1);
    const std::int32_t allowed = n % 2 ? 3600 : 3900;
    EXPECT_LE(drop.TimeAllowedSecs(), allowed);
    EXPECT_GT(drop.TimeAllowedSecs(), allowed - 60);
    EXPECT_FALSE(testsupport::Exists(dir / ("MIDDLE" + std::to_string(n) + ".$$$")));
  }
  EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
}

// The second door on a node ends at once with one line and touches nothing;
// the first's visit goes on to its end with its screen and drop file whole.
// The lock holds whatever the board does with its own files meanwhile, and
// with a node configuration kept elsewhere behind a link.
TEST(FaultNodesTest, ASecondDoorOnANodeInUseIsRefusedAndTheFirstGoesOn) {
  // A file of the board written anew and renamed over its name, as a board's setup does.
  const auto replaceByRename = [](const std::string& path) {
    const std::string bytes = ReadFile(path);
    testsupport::WriteFileBytes(path + ".new", bytes);
    ASSERT_EQ(::rename((path + ".new").c_str(), path.c_str()), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> before;  // before the first door starts
    std::function<void(const TempDir&)> during;  // while it is at the key prompt
  } cases[] = {
      {"the board's files as they were", nullptr, nullptr},
      {"CONFIG.1 and the drop file replaced by a rename", nullptr,
       [&](const TempDir& dir) {
         replaceByRename(dir / "CONFIG.1");
         replaceByRename(dir / "KVDOOR.1");
       }},
      {"CONFIG.1 a link to a file kept elsewhere",
       [](const TempDir& dir) {
         ASSERT_EQ(::mkdir((dir / "kept").c_str(), 0755), 0);
         ASSERT_EQ(::rename((dir / "CONFIG.1").c_str(), (dir / "kept/CONFIG.1").c_str()), 0);
         ASSERT_EQ(::symlink((dir / "kept/CONFIG.1").c_str(), (dir / "CONFIG.1").c_str()), 0);
       },
       nullptr},
      // Removed or renamed away as a stale file might be: the first door
      // takes the name again before its next wait.
      {"the lock file removed", nullptr,
       [](const TempDir& dir) { ASSERT_EQ(::unlink((dir / ".daytally.1.lock").c_str()), 0); }},
      {"the lock file renamed away", nullptr,
       [](const TempDir& dir) {
         ASSERT_EQ(::rename((dir / ".daytally.1.lock").c_str(), (dir / "old.lock").c_str()), 0);
       }},
      // Replaced by a file moved in from another directory: the name
      // changes file with no name leaving the lock's directory.
      {"another file renamed over the lock file", nullptr,
       [](const TempDir& dir) {
         ASSERT_EQ(::mkdir((dir / "elsewhere").c_str(), 0755), 0);
         testsupport::WriteFileBytes(dir / "elsewhere/stale.lock", "");
         ASSERT_EQ(::rename((dir / "elsewhere/stale.lock").c_str(), (dir / ".daytally.1.lock").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    board::Board b = testsupport::EmptyBoard(dir.path());
    b.captureOn = true;
    b.settingsLines = {"Files", "1", "Y", "Y", "N"};
    b.uploads.push_back({"C:\\UP\\FIRST.ZIP", "06-15-24", "09:00:00", 1});
    ASSERT_EQ(board::WriteBoard(b), "");
    if (c.before) c.before(dir);
    PtyScreen first(testsupport::DoorOnPty(dir.path(), 25, {}, "@2024-06-15 10:00:00"));
    ASSERT_TRUE(first.WaitForText("Smack", 30s));
    // The board's own users may hold a node (owner and group), nobody else
    // may open its lock at all, whatever the umask.
    struct stat lock {};
    ASSERT_EQ(::stat((dir / ".daytally.1.lock").c_str(), &lock), 0);
    EXPECT_EQ(lock.st_mode & 07777, 0660U);
    if (c.during) c.during(dir);
    // The first door is at its key prompt, waiting a tick at a time.
    for (int i = 0; i < 500 && !testsupport::Exists(dir / ".daytally.1.lock"); ++i) std::this_thread::sleep_for(10ms);
    const auto before = testsupport::Snapshot(dir.path());
    const std::string screenBefore = first.Output();

    const testsupport::RunResult second = testsupport::RunDoorOn(dir.path(), "1", "2024-06-15 10:00:00");
    EXPECT_EQ(second.exitCode, 0) << second.err;
    EXPECT_EQ(second.err, "daytally: node 1 is in use: another door holds " + dir.path() +
                              "/.daytally.1.lock (process " + std::to_string(first.Pid()) +
                              ", daytally) (a node serves one caller at a time; give each listener a node of "
                              "its own)\n");
    EXPECT_EQ(testsupport::Snapshot(dir.path()), before) << "the second door changed the board";
    first.Pump(100ms);
    EXPECT_EQ(first.Output(), screenBefore) << "the first door's screen changed";
    EXPECT_TRUE(first.Running());

    first.SendKeys("\r");
    EXPECT_EQ(first.WaitForExit(30s), 0);
    EXPECT_TRUE(first.TerminalRestored()) << first.RestoreReport();
    EXPECT_NE(ReadFile(dir / "KVCAP1.CAP").find("FIRST.ZIP"), std::string::npos);
    EXPECT_EQ(testsupport::DropFileBack(dir / "KVDOOR.1").TimeAllowedSecs() > 0, true);
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE.PCB"));
  }
}

// The kernel lets the lock go with a door that dies: the next door runs.
TEST(FaultNodesTest, ADoorKilledOutrightLeavesItsNodeFree) {
  TempDir dir;
  board::Board b = testsupport::EmptyBoard(dir.path());
  b.settingsLines = {"Files", "1", "Y", "Y", "N"};
  ASSERT_EQ(board::WriteBoard(b), "");
  for (bool kill : {true, false}) {
    SCOPED_TRACE(kill ? "the door killed" : "the next door");
    PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {}, "@2024-06-15 10:00:00"));
    ASSERT_TRUE(door.WaitForText("Smack", 30s)) << testing::PrintToString(door.Output());
    if (kill) {
      door.Signal(SIGKILL);
      EXPECT_EQ(door.WaitForExit(10s), 128 + SIGKILL);
    } else {
      door.SendKeys("\r");
      EXPECT_EQ(door.WaitForExit(30s), 0);
    }
  }
}

}  // namespace
