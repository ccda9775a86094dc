#pragma once
// The virtual PC: the devices the door's lower layers program, bound together
// on one port bus. One machine is current; tests build their own and install it.

#include "platform/portbus.h"

namespace platform {

struct Machine {
  PortBus bus;
};

Machine& CurrentMachine();
// Installs `machine` as the current one (nullptr: the default machine); returns the previous.
Machine* SetMachine(Machine* machine);

}  // namespace platform
