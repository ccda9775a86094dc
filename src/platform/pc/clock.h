#pragma once
// The one clock everything reads: local date and time for what people see
// (the report's dates, the run log's stamps), and for everything that measures
// a duration the monotonic clock, which the BIOS tick count follows too.
// Tests replace it.

#include <cstdint>

namespace platform::pc {

struct LocalTime {
  int year = 1980;  // four digits
  int month = 1;    // 1-12
  int day = 1;      // 1-31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int microsecond = 0;
};

// An instant of the wall clock in both forms: seconds since 1970-01-01 00:00
// UTC, and the local date and time of day it was, read together so that the
// two agree.
struct WallTime {
  std::int64_t unixSeconds = 0;
  LocalTime local;
};

// The PC timer ticks 1,573,040 times a day (about 18.2 a second), from 0 at midnight.
inline constexpr std::uint32_t kTicksPerDay = 1'573'040;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Local() = 0;
  // Now as an instant. A clock that knows no zone reads its local time as UTC.
  virtual WallTime Wall();
  // Microseconds since local midnight: what the BIOS tick count follows, read
  // far more often than the date. Differences of it are durations.
  virtual std::int64_t MicrosOfDay();
  virtual std::int64_t MonotonicMicros() = 0;
  // Lets `micros` pass: the system clock sleeps, a test clock just moves on.
  virtual void Sleep(std::int64_t micros) = 0;
};

// The host's clock (so faketime and TZ apply to it). The time of day the tick
// count follows is taken from the wall clock once, at the first read, and
// from then on advanced by the monotonic clock: a step of the wall clock or a
// change to or from summer time moves no duration, while midnight still comes
// round as a wrap of the count.
class SystemClock final : public Clock {
 public:
  LocalTime Local() override;
  WallTime Wall() override;
  std::int64_t MicrosOfDay() override;
  std::int64_t MonotonicMicros() override;
  void Sleep(std::int64_t micros) override;

 private:
  bool anchored_ = false;
  std::int64_t anchorOfDay_ = 0;        // local microseconds since midnight at the anchor
  std::int64_t anchorMonotonic_ = 0;    // the monotonic clock at the same moment
};

// A clock that stands still until told to move; local time and monotonic time
// advance together. Its zone is UTC unless given an offset: the instant is
// its local time less the offset.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(LocalTime start);
  LocalTime Local() override;
  WallTime Wall() override;
  // Seconds the local time is ahead of UTC (3600 for Central European winter time).
  void SetUtcOffset(std::int64_t seconds) { utcOffset_ = seconds; }
  std::int64_t MicrosOfDay() override;
  std::int64_t MonotonicMicros() override { return elapsed_; }
  void Sleep(std::int64_t micros) override { Advance(micros); }
  void Advance(std::int64_t micros) { elapsed_ += micros; }
  void Set(LocalTime t);

 private:
  std::int64_t startDays_ = 0;    // days since 1970-01-01 of the start date
  std::int64_t startMicros_ = 0;  // microseconds since midnight of the start
  std::int64_t elapsed_ = 0;
  std::int64_t utcOffset_ = 0;
};

namespace detail {
extern Clock* currentClock;  // nullptr: the system clock
// Constant-initialised, so that reaching it costs no call: every bus access reads the clock.
extern SystemClock systemClock;
inline Clock& SystemClockInstance() { return systemClock; }
}  // namespace detail

inline Clock& CurrentClock() {
  return detail::currentClock ? *detail::currentClock : detail::SystemClockInstance();
}
// Replaces the clock (nullptr puts the system clock back); returns the previous one.
Clock* SetClock(Clock* clock);

inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000LL;

// Tick count of the time of day in `t`, or of `microsOfDay` since midnight.
std::uint32_t TicksOfDay(const LocalTime& t);
std::uint32_t TicksOfDay(std::int64_t microsOfDay);
// Seconds since 1970-01-01 00:00 of `t` read as UTC (its microseconds dropped).
std::int64_t SecondsAsUtc(const LocalTime& t);
// The first moment of the day, in microseconds since midnight, at which the
// count reads `tick`.
std::int64_t MicrosOfTick(std::uint32_t tick);

}  // namespace platform::pc
