/*
 * Checks tick timers against a hand-set clock: when they expire, how they cross midnight and how
 * requests are bounded, and also which option bits ClearOptions keeps. SetTick moves the clock and
 * confirms that the BIOS count reads the same tick.
 */
#include "serial/tick_timer.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/serial_rig.h"

namespace serial {
namespace {

using serial_test::AtTick;

class TickTimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is installed before TickTimerInit, so the timer code starts on test time.
    previous_ = platform::SetClock(&clock_);
    TickTimerInit();
  }
  void TearDown() override { platform::SetClock(previous_); }
  void SetTick(std::int64_t tick) {
    platform::LocalTime t = AtTick(tick);
    clock_.Set(t);
    ASSERT_EQ(ReadBiosTickCount(), tick);
  }

  platform::ManualClock clock_{AtTick(0)};
  platform::Clock* previous_ = nullptr;
};

TEST_F(TickTimerTest, ZeroTicksExpireOnTheNextTick) {
  SetTick(5000);
  TickTimer t;
  // The timer ends at tick 5000 and expires only once the count has passed its end.
  StartTimer(t, 0);
  EXPECT_FALSE(TimerExpired(t));
  SetTick(5001);
  EXPECT_TRUE(TimerExpired(t));
}

TEST_F(TickTimerTest, TimeoutRunsAcrossMidnight) {
  SetTick(1'573'000);
  TickTimer t;
  StartTimer(t, 100);
  EXPECT_EQ(t.EndTick, 1'573'100);
  struct Case {
    std::int64_t now;
    bool expired;
  };
  // A day has 1,573,040 ticks, so end tick 1,573,100 is tick 60 after midnight and expiry comes at
  // 61.
  for (const Case& c : {Case{1'573'039, false}, Case{0, false}, Case{50, false},
                        Case{60, false}, Case{61, true}}) {
    SetTick(c.now);
    EXPECT_EQ(TimerExpired(t), c.expired) << "at tick " << c.now;
  }
}

TEST_F(TickTimerTest, RequestsAreCutToOneDayAndNegativeOnesExpireAtOnce) {
  SetTick(1000);
  TickTimer day;
  StartTimer(day, 2'000'000);
  EXPECT_EQ(day.EndTick - day.StartTick, TicksPerDay);
  TickTimer negative;
  StartTimer(negative, -5);
  // 1000 - 5 is already past.
  EXPECT_EQ(negative.EndTick, 995);
  EXPECT_TRUE(TimerExpired(negative));
}

TEST_F(TickTimerTest, ClearOptionsNeverClearsTheSecondControllerFlag) {
  ComPort port;
  port.Options = 0x1077;
  ClearOptions(&port, 0xFFFF);
  EXPECT_EQ(port.Options, 0x1000);
  port.Options = 0x0077;
  ClearOptions(&port, 0x0030);
  EXPECT_EQ(port.Options, 0x0047);
}

}  // namespace
}  // namespace serial
