// A stop signal sent while the door waits on the caller's line, in each wait
// it can be in: the visit is written back from inside the wait, not once the
// wait has run its course.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <cctype>

#include "board/board.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::InodeOf;
using testsupport::PtyScreen;
using namespace std::chrono_literals;

constexpr const char* kNow = "@2024-06-15 10:00:00";
constexpr auto kWait = 30s;
// The subnegotiation that asks a client for its terminal type.
constexpr std::string_view kAskTerminalType = "\xff\xfa\x18\x01\xff\xf0";

// What the caller had been sent when the visit was written back, and at the end.
struct Seen {
  std::size_t atWriteBack = 0;
  std::size_t atEnd = 0;
  bool writtenBack = false;
  // From the signal to the door's exit.
  std::chrono::steady_clock::duration toExit{};
};

struct StopWait {
  const char* name;
  std::int32_t baud;
  int uploads;
  std::vector<std::string> settings;
  CallerEnd::Kind kind;
  std::string_view options;
  bool callerReads;
  // Takes the door into the wait; false when it never got there.
  std::function<bool(CallerEnd&, const std::string& dir, ino_t drop)> reach;
  // Fails when the stop waited for the wait's end.
  std::function<void(const CallerEnd&, const Seen&)> takenInside;
};

const std::vector<std::string> kKeyPrompt = {"Board Uploads", "1", "Y", "Y", "N"};
const std::vector<std::string> kNoPrompt = {"Board Uploads", "1", "Y", "N", "N"};

const StopWait kWaits[] = {
    // At 2400 bit/s the port's 1,000-byte ring takes 4 s to empty: a stop
    // taken only once it is empty leaves nothing to send after the write-back.
    {"the screen sent slower than it is made", 2400, 300, kKeyPrompt, CallerEnd::kSocket, {}, true,
     [](CallerEnd& caller, const std::string&, ino_t) { return caller.WaitForText("Last 24hrs", kWait); },
     [](const CallerEnd&, const Seen& seen) { EXPECT_GT(seen.atEnd - seen.atWriteBack, 500U); }},
    // A client that answers none of the offers: after 100 ms of quiet the
    // door would ask for the terminal type outright.
    {"the terminal-type wait", 115200, 1, kKeyPrompt, CallerEnd::kSocket, ",telnet", true,
     [](CallerEnd& caller, const std::string&, ino_t) { return caller.WaitForBytes(3, kWait); },
     [](const CallerEnd& caller, const Seen&) {
       EXPECT_EQ(caller.Received().find(kAskTerminalType), std::string::npos) << "the wait ran on";
     }},
    // The pty's output is suspended (as XOFF would) before the door starts,
    // so it takes none of the screen however large its buffer: all of it
    // waits in the door, which would give the caller 5.5 s and end with 0.
    {"the last drain to a caller who reads nothing", 115200, 150, kNoPrompt, CallerEnd::kPty, {}, false,
     [](CallerEnd&, const std::string& dir, ino_t drop) {
       for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
         if (InodeOf(dir + "/KVDOOR.1") != drop) return true;
         std::this_thread::sleep_for(5ms);
       }
       return false;
     },
     [](const CallerEnd& caller, const Seen& seen) {
       EXPECT_TRUE(seen.writtenBack);
       // The drain gives such a caller 5.5 s: half of it is far beyond any stop.
       EXPECT_LT(seen.toExit, 2750ms) << "the drain ran its course";
       EXPECT_EQ(caller.Received().size(), 0U) << "the line took output while suspended";
     }},
};

class StopWaitsTest : public ::testing::TestWithParam<StopWait> {};

TEST_P(StopWaitsTest, TheStopIsTakenInsideTheWait) {
  const StopWait& w = GetParam();
  testsupport::TempDir dir;
  board::Board board = testsupport::CallerBoard(dir.path());
  board.baudRate = w.baud;
  board.settingsLines = w.settings;
  for (int i = 1; i <= w.uploads; ++i)
    board.uploads.push_back({"C:\\UP\\FILE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  ASSERT_EQ(board::WriteBoard(board), "");
  const ino_t drop = InodeOf(dir / "KVDOOR.1");
  CallerEnd caller(w.kind);
  if (!w.callerReads) {
    ASSERT_EQ(::tcflow(caller.DoorEnd(), TCOOFF), 0);
  }
  auto door = testsupport::DoorForCaller(dir.path(), caller, kNow, {}, w.options);
  ASSERT_TRUE(w.reach(caller, dir.path(), drop));
  const bool before = InodeOf(dir / "KVDOOR.1") != drop;
  door->Signal(SIGTERM);
  const auto signalled = std::chrono::steady_clock::now();
  Seen seen;
  for (auto end = std::chrono::steady_clock::now() + kWait; door->Running() && std::chrono::steady_clock::now() < end;) {
    if (w.callerReads) caller.Pump(5ms);
    else std::this_thread::sleep_for(5ms);
    if (!seen.writtenBack && InodeOf(dir / "KVDOOR.1") != drop) {
      seen.writtenBack = true;
      seen.atWriteBack = caller.Received().size();
    }
  }
  EXPECT_EQ(door->WaitForExit(kWait), 128 + SIGTERM);
  seen.toExit = std::chrono::steady_clock::now() - signalled;
  caller.Pump(100ms);
  seen.atEnd = caller.Received().size();
  seen.writtenBack = seen.writtenBack || before;
  EXPECT_NE(InodeOf(dir / "KVDOOR.1"), drop) << "the visit was written back";
  EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE1.$$$"));
  w.takenInside(caller, seen);
}

INSTANTIATE_TEST_SUITE_P(Waits, StopWaitsTest, ::testing::ValuesIn(kWaits),
                         [](const auto& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

}  // namespace
