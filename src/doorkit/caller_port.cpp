#include "doorkit/caller_port.h"

#include "doorkit/session.h"

// The serial driver is not part of the build yet: until it is, no port opens,
// and the operations that need an open port have nothing to act on.

namespace doorkit {

void SetCallerPortDefaults() {}

std::uint16_t OpenCallerPort(PortRings) {
  Kit().CallerPort = nullptr;
  if (Kit().CallerPortIndex >= kPortIndexCount) return kNoUartAtBase;
  return kNoDriverInstalled;
}

bool CallerPortOpen() { return Kit().CallerPort != nullptr; }

void SetCallerLineFormat() {}
void RaiseCallerLines() {}
void DrainCallerOutput(std::uint16_t) {}
void CloseCallerPort() { Kit().CallerPort = nullptr; }

std::uint16_t CallerOutputFree() { return 0; }
void PutCallerChar(std::uint8_t) {}

}  // namespace doorkit
