#pragma once
// The 8250/16450/16550 registers and the 8259 ports as the driver programs
// them. Register offsets and bit names are the hardware's own (platform/uart.h,
// platform/pic8259.h); this adds the values and masks the driver writes.

#include <cstdint>

#include "platform/pc/pic8259.h"
#include "platform/pc/uart.h"

namespace serial::uart {

using namespace platform::pc::uart;

// What the driver runs with: everything but the transmitter, which is armed per byte.
inline constexpr std::uint8_t kIerIdle = kIerRdi | kIerRlsi | kIerMsi;
inline constexpr std::uint8_t kIerSending = kIerIdle | kIerThri;
inline constexpr std::uint8_t kIerUnusedBits = 0xF0;

// IIR bits 2-1 name the source (bit 3, the FIFO timeout, rides on "received").
inline constexpr std::uint8_t kIirSourceMask = 0x06;
inline constexpr std::uint8_t kIirUnusedBits = 0x30;
inline constexpr std::uint8_t kIirFifoEnabled = 0xC0;

inline constexpr std::uint8_t kFcrOff = 0x00;
inline constexpr std::uint8_t kFcrTrigger4 = 0x41;
inline constexpr std::uint8_t kFcrTrigger8 = 0x81;
inline constexpr std::uint8_t kFcrTrigger14 = 0xC1;

inline constexpr std::uint8_t kLcrParityShift = 3;
inline constexpr std::uint8_t kLcrParityMask = 0x38;

inline constexpr std::uint8_t kMcrUnusedBits = 0xE0;

// The receive errors the driver reports (a break is not one of them).
inline constexpr std::uint8_t kLsrErrors = kLsrOe | kLsrPe | kLsrFe;

// Change bits that stay set until a reader clears them.
inline constexpr std::uint8_t kMsrSticky = kMsrDcts | kMsrDdsr | kMsrDdcd;

inline constexpr std::uint8_t kScratchTestValue = 0xF0;

inline constexpr std::int32_t kDivisorClock = static_cast<std::int32_t>(kBaudBase);
inline constexpr std::int32_t kLowestBaud = 110;
inline constexpr std::int32_t kHighestBaud = 115200;

}  // namespace serial::uart

namespace serial::pic {

using namespace platform::pc::pic;

inline constexpr std::uint16_t kMasterMask = kMasterPort + kData;
inline constexpr std::uint16_t kSlaveMask = kSlavePort + kData;
inline constexpr std::uint8_t kIrqsPerController = 8;

}  // namespace serial::pic
