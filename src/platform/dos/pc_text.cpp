#include "platform/dos/pc_text.h"

#include "platform/host/cp437_utf8.h"

namespace platform {

std::string_view GlyphText(std::uint8_t c) { return Cp437Glyph(c); }

}  // namespace platform
