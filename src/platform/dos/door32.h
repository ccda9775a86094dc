#pragma once
// DOOR32.SYS, the drop file today's boards hand a door: eleven lines (comm
// type, comm handle, baud rate, board name, user record, real name, alias,
// security level, minutes left, emulation, node), each ended by CR LF. The
// door takes only its line from it: comm type 0 is a local caller (no line),
// 1 a serial port and 2 a telnet socket, both handed down as the descriptor
// in the comm handle; comm type 0 with an open socket there is WWIV's telnet
// caller, taken as type 2. Everything else about the caller comes from KVDOOR.<n>.
// Its lines are split as every text drop file's (text_lines.h).

#include <cstdint>
#include <optional>
#include <string>

#include "platform/host/line_setting.h"

namespace platform::dos {

inline constexpr int kDoor32Local = 0;
inline constexpr int kDoor32Serial = 1;
inline constexpr int kDoor32Telnet = 2;

struct Door32Line {
  std::optional<host::LineSetting> line;  // none for a local caller
  std::string error;                // why the file gives no line, in the sysop's terms
  bool noHandle = false;            // a serial or telnet caller with no descriptor (-1) in the comm handle
};

// The line the DOOR32.SYS of `setting` (a door32:PATH setting) names, with the
// setting's own options (utf8, cp437, base, irq) kept: the socket with telnet for comm
// type 2 (and 0 with a socket), the serial descriptor for 1, none for 0.
Door32Line LineFromDoor32(const host::LineSetting& setting);

}  // namespace platform::dos
