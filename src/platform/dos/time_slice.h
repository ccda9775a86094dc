#pragma once
// Giving the processor back, as a DOS program under a multitasker does when
// it has nothing to do until the next key or tick (INT 2Fh, AX=1680h): the
// door sleeps until input comes or the time passes, instead of polling.

#include <cstdint>

namespace platform::dos {

// One BIOS tick: the longest a program that gives up its slice sleeps when it
// has nothing due sooner, so what it watches is looked at every tick.
inline constexpr std::int64_t kSliceMicros = 54'925;

// Sleeps until a key or the caller's line has input, or `maxMicros` pass;
// pending interrupts are taken and a stop signal acted on before it returns.
// True when input (or a hang-up) ended it.
bool GiveUpSlice(std::int64_t maxMicros);

}  // namespace platform::dos
