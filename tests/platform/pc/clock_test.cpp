#include "platform/pc/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(ClockTest, TicksOfDayFollowTheTimer) {
  EXPECT_EQ(platform::pc::TicksOfDay({2024, 1, 1, 0, 0, 0, 0}), 0u);
  EXPECT_EQ(platform::pc::TicksOfDay({2024, 1, 1, 12, 0, 0, 0}), platform::pc::kTicksPerDay / 2);
  EXPECT_EQ(platform::pc::TicksOfDay({2024, 1, 1, 0, 0, 1, 0}), 18u);  // 18.2 a second
  EXPECT_EQ(platform::pc::TicksOfDay({2024, 1, 1, 23, 59, 59, 999999}), platform::pc::kTicksPerDay - 1);
}

TEST(ClockTest, ManualClockCrossesMidnightAndMonths) {
  platform::pc::ManualClock clock({2024, 2, 29, 23, 59, 59, 500000});
  clock.Advance(1'000'000);
  platform::pc::LocalTime t = clock.Local();
  EXPECT_EQ(t.month, 3);
  EXPECT_EQ(t.day, 1);
  EXPECT_EQ(t.hour, 0);
  EXPECT_EQ(t.second, 0);
  EXPECT_EQ(t.microsecond, 500000);
  EXPECT_EQ(clock.MonotonicMicros(), 1'000'000);
}

TEST(ClockTest, ManualClocksInstantIsItsLocalTimeLessTheOffset) {
  platform::pc::ManualClock clock({2024, 6, 15, 12, 0, 0, 750000});
  EXPECT_EQ(clock.Wall().unixSeconds, 1718452800);  // read as UTC
  clock.SetUtcOffset(2 * 3600);
  clock.Advance(86'400'000'000LL);
  const platform::pc::WallTime w = clock.Wall();
  EXPECT_EQ(w.unixSeconds, 1718452800 + 86400 - 7200);
  EXPECT_EQ(w.local.day, 16);
  EXPECT_EQ(w.local.hour, 12);
}

// The instant and its local form come from one reading, in the host's zone.
TEST(ClockTest, SystemClocksInstantAgreesWithItsLocalTime) {
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  platform::pc::SystemClock clock;
  const platform::pc::WallTime w = clock.Wall();
  const std::time_t secs = static_cast<std::time_t>(w.unixSeconds);
  std::tm tm{};
  localtime_r(&secs, &tm);
  EXPECT_EQ(w.local.year, tm.tm_year + 1900);
  EXPECT_EQ(w.local.day, tm.tm_mday);
  EXPECT_EQ(w.local.hour, tm.tm_hour);
  EXPECT_EQ(w.local.minute, tm.tm_min);
  EXPECT_EQ(platform::pc::SecondsAsUtc(w.local) - w.unixSeconds, tm.tm_gmtoff);
  EXPECT_LE(std::abs(w.unixSeconds - static_cast<std::int64_t>(std::time(nullptr))), 1);
  if (oldTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
