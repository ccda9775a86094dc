#pragma once
// The sysop's chat: both sides type into one shared line, echoed to both
// screens, until EXIT on a line of its own, F1 or Esc.

namespace doorkit {

// With ChatActive set runs the chat until it is cleared; with it clear only
// sends the end text of F1 or Esc.
void SysopChat();

}  // namespace doorkit
