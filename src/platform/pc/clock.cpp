#include "platform/pc/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform::pc {
namespace {

std::int64_t DaysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}}
      .time_since_epoch()
      .count();
}

// Expects micros within one day, from 0 up to but not including kMicrosPerDay; callers carry whole
// days into `days` first.
LocalTime FromDaysAndMicros(std::int64_t days, std::int64_t micros) {
  using namespace std::chrono;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  LocalTime t;
  t.year = static_cast<int>(ymd.year());
  t.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  t.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  std::int64_t secs = micros / 1'000'000;
  t.microsecond = static_cast<int>(micros % 1'000'000);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  return t;
}

std::int64_t MicrosSinceMidnight(const LocalTime& t) {
  return ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1'000'000 +
         t.microsecond;
}

// The local date and time of the wall clock's `ts`, in the host's zone.
LocalTime LocalOf(const timespec& ts) {
  std::tm tm{};
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  LocalTime t;
  t.year = tm.tm_year + 1900;
  t.month = tm.tm_mon + 1;
  t.day = tm.tm_mday;
  t.hour = tm.tm_hour;
  t.minute = tm.tm_min;
  t.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;
  t.microsecond = static_cast<int>(ts.tv_nsec / 1000);
  return t;
}

}  // namespace

namespace detail {
Clock* currentClock = nullptr;
constinit SystemClock systemClock;
}  // namespace detail

std::int64_t Clock::MicrosOfDay() { return MicrosSinceMidnight(Local()); }

WallTime Clock::Wall() {
  const LocalTime t = Local();
  return {SecondsAsUtc(t), t};
}

std::int64_t SecondsAsUtc(const LocalTime& t) {
  constexpr std::int64_t kSecondsPerDay = 86'400;
  return DaysFromCivil(t.year, t.month, t.day) * kSecondsPerDay + MicrosSinceMidnight(t) / 1'000'000;
}

LocalTime SystemClock::Local() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalOf(ts);
}

WallTime SystemClock::Wall() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {static_cast<std::int64_t>(ts.tv_sec), LocalOf(ts)};
}

std::int64_t SystemClock::MicrosOfDay() {
  const std::int64_t now = MonotonicMicros();
  if (!anchored_) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    time_t secs = ts.tv_sec;
    localtime_r(&secs, &tm);
    constexpr std::int64_t kSecondsPerDay = 86'400;
    std::int64_t second = (static_cast<std::int64_t>(ts.tv_sec) + tm.tm_gmtoff) % kSecondsPerDay;
    if (second < 0) second += kSecondsPerDay;
    anchorOfDay_ = second * 1'000'000 + ts.tv_nsec / 1000;
    anchorMonotonic_ = now;
    anchored_ = true;
  }
  const std::int64_t micros = (anchorOfDay_ + (now - anchorMonotonic_)) % kMicrosPerDay;
  return micros < 0 ? micros + kMicrosPerDay : micros;
}

std::int64_t SystemClock::MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void SystemClock::Sleep(std::int64_t micros) {
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

ManualClock::ManualClock(LocalTime start) { Set(start); }

WallTime ManualClock::Wall() {
  const LocalTime t = Local();
  return {SecondsAsUtc(t) - utcOffset_, t};
}

void ManualClock::Set(LocalTime t) {
  startDays_ = DaysFromCivil(t.year, t.month, t.day);
  startMicros_ = MicrosSinceMidnight(t);
  // Monotonic time is this same count, so setting the clock also returns it to 0.
  elapsed_ = 0;
}

LocalTime ManualClock::Local() {
  std::int64_t total = startMicros_ + elapsed_;
  std::int64_t days = startDays_ + total / kMicrosPerDay;
  std::int64_t micros = total % kMicrosPerDay;
  // Time moved back past the start's midnight borrows a day: a total of -1 becomes 23:59:59.999999
  // on the previous date.
  if (micros < 0) {
    micros += kMicrosPerDay;
    days -= 1;
  }
  return FromDaysAndMicros(days, micros);
}

std::int64_t ManualClock::MicrosOfDay() {
  const std::int64_t total = startMicros_ + elapsed_;
  if (total >= 0 && total < kMicrosPerDay) return total;
  std::int64_t micros = total % kMicrosPerDay;
  return micros < 0 ? micros + kMicrosPerDay : micros;
}

Clock* SetClock(Clock* clock) {
  using detail::currentClock;
  // The result is never null, so handing it back to SetClock restores the earlier clock.
  Clock* previous = currentClock ? currentClock : &detail::SystemClockInstance();
  currentClock = (clock == &detail::SystemClockInstance()) ? nullptr : clock;
  return previous;
}

std::uint32_t TicksOfDay(const LocalTime& t) { return TicksOfDay(MicrosSinceMidnight(t)); }

std::uint32_t TicksOfDay(std::int64_t microsOfDay) {
  // The product stays near 1.4e17 for a time within the day, well inside 64 bits.
  auto ticks = static_cast<std::uint32_t>(microsOfDay * kTicksPerDay / kMicrosPerDay);
  return ticks < kTicksPerDay ? ticks : kTicksPerDay - 1;
}

std::int64_t MicrosOfTick(std::uint32_t tick) {
  // Rounds up because TicksOfDay rounds down. Tick 1 falls at 54925.49 microseconds, so this gives
  // 54926; at 54925 the count still reads 0.
  return (static_cast<std::int64_t>(tick) * kMicrosPerDay + kTicksPerDay - 1) / kTicksPerDay;
}

}  // namespace platform::pc
