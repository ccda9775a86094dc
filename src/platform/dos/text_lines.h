#pragma once
// The lines of a text file a board writes for a door (DOOR32.SYS, DOOR.SYS,
// DORINFOn.DEF, CHAIN.TXT): boards end them with CR LF or LF alone, a few
// with a lone CR, and some leave the last line without its end.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace platform::dos {

// Splits a file into its lines a byte at a time; CR LF, LF and a lone CR
// each end a line, and a last line without its end counts too. The bytes of
// a line are kept as they are (code page 437 for every board that writes these).
class TextLineReader {
 public:
  void Feed(std::uint8_t byte);
  // The lines read, once the file has been fed whole.
  std::vector<std::string> Finish();

 private:
  enum class State : std::uint8_t { kInLine, kAfterCr };
  State state_ = State::kInLine;
  std::string line_;
  std::vector<std::string> lines_;
};

// The lines of a whole file.
std::vector<std::string> TextLines(std::span<const std::uint8_t> bytes);

}  // namespace platform::dos
