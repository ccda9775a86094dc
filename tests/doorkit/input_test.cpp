#include "doorkit/input.h"

#include <limits>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "doorkit/output.h"
#include "doorkit/session.h"
#include "platform/dos/console.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "platform/host/host_wait.h"
#include "platform/pc/clock.h"
#include "support/kit_screen.h"

namespace {

using testsupport::KitScreen;
using testsupport::ReadFile;
namespace console = platform::dos::console;

// PC scan codes of the sysop's keys.
constexpr std::uint8_t kF1 = 0x3B, kF10 = 0x44, kPgUp = 0x49, kPgDn = 0x51, kUp = 0x48, kShiftF1 = 0x54,
                       kCtrlF10 = 0x67, kAltA = 0x1E, kAltS = 0x1F, kAltC = 0x2E, kAltF = 0x21, kAltQ = 0x10,
                       kAltH = 0x23, kAltX = 0x2D;

void Type(std::vector<std::uint8_t> keys) {
  platform::host::keyboard::InjectKeys(keys.data(), static_cast<int>(keys.size()));
}
void Press(std::uint8_t scan) { Type({0, scan}); }

// Polls as a key wait does until the door ends; the exit code.
int PollUntilEnd(int maxPolls = 100000) {
  return testsupport::ExitCodeOf([&] {
    for (int i = 0; i < maxPolls; ++i) doorkit::InKey();
  });
}

TEST(InKeyTest, PlainKeysCountAsActivityAndSysopKeysDoNot) {
  KitScreen s;
  auto& k = doorkit::Kit();
  const std::uint32_t start = k.LastKeyTicks;
  EXPECT_EQ(doorkit::InKey(), 0);  // nothing typed: an idle wait lets time pass
  EXPECT_EQ(k.LastKeyTicks, start);
  Press(kUp);
  EXPECT_EQ(doorkit::InKey(), 0);
  EXPECT_EQ(doorkit::Input().KeyUp, 1);
  EXPECT_EQ(k.LastKeyTicks, start);
  EXPECT_EQ(doorkit::InKey(), 0);
  EXPECT_EQ(doorkit::Input().KeyUp, 0);  // cleared by the next call
  Type({'a'});
  EXPECT_EQ(doorkit::InKey(), 'a');
  EXPECT_EQ(doorkit::Input().LastKeyLocal, 1);
  EXPECT_NE(k.LastKeyTicks, start);
  Type({27});
  EXPECT_EQ(doorkit::InKey(), 27);  // Esc outside a chat is a key like any other
}

TEST(InKeyTest, InactivityEndsTheDoorAfterFiveMinutes) {
  KitScreen s;
  EXPECT_EQ(PollUntilEnd(), 0);
  const doorkit::DoorInfoRecord d = s.DropFileBack();
  EXPECT_EQ(d.TimeAllowedSecs(), 3600 - 300);
  EXPECT_FALSE(d.CarrierLost());
}

TEST(InKeyTest, TimeLimitWarnsOnceAtTwoMinutesThenEnds) {
  KitScreen s;
  doorkit::Kit().Caller.TimeAllowedSecs = 130;
  EXPECT_EQ(PollUntilEnd(), 0);
  const std::string sent = ReadFile(s.dir / "SENT.CAP");
  const std::string warning = "\r\nWarning only 2 minutes left!!!\r\n\n";
  EXPECT_EQ(sent.find(warning), 0u) << sent;
  EXPECT_EQ(sent.find(warning, 1), std::string::npos);
  EXPECT_LE(s.DropFileBack().TimeAllowedSecs(), 0);
}

TEST(InKeyTest, MoreTimeRearmsTheWarningAndLessTimeCanEndAtOnce) {
  KitScreen s;
  auto& k = doorkit::Kit();
  k.Caller.TimeAllowedSecs = 120;
  doorkit::InKey();
  EXPECT_EQ(k.WarningGiven, 1);
  Press(kPgUp);
  doorkit::InKey();
  EXPECT_EQ(k.Caller.TimeAllowedSecs, 420);
  EXPECT_EQ(k.WarningGiven, 0);
  Press(kPgDn);
  Press(kPgDn);
  doorkit::InKey();
  EXPECT_EQ(k.WarningGiven, 1);  // 120 left again: warned again
  EXPECT_EQ(testsupport::ExitCodeOf([] { doorkit::InKey(); }), 0);  // the second PgDn leaves nothing
  EXPECT_LE(s.DropFileBack().TimeAllowedSecs(), -180);
}

// The waits end on the second a limit falls due, not at the next refresh of
// the status bar: on a clock that moves only when the door waits, the warning
// and the end come within a tick of their moment, the first tick count at
// which the ticks since the start make the seconds (18.2 a second).
TEST(InKeyTest, EachLimitFallsDueWithinATickOfItsMoment) {
  const std::string warning = "Warning only 2 minutes left!!!";
  struct Case {
    const char* what;
    std::int32_t allowed;
    std::int32_t endsAfter;                // seconds
    std::optional<std::int32_t> warnsAfter;
  };
  const Case cases[] = {
      {"the time limit", 130, 130, 10},
      {"inactivity", 3600, 300, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KitScreen s;
    auto& k = doorkit::Kit();
    k.Caller.TimeAllowedSecs = c.allowed;
    const std::uint32_t start = k.SessionStartTicks;
    // Microseconds of the clock from the start to the tick of `seconds`.
    const auto moment = [start](std::int32_t seconds) {
      const auto ticks = static_cast<std::uint32_t>((std::int64_t{seconds} * 182 + 9) / 10);
      return platform::pc::MicrosOfTick(start + ticks) - platform::pc::MicrosOfTick(start);
    };
    const std::int64_t clockAtStart = s.clock.MonotonicMicros() - (s.clock.MicrosOfDay() - platform::pc::MicrosOfTick(start));
    std::optional<std::int64_t> warned;
    const int code = testsupport::ExitCodeOf([&] {
      for (int i = 0; i < 100000; ++i) {
        // A call decides before it waits: what it sent, it sent at its start.
        const std::int64_t calledAt = s.clock.MonotonicMicros() - clockAtStart;
        doorkit::InKey();
        if (!warned && s.Sent().find(warning) != std::string::npos) warned = calledAt;
      }
    });
    EXPECT_EQ(code, 0);
    const std::int64_t ended = s.clock.MonotonicMicros() - clockAtStart;
    EXPECT_GE(ended, moment(c.endsAfter));
    EXPECT_LT(ended, moment(c.endsAfter) + platform::host::kTickMicros);
    EXPECT_EQ(warned.has_value(), c.warnsAfter.has_value());
    if (warned && c.warnsAfter) {
      EXPECT_GE(*warned, moment(*c.warnsAfter));
      EXPECT_LT(*warned, moment(*c.warnsAfter) + platform::host::kTickMicros);
    }
  }
}

// Five minutes more or less at the ends of the record's range stay at the
// end rather than wrapping round to the other one.
TEST(InKeyTest, MoreOrLessTimeHoldsAtTheEndsOfTheRecordsRange) {
  using Limits = std::numeric_limits<std::int32_t>;
  KitScreen s;
  auto& k = doorkit::Kit();
  k.Caller.TimeAllowedSecs = Limits::max() - 100;
  Press(kPgUp);
  EXPECT_EQ(doorkit::InKey(), 0);  // the visit goes on
  EXPECT_EQ(k.Caller.TimeAllowedSecs, Limits::max());
  k.Caller.TimeAllowedSecs = Limits::min() + 100;
  Press(kPgDn);
  EXPECT_EQ(testsupport::ExitCodeOf([] { doorkit::InKey(); }), 0);  // and this one ends
  EXPECT_EQ(s.DropFileBack().TimeAllowedSecs(), Limits::min());
}

TEST(InKeyTest, SwitchesToggleAsFlagsAndTheTerminalMode) {
  KitScreen s;
  auto& k = doorkit::Kit();
  k.DropImage[doorkit::DoorInfoRecord::kFlagS] = 2;  // any non-zero value is on
  k.Caller.FlagS = true;
  for (std::uint8_t key : {kAltS, kAltC, kAltF, kAltA}) {
    Press(key);
    EXPECT_EQ(doorkit::InKey(), 0);
  }
  EXPECT_EQ(k.TerminalMode, "ASC");
  Press(kAltA);
  doorkit::InKey();
  EXPECT_EQ(k.TerminalMode, "ANS");
  doorkit::DoorSessionEnd();
  const doorkit::DoorInfoRecord d = s.DropFileBack();
  EXPECT_EQ(d.bytes[doorkit::DoorInfoRecord::kFlagS], 0);
  EXPECT_EQ(d.bytes[doorkit::DoorInfoRecord::kFlagC], 1);
  EXPECT_EQ(d.bytes[doorkit::DoorInfoRecord::kFlagF], 1);
  EXPECT_EQ(d.GraphicsMode(), "");  // the drop file's own mode is left alone
}

TEST(InKeyTest, CaptureTogglesAndAppendsToTheNodesFile) {
  KitScreen s;
  auto& k = doorkit::Kit();
  Press(kAltQ);  // the fixture's capture goes off
  doorkit::InKey();
  EXPECT_FALSE(k.Caller.CaptureOn);
  testsupport::WriteFileBytes(s.dir / "KVCAP1.CAP", "old\x1A\x1A");
  Press(kAltQ);
  doorkit::InKey();
  ASSERT_TRUE(k.Caller.CaptureOn);
  doorkit::WriteColoured("one");
  Press(kAltQ);
  doorkit::InKey();
  doorkit::WriteColoured("-not-captured-");
  Press(kAltQ);
  doorkit::InKey();
  doorkit::WriteColoured("two");
  Press(kAltQ);
  doorkit::InKey();
  EXPECT_EQ(ReadFile(s.dir / "KVCAP1.CAP"), "oldonetwo");
}

TEST(InKeyTest, MacroKeysSendTheirTextThroughTheColourCodes) {
  KitScreen s;
  auto& k = doorkit::Kit();
  k.NodeConfig.SetSysopMacro(1, "@X0EHello");
  k.NodeConfig.SetSysopMacro(20, "Bye");
  Press(kShiftF1);
  EXPECT_EQ(doorkit::InKey(), 0);
  EXPECT_EQ(k.SysopKeyUsed, 1);
  Press(kCtrlF10);
  doorkit::InKey();
  EXPECT_EQ(s.Sent(), "\x1B[0m\x1B[1;33mHelloBye");
  EXPECT_EQ(s.Row(1).substr(0, 8), "HelloBye");
  EXPECT_EQ(s.Attr(1, 1), 0x0E);
}

TEST(InKeyTest, AltHAndAltXEndTheDoor) {
  for (std::uint8_t key : {kAltH, kAltX}) {
    KitScreen s;
    Press(key);
    EXPECT_EQ(testsupport::ExitCodeOf([] { doorkit::InKey(); }), 0);
    EXPECT_EQ(s.DropFileBack().TimeAllowedSecs(), 3600);
  }
}

TEST(InKeyTest, StatusBarSwitchKeepsTheCursorOnItsScreenPlace) {
  for (int rows : {25, 50}) {
    KitScreen s(rows);
    s.SetStatusBar(true);
    console::GotoXY(10, 5);  // screen row 7
    Press(kF10);
    doorkit::InKey();
    EXPECT_FALSE(doorkit::StatusBarOn());
    EXPECT_EQ(console::WindowTop(), 1);
    EXPECT_EQ(console::WindowBottom(), 25);  // a bar-less window has 25 rows on any screen
    EXPECT_EQ(console::WhereY(), 7);
    Press(kF10);
    doorkit::InKey();
    EXPECT_TRUE(doorkit::StatusBarOn());
    EXPECT_EQ(console::WindowTop(), 3);
    EXPECT_EQ(console::WindowBottom(), rows);
    EXPECT_EQ(console::WhereX(), 10);
    EXPECT_EQ(console::WhereY(), 5);
  }
}

TEST(InKeyTest, TimeKeepsCountingForACallerOnLineAtMidnight) {
  KitScreen s;
  s.clock.Set({2024, 6, 15, 23, 58, 0, 0});
  auto& k = doorkit::Kit();
  k.SessionStartTicks = k.LastKeyTicks = k.LastStatusTicks = doorkit::NowTicks();
  k.Caller.TimeAllowedSecs = 600;
  s.clock.Advance(200'000'000);  // 00:01:20 the next day
  Type({'k'});
  doorkit::InKey();
  EXPECT_GE(doorkit::TimeLeft(), 399);
  EXPECT_LE(doorkit::TimeLeft(), 400);
}

// A wait whose moment lies past midnight sleeps until it, as any other: the
// door does not spin through the last second of the day.
TEST(InKeyTest, AWaitAcrossMidnightSleepsToItsMoment) {
  KitScreen s;
  s.clock.Set({2024, 6, 15, 23, 59, 59, 500'000});
  auto& k = doorkit::Kit();
  k.SessionStartTicks = k.LastStatusTicks = doorkit::NowTicks();
  k.LastKeyTicks = k.LastStatusTicks - 40;  // no key for two seconds: nothing more is on its way
  const std::int64_t start = s.clock.MonotonicMicros();
  // Each call waits up to the status bar's next refresh, a second on.
  for (int i = 0; i < 5; ++i) doorkit::InKey();
  EXPECT_GE(s.clock.MonotonicMicros() - start, 4'000'000);
}

// With no key coming, the door wakes once a second to refresh the status
// bar's time, and no more often.
TEST(InKeyTest, AnIdleDoorWakesOnceASecond) {
  KitScreen s;
  auto& k = doorkit::Kit();
  k.LastKeyTicks = k.LastStatusTicks - 40;  // no key for two seconds
  const std::int64_t start = s.clock.MonotonicMicros();
  int calls = 0;
  while (s.clock.MonotonicMicros() - start < 10'000'000 && calls < 1000) {
    doorkit::InKey();
    ++calls;
  }
  EXPECT_GE(calls, 9);
  EXPECT_LE(calls, 11);
}

// A drop file's time at the bottom of its range stays there as time passes,
// rather than wrapping round to a caller who never runs out.
TEST(InKeyTest, TimeLeftHoldsAtTheBottomOfTheRecordsRange) {
  KitScreen s;
  auto& k = doorkit::Kit();
  k.SessionStartTicks = doorkit::NowTicks();
  k.Caller.TimeAllowedSecs = std::numeric_limits<std::int32_t>::min();
  s.clock.Advance(2'000'000);
  EXPECT_EQ(doorkit::TimeLeft(), std::numeric_limits<std::int32_t>::min());
}

}  // namespace
