#include "platform/pc/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include <unistd.h>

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

// The time of day is anchored once to the wall clock, to the microsecond and
// in the host's zone, and then follows the monotonic clock: read at once it
// is the wall clock's local time of day within a few milliseconds, in zones
// whose offset is not a whole number of hours either way of UTC.
TEST(ClockTest, SystemClocksTimeOfDayIsTheWallClocksLocalTime) {
  constexpr std::int64_t kDay = 86'400'000'000;
  constexpr std::int64_t kSlack = 3'000;
  // The wall clock's local microseconds since midnight, as the C library has them.
  const auto wallOfDay = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    const time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    const std::int64_t second = ((tm.tm_hour * 60 + tm.tm_min) * 60 + tm.tm_sec) % 86'400;
    return second * 1'000'000 + ts.tv_nsec / 1000;
  };
  const char* oldTz = std::getenv("TZ");
  const std::string saved = oldTz ? oldTz : "";
  // POSIX rules, so the test needs no zone files: India (+5:30), Newfoundland (-3:30).
  for (const char* zone : {"IST-5:30", "NST3:30"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    tzset();
    // Away from a whole second, so that an anchor kept to the second is seen.
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_nsec < 50'000'000 || ts.tv_nsec > 950'000'000) ::usleep(100'000);
    platform::pc::SystemClock clock;
    const std::int64_t before = wallOfDay();
    const std::int64_t ofDay = clock.MicrosOfDay();
    const std::int64_t after = wallOfDay();
    // Across midnight the readings wrap: measure from `before` around the day.
    const std::int64_t fromBefore = ((ofDay - before) % kDay + kDay + kSlack) % kDay;
    const std::int64_t span = ((after - before) % kDay + kDay) % kDay;
    EXPECT_LE(fromBefore, span + 2 * kSlack) << "of day " << ofDay << ", wall from " << before << " to " << after;
  }
  if (oldTz) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
