#pragma once
// The PC's text as other machines read it: a code page 437 byte in UTF-8.

#include <cstdint>
#include <string_view>

namespace platform::dos {

// The UTF-8 text of the glyph the PC shows for byte `c`: 01h is a smiling
// face, 00h is blank. For text written for a reader elsewhere (a web page).
std::string_view GlyphText(std::uint8_t c);

}  // namespace platform::dos
