// The wall clock moved under a running door, as NTP, a sysop or summer time
// moves it: libfaketime sets the time of day the door reads while the
// monotonic clock runs on. A visit takes the time it really took, whatever
// the wall clock says meanwhile.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cctype>
#include <climits>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/fake_time.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::EpochOf;
using testsupport::PtyScreen;
using testsupport::ReadFile;
using testsupport::SteppedClock;
using namespace std::chrono_literals;

using testsupport::kWait;
constexpr int kAllowed = 7200;

struct ClockCase {
  const char* name;
  const char* zone;
  std::int64_t start;  // the wall clock when the door starts
  int step;            // seconds the wall clock jumps once the door waits for its key
  std::chrono::milliseconds watch;  // how long the caller then keeps the door waiting
};

void PrintTo(const ClockCase& c, std::ostream* os) { *os << c.name; }

// In Europe/Berlin summer time ends at 01:00 UTC on 27 October 2024 (03:00
// CEST becomes 02:00 CET) and starts at 01:00 UTC on 31 March 2024 (02:00 CET
// becomes 03:00 CEST); those cases start three seconds before and let the
// change come on its own.
const ClockCase kCases[] = {
    {"stepped back 10 s", "UTC", EpochOf(2024, 6, 15, 10, 0, 0), -10, 2s},
    {"stepped back an hour", "UTC", EpochOf(2024, 6, 15, 10, 0, 0), -3600, 2s},
    {"stepped forward two hours", "UTC", EpochOf(2024, 6, 15, 10, 0, 0), 7200, 2s},
    {"summer time ends", "Europe/Berlin", EpochOf(2024, 10, 27, 0, 59, 57), 0, 5s},
    {"summer time starts", "Europe/Berlin", EpochOf(2024, 3, 31, 0, 59, 57), 0, 5s},
    {"local midnight", "Europe/Berlin", EpochOf(2024, 6, 15, 21, 59, 57), 0, 5s},
    {"stepped back across local midnight", "UTC", EpochOf(2024, 6, 16, 0, 0, 2), -10, 2s},
};

// The number after `key` in the last line of `log` that has it; INT_MIN when none does.
int LastNumberAfter(const std::string& log, const std::string& key) {
  const std::size_t at = log.rfind(key);
  if (at == std::string::npos) return INT_MIN;
  try {
    return std::stoi(log.substr(at + key.size()));
  } catch (const std::exception&) {
    return INT_MIN;
  }
}

class ClockStepTest : public ::testing::TestWithParam<ClockCase> {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.settingsLines = {"Board Uploads", "1", "Y", "Y", "N"};  // the screen ends at the key prompt
    board.timeAllowedSecs = kAllowed;
    board.logDirectory = dir / "LOGS";
    ASSERT_EQ(mkdir(board.logDirectory.c_str(), 0777), 0);
    ASSERT_EQ(board::WriteBoard(board), "");
  }

  testsupport::TempDir dir;
  board::Board board;
};

TEST_P(ClockStepTest, TheVisitEndsOnItsKeyWithTheTimeItTook) {
  const ClockCase& c = GetParam();
  SteppedClock clock(dir / "clock", SteppedClock::kWallOnly, c.start);
  testsupport::PtyEnv env = clock.Environment();
  env.emplace_back("TZ", c.zone);
  env.emplace_back("TERM", "xterm");
  env.emplace_back("DOOR_LOG", dir / "run.log");
  const auto started = std::chrono::steady_clock::now();
  PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, env));
  ASSERT_TRUE(door.WaitForText("Smack", kWait)) << testing::PrintToString(door.Screen().Text());
  if (c.step != 0) clock.Step(c.step);
  for (auto end = std::chrono::steady_clock::now() + c.watch; std::chrono::steady_clock::now() < end;) door.Pump(50ms);
  ASSERT_TRUE(door.Running()) << "the door ended before its key:\n" << ReadFile(dir / "run.log");
  // The bar still shows the minutes really left: a hair under two hours.
  EXPECT_EQ(door.RowText(1).substr(42, 10), "Left: 119 ") << door.RowText(1);
  door.SendKeys("\r");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  const int left = testsupport::DropFileBack(dir / "KVDOOR.1").TimeAllowedSecs();
  EXPECT_LE(left, kAllowed - c.watch.count() / 1000);
  EXPECT_GE(left, kAllowed - took.count() - 1);
  const std::string log = ReadFile(dir / "run.log");
  EXPECT_NE(log.find("end=\"done\""), std::string::npos) << log;
  EXPECT_EQ(LastNumberAfter(log, " left="), left) << log;
}

INSTANTIATE_TEST_SUITE_P(WallClock, ClockStepTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ClockCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// The wall clock stepped back while the door sends the rest of its screen
// at 2400 bit/s and then waits for it to drain: the caller still gets every byte.
TEST(ClockStepDrainTest, AStepDuringTheLastDrainLeavesTheScreenWhole) {
  testsupport::TempDir dir;
  board::Board board = testsupport::CallerBoard(dir.path());
  board.baudRate = 2400;
  board.settingsLines = {"Board Uploads", "1", "Y", "N", "N"};  // no key prompt: the door ends after the screen
  for (int i = 1; i <= 4; ++i)
    board.uploads.push_back({"C:\\UP\\FILE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  ASSERT_EQ(board::WriteBoard(board), "");
  SteppedClock clock(dir / "clock", SteppedClock::kWallOnly, EpochOf(2024, 6, 15, 10, 0, 0));
  testsupport::PtyEnv env = clock.Environment();
  env.emplace_back("DOOR_LOG", dir / "run.log");
  CallerEnd caller(CallerEnd::kSocket);
  env.push_back(caller.Setting());
  PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, env));
  caller.DoorStarted();
  ASSERT_TRUE(caller.WaitForBytes(200, kWait));
  clock.Step(-10);
  for (auto end = std::chrono::steady_clock::now() + kWait; door.Running() && std::chrono::steady_clock::now() < end;)
    caller.Pump(10ms);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  caller.Pump(100ms);
  const std::string capture = ReadFile(dir / "KVCAP1.CAP");
  ASSERT_GT(capture.size(), 800u);
  EXPECT_EQ(caller.Received(), capture) << caller.Received().size() << " of " << capture.size() << " bytes";
  const std::string log = ReadFile(dir / "run.log");
  EXPECT_NE(log.find("end=\"done\""), std::string::npos) << log;
  EXPECT_GE(LastNumberAfter(log, " left="), 3590) << log;
}

}  // namespace
