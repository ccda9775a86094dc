#pragma once
// Runs a section with interrupts disabled and gives the caller's interrupt
// flag back at its end (it never simply enables interrupts).

#include "platform/pc/cpu.h"

namespace serial {

// The flag is restored only when the section completes: a section left by
// the process ending (ProcessExit) has no caller to return to.
template <typename Section>
void WithInterruptsOff(Section&& section) {
  const platform::pc::CpuFlags saved = platform::pc::SaveFlagsAndDisable();
  section();
  platform::pc::RestoreFlags(saved);
}

}  // namespace serial
