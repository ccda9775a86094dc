/*
 * Looks the byte's glyph up in the host's table.
 */
#include "platform/dos/pc_text.h"

#include "platform/host/cp437_utf8.h"

namespace platform::dos {

std::string_view GlyphText(std::uint8_t c) { return host::Cp437Glyph(c); }

}  // namespace platform::dos
