#pragma once
// The 8250/16450/16550 register file as the driver programs it, and the two
// 8259 interrupt controllers the port's IRQ goes through.

#include <cstdint>

namespace serial::uart {

// Register offsets from the UART's base address.
inline constexpr std::uint16_t kRbr = 0;  // receive buffer (read)
inline constexpr std::uint16_t kThr = 0;  // transmit holding (write)
inline constexpr std::uint16_t kDll = 0;  // divisor latch low, while DLAB is set
inline constexpr std::uint16_t kIer = 1;
inline constexpr std::uint16_t kDlm = 1;  // divisor latch high, while DLAB is set
inline constexpr std::uint16_t kIir = 2;  // read
inline constexpr std::uint16_t kFcr = 2;  // write
inline constexpr std::uint16_t kLcr = 3;
inline constexpr std::uint16_t kMcr = 4;
inline constexpr std::uint16_t kLsr = 5;
inline constexpr std::uint16_t kMsr = 6;
inline constexpr std::uint16_t kScr = 7;

// Interrupt enable register.
inline constexpr std::uint8_t kIerReceived = 0x01;
inline constexpr std::uint8_t kIerTransmitEmpty = 0x02;
inline constexpr std::uint8_t kIerLineStatus = 0x04;
inline constexpr std::uint8_t kIerModemStatus = 0x08;
// What the driver runs with: everything but the transmitter, which is armed per byte.
inline constexpr std::uint8_t kIerIdle = kIerReceived | kIerLineStatus | kIerModemStatus;
inline constexpr std::uint8_t kIerSending = kIerIdle | kIerTransmitEmpty;
inline constexpr std::uint8_t kIerUnusedBits = 0xF0;

// Interrupt identification register.
inline constexpr std::uint8_t kIirNoInterrupt = 0x01;
inline constexpr std::uint8_t kIirSourceMask = 0x06;
inline constexpr std::uint8_t kIirModemStatus = 0x00;
inline constexpr std::uint8_t kIirTransmitEmpty = 0x02;
inline constexpr std::uint8_t kIirReceived = 0x04;
inline constexpr std::uint8_t kIirLineStatus = 0x06;
inline constexpr std::uint8_t kIirUnusedBits = 0x30;
inline constexpr std::uint8_t kIirFifoMask = 0xC0;
inline constexpr std::uint8_t kIirFifoUnusable = 0x80;  // a 16550 with the FIFO bug
inline constexpr std::uint8_t kIirFifoEnabled = 0xC0;

// FIFO control register.
inline constexpr std::uint8_t kFcrOff = 0x00;
inline constexpr std::uint8_t kFcrEnable = 0x01;
inline constexpr std::uint8_t kFcrTrigger4 = 0x41;
inline constexpr std::uint8_t kFcrTrigger8 = 0x81;
inline constexpr std::uint8_t kFcrTrigger14 = 0xC1;

// Line control register.
inline constexpr std::uint8_t kLcrWordMask = 0x03;  // data bits - 5
inline constexpr std::uint8_t kLcrTwoStop = 0x04;
inline constexpr std::uint8_t kLcrParityShift = 3;
inline constexpr std::uint8_t kLcrParityMask = 0x38;
inline constexpr std::uint8_t kLcrBreak = 0x40;
inline constexpr std::uint8_t kLcrDlab = 0x80;

// Modem control register.
inline constexpr std::uint8_t kMcrDtr = 0x01;
inline constexpr std::uint8_t kMcrRts = 0x02;
inline constexpr std::uint8_t kMcrOut1 = 0x04;
inline constexpr std::uint8_t kMcrOut2 = 0x08;  // gates the IRQ output on a PC
inline constexpr std::uint8_t kMcrUnusedBits = 0xE0;

// Line status register.
inline constexpr std::uint8_t kLsrDataReady = 0x01;
inline constexpr std::uint8_t kLsrOverrun = 0x02;
inline constexpr std::uint8_t kLsrParity = 0x04;
inline constexpr std::uint8_t kLsrFraming = 0x08;
inline constexpr std::uint8_t kLsrErrors = kLsrOverrun | kLsrParity | kLsrFraming;
inline constexpr std::uint8_t kLsrThrEmpty = 0x20;
inline constexpr std::uint8_t kLsrTransmitterEmpty = 0x40;

// Modem status register.
inline constexpr std::uint8_t kMsrDeltaCts = 0x01;
inline constexpr std::uint8_t kMsrDeltaDsr = 0x02;
inline constexpr std::uint8_t kMsrTrailingRi = 0x04;
inline constexpr std::uint8_t kMsrDeltaDcd = 0x08;
inline constexpr std::uint8_t kMsrSticky = kMsrDeltaCts | kMsrDeltaDsr | kMsrDeltaDcd;
inline constexpr std::uint8_t kMsrCts = 0x10;
inline constexpr std::uint8_t kMsrDsr = 0x20;
inline constexpr std::uint8_t kMsrRi = 0x40;
inline constexpr std::uint8_t kMsrDcd = 0x80;

inline constexpr std::uint8_t kScratchTestValue = 0xF0;

// The divisor latch counts from the 1.8432 MHz crystal divided by 16.
inline constexpr std::int32_t kDivisorClock = 115200;
inline constexpr std::int32_t kLowestBaud = 110;
inline constexpr std::int32_t kHighestBaud = 115200;

}  // namespace serial::uart

namespace serial::pic {

inline constexpr std::uint16_t kMasterCommand = 0x20;
inline constexpr std::uint16_t kMasterMask = 0x21;
inline constexpr std::uint16_t kSlaveCommand = 0xA0;
inline constexpr std::uint16_t kSlaveMask = 0xA1;
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;
inline constexpr std::uint8_t kCascadeIrq = 2;
inline constexpr std::uint8_t kIrqsPerController = 8;

}  // namespace serial::pic
