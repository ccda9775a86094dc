#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// ASAN_OPTIONS for every program a test starts. In a sanitizer build the
// libfaketime preload comes ahead of the ASan run-time, which ASan must not
// refuse; leak checks would report the library's own.
inline constexpr const char* kSanitizerOptions = "verify_asan_link_order=0:detect_leaks=0";

// What a program's environment needs to run on a set clock: libfaketime
// preloaded, with `clock` as libfaketime reads it ("@YYYY-MM-DD HH:MM:SS" to start there,
// optionally followed by " xN" to run N times as fast; "%" to follow a file).
//
// The library is preloaded directly rather than through the faketime
// wrapper: the wrapper keeps a named semaphore and shared memory per process
// id in /dev/shm, leaves them behind when it is killed, and a later wrapper
// that gets the same process id then refuses to start.
std::vector<std::pair<std::string, std::string>> FakeTimeEnv(const std::string& clock);

// A clock a test moves under a running program: libfaketime reads the offset
// from the real time out of a file, anew at every clock read. Between moves
// the clock runs at the real rate.
class SteppedClock {
 public:
  enum Moves {
    kWallAndMonotonic,  // a move is time passing: every duration sees it
    kWallOnly,          // a move is the wall clock set: the monotonic clock stays real
  };
  // The clock starts at `startEpochSeconds` (seconds since 1970 UTC).
  SteppedClock(std::string path, Moves moves, std::int64_t startEpochSeconds);
  // The clock now reads `epochSeconds` and runs on from there.
  void SetTo(std::int64_t epochSeconds);
  // The clock jumps `seconds` (back when negative).
  void Step(std::int64_t seconds);
  // Variables for the program's environment (FAKETIME itself must stay unset:
  // it would win over the file).
  std::vector<std::pair<std::string, std::optional<std::string>>> Environment() const;

 private:
  void Write() const;

  std::string path_;
  Moves moves_;
  std::int64_t offsetMicros_ = 0;  // ahead of the real time
};

// Seconds since 1970 UTC of a UTC date and time.
std::int64_t EpochOf(int year, int month, int day, int hour, int minute, int second);

}  // namespace testsupport
