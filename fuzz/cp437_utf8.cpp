// The code page 437 and UTF-8 translation both ways on any bytes: what the
// door sends is always well-formed UTF-8, and each printable byte comes back
// as itself through the caller's direction; what a caller types gives at most
// one byte for each of its characters, exactly one for each well-formed
// character, and a control byte only where the caller typed that byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/host/cp437_utf8.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;

// The UTF-8 characters in `s`, or -1 when it is not well-formed.
long CountUtf8(const std::string& s) {
  long chars = 0;
  for (std::size_t i = 0; i < s.size(); ++chars) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    int more;
    char32_t cp, least;
    if (b < 0x80) { more = 0; cp = b; least = 0; }
    else if (b >= 0xC2 && b <= 0xDF) { more = 1; cp = b & 0x1F; least = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { more = 2; cp = b & 0x0F; least = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { more = 3; cp = b & 0x07; least = 0x10000; }
    else return -1;
    if (i + static_cast<std::size_t>(more) >= s.size()) return -1;
    for (int k = 1; k <= more; ++k) {
      const auto c = static_cast<std::uint8_t>(s[i + static_cast<std::size_t>(k)]);
      if ((c & 0xC0) != 0x80) return -1;
      cp = cp << 6 | (c & 0x3F);
    }
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
    i += static_cast<std::size_t>(more) + 1;
  }
  return chars;
}

bool Printable(std::uint8_t c) { return (c >= 0x20 && c < 0x7F) || c >= 0x80; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  for (std::uint8_t c : input) {
    std::string glyph;
    platform::host::Cp437ToUtf8(c, glyph);
    if (CountUtf8(glyph) != 1) Fail("a byte the door sends is not one well-formed UTF-8 character");
    if (!Printable(c)) continue;
    platform::host::Utf8ToCp437 back;
    std::string typed;
    for (std::uint8_t g : glyph) back.Feed(g, typed);
    if (typed != std::string(1, static_cast<char>(c))) Fail("a printable byte does not come back as itself");
  }

  platform::host::Utf8ToCp437 decoder;
  std::string typed;
  for (std::uint8_t b : input) decoder.Feed(b, typed);
  if (typed.size() > input.size()) Fail("more bytes typed than the caller sent");
  const long chars = CountUtf8(input);
  if (chars >= 0 && typed.size() != static_cast<std::size_t>(chars)) Fail("a well-formed character did not give one byte");
  std::size_t controlsIn = 0, controlsOut = 0;
  for (std::uint8_t b : input) controlsIn += b < 0x20 || b == 0x7F;
  for (std::uint8_t b : typed) controlsOut += b < 0x20 || b == 0x7F;
  if (controlsOut > controlsIn) Fail("a control byte the caller never typed");
  return 0;
}
