#pragma once
// The UART driver for the PC's 8250, 16450 and 16550 ports: finding and typing
// the UART, opening and closing a port with its interrupt hooked, line
// settings and modem lines (uart_driver.cpp); the interrupt handler, the two
// rings and flow control (uart_service.cpp).

#include <array>
#include <cstdint>

#include "serial/serial_base.h"

namespace serial {

enum UartType : std::uint8_t {
  kNoUart = 0,
  kUart8250B = 1,  // no scratch register
  kUart16450 = 2,  // also the 8250A
  kUart16550 = 3,  // FIFOs that cannot be used
  kUart16550A = 4,
};

inline constexpr std::size_t kPortIndexes = 8;  // COM1 to COM8

// Where each port index finds its UART. SetPortDefaults and OpenPort change
// the entries; UartDriverInit puts the built-in values back.
struct UartDriverState {
  std::array<std::uint16_t, kPortIndexes> PortBaseTable{};
  std::array<std::uint8_t, kPortIndexes> PortIrqTable{};
  std::array<std::uint8_t, kPortIndexes> PortVectorTable{};
};
UartDriverState& UartDriver();

// Which COM3/COM4 addresses OpenPort uses: 0 PS/2, 1 AT, 2 by IsPs2Machine,
// anything else leaves the table entries alone.
inline constexpr std::uint8_t PortAddressMode = 2;

// Start-up: installs the UART operations in every slot of the driver table,
// the four handler entries, and chains UartDriverExit.
void UartDriverInit();
void UartDriverExit();

// Opening, closing and line settings.
void OpenPort(ComPort*& port, std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize);
void OpenPortConfigured(ComPort*& port, std::uint8_t index, std::int32_t baud,
                        std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                        std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options);
void ClosePort(ComPort*& port);
void SetPortDefaults(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector);
void SetLineFormat(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits);
void GetLineFormat(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                   std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromHardware);
void SetModemControl(ComPort* port, bool dtr, bool rts);
void GetModemControl(ComPort* port, bool& dtr, bool& rts);
void SendBreak(ComPort* port);
void EnablePortInterrupts(ComPort* port, bool installVector);
void DisablePortInterrupts(ComPort* port, bool restoreVector);
void SaveUartState(ComPort* port, UartSaveArea& area);
void RestoreUartState(ComPort* port, UartSaveArea& area);

// UART probes and register save/restore, by base address.
UartType DetectUartType(std::uint16_t base, bool testPresence);
bool UartRegistersPlausible(std::uint16_t base);
bool UartIerClears(std::uint16_t base);
void SetUartFifo(std::uint16_t base, bool enable, std::uint8_t level);
void SaveUartRegisters(std::uint16_t base, UartSaveArea& area);
void RestoreUartRegisters(std::uint16_t base, const UartSaveArea& area);

// The data path.
void GetChar(ComPort* port, std::uint8_t& ch);
void PeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position);
void PutChar(ComPort* port, std::uint8_t ch);
void StartTransmit(ComPort* port);
bool CharReady(ComPort* port);
bool TransmitReady(ComPort* port);
void GetBufferCounts(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                     std::uint16_t& inUsed, std::uint16_t& outUsed);
void FlushBuffers(ComPort* port, bool flushInput, bool flushOutput);
std::uint8_t ReadLineStatus(ComPort* port);
std::uint8_t GetModemStatus(ComPort* port);
void SetHardwareFlow(ComPort* port, bool enable, std::uint16_t stop, std::uint16_t resume,
                     std::uint16_t options);
std::uint8_t GetHardwareFlowState(ComPort* port);
void SetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel, std::uint16_t xonLevel,
                     std::uint16_t options);
std::uint8_t GetSoftwareFlowState(ComPort* port);
void SetFlowChars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool forceResume);

// The interrupt handler behind handler entry `slot` (1-4), which serves the
// port in PortTable entry `slot`.
void PortInterruptHandler(std::size_t slot);

}  // namespace serial
