#include "platform/pc/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

std::int64_t DaysFromCivil(int y, int m, int d) {
  using namespace std::chrono;
  return sys_days{year{y} / month{static_cast<unsigned>(m)} / day{static_cast<unsigned>(d)}}
      .time_since_epoch()
      .count();
}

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

SystemClock& TheSystemClock() {
  static SystemClock clock;
  return clock;
}

Clock* current = nullptr;

}  // namespace

LocalTime SystemClock::Local() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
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

std::int64_t SystemClock::MonotonicMicros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

void SystemClock::Sleep(std::int64_t micros) {
  if (micros > 0) std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

ManualClock::ManualClock(LocalTime start) { Set(start); }

void ManualClock::Set(LocalTime t) {
  startDays_ = DaysFromCivil(t.year, t.month, t.day);
  startMicros_ = ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1'000'000 +
                 t.microsecond;
  elapsed_ = 0;
}

LocalTime ManualClock::Local() {
  std::int64_t total = startMicros_ + elapsed_;
  std::int64_t days = startDays_ + total / kMicrosPerDay;
  std::int64_t micros = total % kMicrosPerDay;
  if (micros < 0) {
    micros += kMicrosPerDay;
    days -= 1;
  }
  return FromDaysAndMicros(days, micros);
}

Clock& CurrentClock() { return current ? *current : TheSystemClock(); }

Clock* SetClock(Clock* clock) {
  Clock* previous = current ? current : &TheSystemClock();
  current = (clock == &TheSystemClock()) ? nullptr : clock;
  return previous;
}

std::uint32_t TicksOfDay(const LocalTime& t) {
  std::int64_t micros =
      ((static_cast<std::int64_t>(t.hour) * 60 + t.minute) * 60 + t.second) * 1'000'000 +
      t.microsecond;
  auto ticks = static_cast<std::uint32_t>(micros * kTicksPerDay / kMicrosPerDay);
  return ticks < kTicksPerDay ? ticks : kTicksPerDay - 1;
}

}  // namespace platform
