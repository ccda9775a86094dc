/*
 * Builds the environment that puts a program on a libfaketime clock, either set once at launch or
 * steered through a file. SteppedClock keeps a single offset from the real time: SetTo replaces
 * it, Step adds to it, and both publish it through Write.
 */
#include "support/fake_time.h"

#include <stdio.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>

namespace testsupport {

std::vector<std::pair<std::string, std::string>> FakeTimeEnv(const std::string& clock) {
  return {{"LD_PRELOAD", FAKETIME_LIBRARY}, {"FAKETIME", clock}, {"ASAN_OPTIONS", kSanitizerOptions}};
}

SteppedClock::SteppedClock(std::string path, Moves moves, std::int64_t startEpochSeconds)
    : path_(std::move(path)), moves_(moves) {
  // Writes the file at once, so it exists before a program is started with Environment().
  SetTo(startEpochSeconds);
}

void SteppedClock::SetTo(std::int64_t epochSeconds) {
  const auto real = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
  // If the real time is 1000 s and the clock should read 1600 s, the offset is 600,000,000
  // microseconds and the file says "+600.000000".
  offsetMicros_ = epochSeconds * 1'000'000 - real;
  Write();
}

void SteppedClock::Step(std::int64_t seconds) {
  offsetMicros_ += seconds * 1'000'000;
  Write();
}

// Written aside and renamed into place: the library never reads half a file.
void SteppedClock::Write() const {
  const std::string aside = path_ + ".new";
  {
    std::ofstream out(aside, std::ios::trunc);
    char text[32];
    std::snprintf(text, sizeof text, "%+.6f\n", static_cast<double>(offsetMicros_) / 1e6);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + aside);
  }
  if (::rename(aside.c_str(), path_.c_str()) != 0) throw std::runtime_error("cannot rename " + aside);
}

std::vector<std::pair<std::string, std::optional<std::string>>> SteppedClock::Environment() const {
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {
      {"LD_PRELOAD", FAKETIME_LIBRARY},
      {"FAKETIME", std::nullopt},
      {"FAKETIME_TIMESTAMP_FILE", path_},
      {"FAKETIME_NO_CACHE", "1"},
      {"ASAN_OPTIONS", kSanitizerOptions}};
  if (moves_ == kWallOnly) env.emplace_back("FAKETIME_DONT_FAKE_MONOTONIC", "1");
  return env;
}

std::int64_t EpochOf(int year, int month, int day, int hour, int minute, int second) {
  using namespace std::chrono;
  const sys_days date = std::chrono::year{year} / month / day;
  // 1970-01-02 01:01:01 gives 86400 for the day plus 61 * 60 + 1, which is 90061.
  return duration_cast<seconds>(date.time_since_epoch()).count() + (hour * 60 + minute) * 60 + second;
}

}  // namespace testsupport
