#pragma once
// Code page 437, the PC's character set, and UTF-8, the host's: the glyph of
// each PC byte, and the translation both ways for a caller whose terminal
// speaks UTF-8.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::host {

// The UTF-8 text of a code page 437 character as the PC shows it; control
// codes have their glyphs (01h is a smiling face), 00h shows blank.
std::string_view Cp437Glyph(std::uint8_t c);

// The code page 437 byte whose glyph is `codePoint`, for a character typed
// beyond ASCII: 80h-FFh, and a few look-alikes a UTF-8 keyboard gives for
// the same letter (Greek small beta for ß, micro sign for µ, ...). The glyphs
// of control codes (☺, ♥, ⌂ ...) give nothing: typing one must not act as
// the control key.
std::optional<std::uint8_t> Cp437ForCodePoint(char32_t codePoint);

// Appends byte `c`, sent by the door, as a UTF-8 terminal should show it.
// The controls a terminal must still act on stay as they are, so that ANSI
// sequences, line ends, backspace, bell, tab and the ANSI-BBS clear screen
// (FF) work: NUL, BEL, BS, TAB, LF, FF, CR and ESC. Every other byte becomes
// its glyph, so the remaining C0 bytes (SO and SI would switch a VT
// terminal's character set) can never act on the caller's terminal.
void Cp437ToUtf8(std::uint8_t c, std::string& out);

// What a caller types in UTF-8, a byte at a time, as code page 437 bytes.
// ASCII passes unchanged (control keys and ANSI key sequences included); a
// character with a code page 437 glyph becomes that byte; a well-formed
// character without one becomes '?', so the caller sees that a key arrived;
// a malformed sequence (a stray continuation byte, a lead byte cut short by
// another, an overlong form, a surrogate, beyond U+10FFFF, C0/C1/F5h-FFh)
// is dropped, and the byte that cut it short starts afresh.
class Utf8ToCp437 {
 public:
  void Feed(std::uint8_t byte, std::string& out);

 private:
  enum class State : std::uint8_t { kStart, kContinuation };
  void Begin(std::uint8_t byte, std::string& out);

  State state_ = State::kStart;
  char32_t codePoint_ = 0;
  char32_t minimum_ = 0;  // the least code point the sequence's length may encode
  int remaining_ = 0;     // continuation bytes still to come
};

}  // namespace platform::host
