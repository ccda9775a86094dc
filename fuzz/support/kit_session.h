#pragma once
// A door-kit session on the virtual PC's screen for a fuzz target: the kit's
// state reset as start-up leaves it, a local visit on a clock that stands
// still, and the checks every target makes of the console afterwards.

#include <cstdint>
#include <string>

#include "platform/pc/clock.h"

namespace fuzzsupport {

struct SessionShape {
  int rows = 25;  // 25, 43 or 50
  bool statusBar = false;
  bool ansi = true;
  bool localNoColour = false;
};

// The first byte of an input as a shape: bits 0-1 the rows, 2 the status bar,
// 3 plain text, 4 the node's no-colour switch.
SessionShape ShapeFromByte(std::uint8_t b);

// Starts a fresh session of `shape` (every call forgets the previous one).
void StartKitSession(const SessionShape& shape);

// Aborts with a message when the console's window or cursor or the hardware
// cursor break their bounds: the window inside the screen where the session
// put its top, both cursors inside it.
void CheckConsole();
// Aborts when the video memory outside the window was written since
// StartKitSession: the rows above it (the status bar's) and everything past
// the screen's last row.
void CheckVideoMemory();

// A failed invariant: prints `what` and aborts, which the fuzzer records as a crash.
[[noreturn]] void Fail(const std::string& what);

platform::pc::ManualClock& SessionClock();

}  // namespace fuzzsupport
