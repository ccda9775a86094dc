#pragma once
// The DOS run-time's number grammar, shared by the kit's conversion of the
// node argument and the port texts and by the text files' integer read:
// blanks, one optional "+" or "-", then decimal digits or "$" and hexadecimal
// digits (either case), and nothing after. A second sign ("--1", "+-1",
// "$-1") is no number, as the DOS run-time has it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace platform::dos {

struct DosNumber {
  std::int64_t value;  // the sign applied; the magnitude is at most 0xFFFFFFFF
  bool hex;            // written with "$"
};

// Fed a byte at a time; a magnitude above 32 bits is no number either, so
// the callers' range checks never see a wrapped value.
class NumberReader {
 public:
  void Feed(char c);
  std::optional<DosNumber> Result() const;

 private:
  enum class State : std::uint8_t { kBlanks, kSign, kDollar, kDigits, kFailed };
  State state_ = State::kBlanks;
  bool negative_ = false;
  bool hex_ = false;
  std::uint64_t magnitude_ = 0;
};

std::optional<DosNumber> ParseDosNumber(std::string_view text);

}  // namespace platform::dos
