#pragma once
// The door's modules back at their state at program start, for a test or a
// fuzz run that drives them in-process: the run-time and its run log, the
// host waits and the keyboard, a VGA text screen of `screenRows` rows and the
// console on it, the kit's session (and its node lock), input, output and
// ANSI copy, and the report. The clock and the serial cards are the caller's
// to set up.

#include "platform/pc/video.h"

namespace testsupport {

void ResetModules(int screenRows = platform::pc::video::kStandardRows);

}  // namespace testsupport
