/*
 * Splits bytes into lines with a two-state machine, so a CR LF pair split across two Feed calls
 * still ends one line.
 */
#include "platform/dos/text_lines.h"

namespace platform::dos {
namespace {

constexpr std::uint8_t kCr = 0x0D;
constexpr std::uint8_t kLf = 0x0A;

}  // namespace

void TextLineReader::Feed(std::uint8_t byte) {
  switch (state_) {
    case State::kAfterCr:
      state_ = State::kInLine;
      // The CR already ended the line, so its LF is swallowed; CR CR LF after "a" gives "a" and
      // one empty line.
      if (byte == kLf) return;
      [[fallthrough]];
    case State::kInLine:
      if (byte == kCr || byte == kLf) {
        lines_.push_back(std::move(line_));
        line_.clear();
        if (byte == kCr) state_ = State::kAfterCr;
      } else {
        line_ += static_cast<char>(byte);
      }
      return;
  }
}

std::vector<std::string> TextLineReader::Finish() {
  // A file that ends in CR or LF gains no extra empty line.
  if (!line_.empty()) lines_.push_back(std::move(line_));
  line_.clear();
  state_ = State::kInLine;
  return std::move(lines_);
}

std::vector<std::string> TextLines(std::span<const std::uint8_t> bytes) {
  TextLineReader reader;
  for (std::uint8_t byte : bytes) reader.Feed(byte);
  return reader.Finish();
}

}  // namespace platform::dos
