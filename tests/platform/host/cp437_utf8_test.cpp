#include "platform/host/cp437_utf8.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using platform::host::Cp437ToUtf8;
using platform::host::Utf8ToCp437;

std::string ToUtf8(std::string_view cp437) {
  std::string out;
  for (char c : cp437) Cp437ToUtf8(static_cast<std::uint8_t>(c), out);
  return out;
}

std::string ToCp437(std::string_view utf8) {
  Utf8ToCp437 decoder;
  std::string out;
  for (char c : utf8) decoder.Feed(static_cast<std::uint8_t>(c), out);
  return out;
}

bool PassesAsControl(int c) {
  return c == 0x00 || c == 0x07 || c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D ||
         c == 0x1B;
}

TEST(Cp437Utf8Test, ControlsATerminalActsOnPassAndOtherBytesBecomeTheirGlyphs) {
  EXPECT_EQ(ToUtf8("\x1b[1;33mHi\r\n\x07\x08 \x08\t\x0c"), "\x1b[1;33mHi\r\n\x07\x08 \x08\t\x0c");
  EXPECT_EQ(ToUtf8(std::string_view("\x00", 1)), std::string_view("\x00", 1));
  EXPECT_EQ(ToUtf8("\x01\x0e\x0f\x1a\x7f"), "☺♫☼→⌂");  // SO/SI must not switch a VT's charset
  EXPECT_EQ(ToUtf8("\xc9\xcd\xbb \x9b\xe1\xff"), "╔═╗ ¢ß\u00A0");
  for (int c = 0; c < 256; ++c) {
    std::string out;
    Cp437ToUtf8(static_cast<std::uint8_t>(c), out);
    if (PassesAsControl(c)) continue;
    for (unsigned char b : out) EXPECT_FALSE(b < 0x20 || b == 0x7F) << "byte " << c;
  }
}

// Printable bytes and the passed controls come back as themselves; the other
// control codes go out as glyphs, and a typed glyph never becomes a control key.
TEST(Cp437Utf8Test, EveryByteSentComesBackWhenTypedExceptControlGlyphs) {
  for (int c = 0; c < 256; ++c) {
    std::string utf8;
    Cp437ToUtf8(static_cast<std::uint8_t>(c), utf8);
    std::string back = ToCp437(utf8);
    bool controlGlyph = (c < 0x20 || c == 0x7F) && !PassesAsControl(c);
    if (controlGlyph)
      EXPECT_EQ(back, "?") << "byte " << c;
    else
      EXPECT_EQ(back, std::string(1, static_cast<char>(c))) << "byte " << c;
  }
}

TEST(Cp437Utf8Test, TypedTextBecomesCodePage437) {
  struct Case {
    std::string_view utf8;
    std::string_view cp437;
  } cases[] = {
      {"plain ASCII\r\x7f\x1b[A", "plain ASCII\r\x7f\x1b[A"},
      {"Grüße, Çà",
       "Gr\x81\xe1"
       "e, \x80\x85"},
      {"β μ Ω", "\xe1 \xe6 \xea"},  // look-alikes of ß, µ, Ω
      {"€ 😀 中", "? ? ?"},          // well-formed, no glyph
      {"\xe2\x82", ""},             // cut short at the end: waits, shows nothing
      {"a\x80"
       "b\xbf"
       "c",
       "abc"},  // stray continuation bytes
      {"\xc3"
       "A",
       "A"},                         // lead byte cut short by ASCII
      {"\xe2\x82\x1b[A", "\x1b[A"},  // ... or by ESC: the key sequence survives
      {"\xc3\xe2\x82\xac", "?"},     // ... or by another lead byte, which starts afresh
      {"\xc0\xaf\xc1\x81", ""},      // overlong
      {"\xe0\x80\xaf", ""},          // overlong, three bytes
      {"\xed\xa0\x80", ""},          // surrogate
      {"\xf4\x90\x80\x80", ""},      // beyond U+10FFFF
      {"\xf8\x88\x80\x80\x80\xff"
       "x",
       "x"},  // never UTF-8
  };
  for (const auto& c : cases) EXPECT_EQ(ToCp437(c.utf8), c.cp437) << c.utf8;
}

}  // namespace
