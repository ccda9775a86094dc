#pragma once
// Every call the kit makes into the serial driver, for the caller's port
// (Kit().CallerPort). Start-up, shutdown and the output path use only these.

#include <cstdint>

namespace doorkit {

// Start-up's open and ReopenPort's open ask for different ring sizes.
struct PortRings {
  std::uint16_t input;
  std::uint16_t output;
};
inline constexpr PortRings kStartRings{2148, 4096};
inline constexpr PortRings kReopenRings{1000, 1000};

// Keeps DTR and RTS up and the UART's registers as they are on close.
inline constexpr std::uint16_t kKeepLinesOnClose = 0x0030;
inline constexpr std::uint16_t kDrainTicks = 100;

// Applies the node configuration's base, IRQ and vector overrides.
void SetCallerPortDefaults();
// Opens the caller's port and returns LastComError (0 when it opened).
std::uint16_t OpenCallerPort(PortRings rings);
bool CallerPortOpen();
// BaudRate from the drop file, no parity, 8 data bits, 1 stop bit.
void SetCallerLineFormat();
// ClearOptions(kKeepLinesOnClose), DTR on, RTS on.
void RaiseCallerLines();
void DrainCallerOutput(std::uint16_t ticks);
void CloseCallerPort();

// The input loop's calls: carrier, and the receive ring.
bool CallerCarrierDetected();
bool CallerCharReady();
std::uint8_t CallerGetChar();

// The output path's three calls.
std::uint16_t CallerOutputFree();
void PutCallerChar(std::uint8_t c);

}  // namespace doorkit
