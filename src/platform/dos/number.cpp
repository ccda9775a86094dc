/*
 * Reads a number one byte at a time through a state machine that only moves forward, and a failure
 * is final. ParseDosNumber feeds a whole text and then asks Result, which gives a value only once
 * a digit has been accepted.
 */
#include "platform/dos/number.h"

namespace platform::dos {
namespace {

constexpr std::uint64_t kLargestMagnitude = 0xFFFFFFFFu;

// The value of `c` as a decimal or hexadecimal digit, or -1.
int DigitValue(char c, bool hex) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void NumberReader::Feed(char c) {
  switch (state_) {
    case State::kBlanks:
      if (c == ' ') return;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        state_ = State::kSign;
        return;
      }
      // A byte that is neither blank nor sign is tried as "$" and then as a digit within the same
      // call, so a blank after the sign fails.
      [[fallthrough]];
    case State::kSign:
      if (c == '$') {
        hex_ = true;
        state_ = State::kDollar;
        return;
      }
      [[fallthrough]];
    case State::kDollar:
    case State::kDigits: {
      const int digit = DigitValue(c, hex_);
      if (digit < 0) {
        state_ = State::kFailed;
        return;
      }
      magnitude_ = magnitude_ * (hex_ ? 16 : 10) + static_cast<std::uint64_t>(digit);
      // Checked after each digit, so the 64-bit product never wraps: 4294967295 passes, 4294967296
      // fails.
      state_ = magnitude_ > kLargestMagnitude ? State::kFailed : State::kDigits;
      return;
    }
    case State::kFailed:
      return;
  }
}

std::optional<DosNumber> NumberReader::Result() const {
  if (state_ != State::kDigits) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(magnitude_);
  return DosNumber{negative_ ? -magnitude : magnitude, hex_};
}

std::optional<DosNumber> ParseDosNumber(std::string_view text) {
  NumberReader reader;
  for (char c : text) reader.Feed(c);
  return reader.Result();
}

}  // namespace platform::dos
