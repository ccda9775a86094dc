#pragma once
// The streams a board hands the door with the caller on them already (stdio,
// fd:N): opened with the setting's telnet and character set, so that a word
// to the caller outside the door's own output reaches them in the line's own
// terms, after its telnet offers.

#include <cstdint>
#include <string_view>

#include "platform/host/line_setting.h"
#include "platform/host/lines.h"

namespace platform::host {

LineOptions OptionsOf(const LineSetting& setting);
// A stream the board hands the door (stdio, fd:N), not one the door opens.
bool Handed(const LineSetting& setting);
OpenedLine OpenHandedLine(const LineSetting& setting);

// Each byte of `text` (code page 437) onto the line, as the UART would give them.
void SendText(StreamLine& line, std::string_view text);
// The handed line opened only to tell the caller `text`, then let go within
// `drainMicros` (the stream itself stays open).
void TellOnHandedLine(const LineSetting& setting, std::string_view text, std::int64_t drainMicros);

}  // namespace platform::host
