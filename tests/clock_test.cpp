/*
 * Checks the conversion of a time of day to BIOS timer ticks, and that a manual clock carries an
 * advance through the calendar.
 */
#include "platform/pc/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockTest, TicksOfDayFollowTheTimer) {
  EXPECT_EQ(platform::TicksOfDay({2024, 1, 1, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(platform::TicksOfDay({2024, 1, 1, 12, 0, 0, 0}), platform::kTicksPerDay / 2);
  EXPECT_EQ(platform::TicksOfDay({2024, 1, 1, 0, 0, 1, 0}), 18u);  // 18.2 a second
  // Fractions are dropped, so the day's last microsecond still belongs to the last tick.
  EXPECT_EQ(platform::TicksOfDay({2024, 1, 1, 23, 59, 59, 999999}), platform::kTicksPerDay - 1);
}

TEST(ClockTest, ManualClockCrossesMidnightAndMonths) {
  platform::ManualClock clock({2024, 2, 29, 23, 59, 59, 500000});
  clock.Advance(1'000'000);
  platform::LocalTime t = clock.Local();
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.microsecond, 500000);
  // Counts the time advanced, not the date.
  EXPECT_EQ(clock.MonotonicMicros(), 1'000'000);
}

}  // namespace
