#pragma once
// The word to a caller the door turns away (a busy node, a refused setting,
// a fault before the screen), which the process's turn-away hook gives.

#include <optional>
#include <string>

namespace platform::dos {

// Tells the caller in one short line, in the line's own character set and
// after its telnet offers, that the door cannot run now on the node it was
// started for. It reaches the lines a board handed the door (stdio, fd:N,
// door32:) and a line already open that has been sent nothing of the door's;
// a `listen:` line has nobody on it yet, and a device or `tcp:` line is not
// opened for it. The line holds nothing from outside: the reason is the
// sysop's.
void TellCallerTurnedAway();
// The line as code page 437 sends it.
std::string TurnedAwayText(std::optional<int> node);

}  // namespace platform::dos
