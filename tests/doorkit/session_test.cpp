/*
 * Runs the door's start-up and shutdown inside the test process, on a board written to a temporary
 * directory, and checks the screen, the kit's state, the exit code and the files left behind.
 * Start() writes the board, hands over the arguments, resets the kit and calls DoorSessionStart,
 * turning a process exit into a return value. The SYSTEM variable, the clock, the process state
 * and Kit() are global, so the fixture sets up and undoes the first two, and tests that start more
 * than once call ProcessReset in between. Two tests without the fixture cover number parsing and
 * tick arithmetic.
 */
#include "doorkit/session.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/output.h"
#include "platform/pc/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/process.h"
#include "support/door_run.h"
#include "support/kit_screen.h"

namespace {

namespace console = platform::dos::console;
using testsupport::ReadFile;

const std::string kBanner = "Kelvarn DoorKit (Uart) v1.0 BETA by TALLOWE/QuiNTaRoS PC Productions 1994.";

std::string Padded(std::string_view s) { return std::string(s) + std::string(80 - s.size(), ' '); }

// Start-up on a board written into the screen's temporary directory, with the
// clock standing still until a test moves it.
class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(screen.dir.path());
    // The base of the sum in the shutdown test, which adds 300 seconds and lets 90 pass.
    board.timeAllowedSecs = 600;
    setenv("SYSTEM", screen.dir.path().c_str(), 1);
    platform::pc::SetClock(&clock);
  }
  // SetClock was given a pointer to a member, so it has to be withdrawn before the fixture is
  // destroyed. SYSTEM would otherwise stay set for later tests in the same process.
  void TearDown() override {
    platform::pc::SetClock(nullptr);
    unsetenv("SYSTEM");
  }

  // Runs start-up with `args`; the exit code when it ended the process.
  std::optional<int> Start(std::vector<std::string> args = {"1"}, bool writeBoard = true) {
    // A test that damages or removes a file passes false, since writing the board here would put
    // the file back.
    if (writeBoard) {
      EXPECT_EQ(board::WriteBoard(board), "");
    }
    // The pointers lead into `prog` and `args`, which therefore must outlive the calls below and
    // not be changed. Taking `args` by value gives this function its own writable strings.
    std::vector<char*> argv;
    std::string prog = "daytally";
    argv.push_back(prog.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The count takes in the program name but not the closing null pointer: {"1"} gives 2.
    platform::dos::ProcessInit(static_cast<int>(args.size()) + 1, argv.data());
    // Clears what an earlier start left in the global kit, so that start-up alone accounts for the
    // state a test reads.
    doorkit::KitReset();
    try {
      doorkit::DoorSessionStart();
    } catch (const platform::dos::ProcessExit& e) {
      return e.code;
    }
    return std::nullopt;
  }

  // Rows 1 and 2 hold the banner and a rule of 75 dashes, so message line i is expected on row 3 +
  // i. Whole rows are compared, so text left from before would fail the check.
  void ExpectErrorScreen(const std::vector<std::string>& message) {
    EXPECT_EQ(screen.Row(1), Padded(kBanner));
    EXPECT_EQ(screen.Row(2), Padded(std::string(75, '-')));
    for (std::size_t i = 0; i < message.size(); ++i) EXPECT_EQ(screen.Row(3 + static_cast<int>(i)), Padded(message[i]));
  }

  // Owns the temporary directory that the board and SYSTEM point to, so the files last as long as
  // the fixture.
  testsupport::KitScreen screen;
  platform::pc::ManualClock clock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};
  board::Board board;
};

// A missing argument gets the usage text; one that is not a number, or is 0, negative or 256, gets
// the node message. Either way the exit code is 0, so only the screen tells the cases apart.
TEST_F(SessionTest, BadArgumentsShowTheErrorScreenAndEndWithZero) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
    std::string after = "";  // the line for the Linux sysop under the kit's own
  } cases[] = {
      {{}, "Usage  : DOORNAME <Node Number>", "usage: daytally NODE (daytally --help tells more)"},
      {{"0"}, "\xFE Invalid Node Number!"},
      {{"256"}, "\xFE Invalid Node Number!"},
      {{"-1"}, "\xFE Invalid Node Number!"},
      {{"7x"}, "\xFE Invalid Node Number!"},
      {{""}, "\xFE Invalid Node Number!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    // Text already on the screen proves that the error screen clears it first.
    console::Write("leftover");
    EXPECT_EQ(Start(c.args), 0);
    ExpectErrorScreen({c.message});
    // Most cases leave `after` empty, which makes this a check that row 4 is blank.
    EXPECT_EQ(screen.Row(4), Padded(c.after));
    platform::dos::ProcessReset();
  }
}

TEST_F(SessionTest, MissingSystemShowsBothLines) {
  // An unset and an empty SYSTEM must be refused alike. The cast gives both list elements the type
  // const char*; a bare nullptr next to "" would not compile.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      setenv("SYSTEM", value, 1);
    } else {
      unsetenv("SYSTEM");
    }
    EXPECT_EQ(Start(), 0);
    ExpectErrorScreen({"\xFE You Must have enviroment SYSTEM set to point to your bbs path!",
                       "\xFE Example: SET SYSTEM=C:\\BBS\\"});
    platform::dos::ProcessReset();
  }
}

TEST_F(SessionTest, MissingRecordFilesAreNamedInCapitals) {
  // Only the message is in capitals; the files are found under the directory's real name.
  const std::string upper = doorkit::UpperCased(screen.dir.path());
  // A hexadecimal argument names node 10, which has no configuration.
  EXPECT_EQ(Start({"$0A"}), 0);
  ExpectErrorScreen({"\xFE File Not Found: " + upper + "\\\\CONFIG.10"});
  platform::dos::ProcessReset();

  // SYSTEM with its backslash already there gets no second one of its own.
  setenv("SYSTEM", (screen.dir.path() + "\\").c_str(), 1);
  EXPECT_EQ(board::WriteBoard(board), "");
  // Removed after the board is written, and the start below must not write it again. CONFIG.1
  // stays, so KVDOOR.1 is the file named.
  std::remove((screen.dir / "KVDOOR.1").c_str());
  EXPECT_EQ(Start({"1"}, false), 0);
  ExpectErrorScreen({"\xFE File Not Found: " + upper + "\\KVDOOR.1"});
}

TEST_F(SessionTest, ShortRecordIsRunTimeErrorOneHundred) {
  EXPECT_EQ(board::WriteBoard(board), "");
  // The full board is written first, so that the short CONFIG.1 is the one thing wrong. The
  // process then ends with 100 instead of the 0 that goes with the error screens.
  testsupport::WriteFileBytes(screen.dir / "CONFIG.1", std::string(9999, '\0'));
  EXPECT_EQ(Start({"1"}, false), 100);
}

TEST_F(SessionTest, LocalStartLoadsTheRecordsAndSetsTheWindowBelowTheBar) {
  board.graphicsMode = "ANS";
  console::GotoXY(7, 12);
  // The argument's leading space and plus sign are accepted, and node 1 is the result.
  ASSERT_EQ(Start({" +1"}), std::nullopt);
  doorkit::KitState& k = doorkit::Kit();
  EXPECT_EQ(k.NodeNumber, 1);
  // SYSTEM was set without a trailing backslash; start-up adds it.
  EXPECT_EQ(std::string_view(k.SystemDirectory), screen.dir.path() + "\\");
  EXPECT_EQ(k.Caller.UserName, "JOHN CALLER");
  EXPECT_EQ(k.NodeConfig.DataDirectory(), screen.dir.path());
  EXPECT_EQ(std::string_view(k.TerminalMode), "ANS");
  EXPECT_EQ(k.ScreenRows, 25);
  EXPECT_EQ(k.CursorCol, 7);
  EXPECT_EQ(k.CursorRow, 12);
  EXPECT_EQ(console::WindowTop(), 3);
  EXPECT_EQ(console::WindowBottom(), 25);
  // Same place on the screen, now in window coordinates.
  EXPECT_EQ(console::WhereX(), 7);
  // The window begins at row 3, so screen row 12 is window row 12 - 2 = 10, while the tracked
  // CursorRow stays at 12.
  EXPECT_EQ(console::WhereY(), 10);
  EXPECT_EQ(k.SessionStartTicks, platform::pc::TicksOfDay(clock.Local()));
}

TEST_F(SessionTest, WithoutTheBarTheWindowIsTheWholeScreenAndALineEndFollows) {
  board.statusBarOn = false;
  // The mode is matched with its case: "ANS" turns ANSI on, "ans" ends up as "ASC".
  board.graphicsMode = "ans";
  console::GotoXY(7, 12);
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(std::string_view(doorkit::Kit().TerminalMode), "ASC");
  EXPECT_EQ(console::WindowTop(), 1);
  EXPECT_EQ(console::WhereX(), 1);
  EXPECT_EQ(console::WhereY(), 12);
}

TEST_F(SessionTest, TallScreenGivesWindowToItsLastRow) {
  testsupport::KitScreen tall(50);
  // Replaces the fixture's board, so the files go into the taller screen's own directory, and
  // SYSTEM has to follow it there.
  board = testsupport::EmptyBoard(tall.dir.path());
  setenv("SYSTEM", tall.dir.path().c_str(), 1);
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(doorkit::Kit().ScreenRows, 50);
  EXPECT_EQ(console::WindowTop(), 3);
  EXPECT_EQ(console::WindowBottom(), 50);
}

TEST_F(SessionTest, PortThatDoesNotOpenPrintsOneLineAndEndsWithZero) {
  struct Case {
    std::uint8_t comPort;
    const char* line;
  } cases[] = {// The test's machine has no serial card at COM1.
               {1, "\xFE Failed to open port: 8906"},
               // No COM0 or COM9 in the driver's tables: no UART answers there.
               {0, "\xFE Failed to open port: 8906"},
               {9, "\xFE Failed to open port: 8906"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.comPort});
    // Local mode opens no port, so it has to be off for this failure to occur.
    board.localMode = false;
    board.comPort = c.comPort;
    // This message comes without the banner and is looked for on row 1, so the test clears the
    // screen before each start.
    console::ClrScr();
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(screen.Row(1), Padded(c.line));
    platform::dos::ProcessReset();
  }
}

TEST_F(SessionTest, CaptureFileIsCreatedOrAppendedAfterItsEndMark) {
  board.captureOn = true;
  ASSERT_EQ(Start(), std::nullopt);
  doorkit::SendRaw("one");
  // Closing the file gets the bytes to disk before the test reads them back.
  doorkit::Kit().CaptureFile.Close();
  EXPECT_EQ(ReadFile(screen.dir / "KVCAP1.CAP"), "one");

  // Both 1Ah bytes at the end must go: the new text is written over them, giving "oldnew" and not
  // text behind an end mark.
  testsupport::WriteFileBytes(screen.dir / "KVCAP1.CAP", "old\x1A\x1A");
  platform::dos::ProcessReset();
  ASSERT_EQ(Start(), std::nullopt);
  doorkit::SendRaw("new");
  doorkit::DoorSessionEnd();
  EXPECT_EQ(ReadFile(screen.dir / "KVCAP1.CAP"), "oldnew");
}

TEST_F(SessionTest, ShutdownWritesTheDropFileBackWithTheTimeLeft) {
  board.dropFileSize = 1500;
  board.flagS = true;
  ASSERT_EQ(Start(), std::nullopt);
  const std::string before = ReadFile(screen.dir / "KVDOOR.1");
  // Microseconds, so 90 seconds. With the 300 added in the session, 600 + 300 - 90 leaves the 810
  // expected below.
  clock.Advance(90'000'000);
  doorkit::Kit().Caller.TimeAllowedSecs += 300;
  doorkit::DoorSessionEnd();
  const std::string after = ReadFile(screen.dir / "KVDOOR.1");
  // Stops the test before the copy below, which would run past the record's bytes if the file were
  // longer. The 1500-byte drop file comes back cut to 1453.
  ASSERT_EQ(after.size(), 1453u);
  doorkit::DoorInfoRecord back;
  std::copy(after.begin(), after.end(), back.bytes.begin());
  EXPECT_EQ(back.TimeAllowedSecs(), 810);
  // Everything else comes back as the board wrote it.
  std::string expected = before.substr(0, 1453);
  // Only the four bytes of the time field are taken from the new file, so a change to any other
  // byte makes the comparison fail.
  expected.replace(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4, after.substr(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4));
  EXPECT_EQ(after, expected);
}

// Blanks may come before the number but not after it, and a sign goes before the "$": "-$10" is
// -16. The range is that of a signed 32-bit number, so -2147483648 passes while 2147483648 and
// $80000000 do not.
TEST(NumberConversionTest, AcceptsDecimalAndDollarHexOnly) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"7", 7}, {"  42", 42}, {"+5", 5}, {"-1", -1}, {"$0A", 10}, {"$ff", 255}, {"-$10", -16},
      {"2147483647", 2147483647}, {"-2147483648", INT32_MIN}, {"$7FFFFFFF", 2147483647},
      {"2147483648", std::nullopt}, {"$80000000", std::nullopt}, {"7x", std::nullopt},
      {"", std::nullopt}, {"   ", std::nullopt}, {"-", std::nullopt}, {"$", std::nullopt},
      {"12 ", std::nullopt}, {"0x10", std::nullopt}, {"1A", std::nullopt},
      // One sign at most, and none after the "$".
      {"--1", std::nullopt}, {"+-1", std::nullopt}, {"-+1", std::nullopt}, {"$-1", std::nullopt},
      {"$$1", std::nullopt}, {"- 1", std::nullopt}, {"99999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(doorkit::ParseNumber(c.text), c.value);
  }
  EXPECT_EQ(doorkit::ParseNumberOrZero("$3F8"), 0x3F8);
  // Text that is no number gives 0, so a caller cannot tell it from a real "0".
  EXPECT_EQ(doorkit::ParseNumberOrZero("COM1"), 0);
}

TEST(ElapsedSecondsTest, TruncatesTicksAndCountsOnAcrossMidnight) {
  platform::pc::ManualClock clock{platform::pc::LocalTime{2024, 6, 15, 10, 0, 0, 0}};
  platform::pc::SetClock(&clock);
  // At ten in the morning the count is far above 182, so the subtractions below do not wrap under
  // zero.
  const std::uint32_t now = doorkit::NowTicks();
  // At 18.2 ticks a second, 18 ticks are 0.99 seconds and give 0, 19 give 1 and 182 give 10.
  EXPECT_EQ(doorkit::ElapsedSeconds(now - 18), 0);
  EXPECT_EQ(doorkit::ElapsedSeconds(now - 19), 1);
  EXPECT_EQ(doorkit::ElapsedSeconds(now - 182), 10);
  // A start after now: the count passed midnight, and a day's ticks make up the difference.
  EXPECT_EQ(doorkit::ElapsedSeconds(now + platform::pc::kTicksPerDay - 182), 10);
  // The start lies 72800 ticks ahead of now. A day of 1573040 ticks less 72800 is 1500240, and
  // divided by 18.2 that is 82430 seconds and a fraction.
  EXPECT_EQ(doorkit::ElapsedSeconds(now + 72800), 82430);
  platform::pc::SetClock(nullptr);
}

}  // namespace
