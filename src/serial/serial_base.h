#pragma once
// The frame of the serial layer: the port object, the table of port
// operations through which callers reach whichever driver is installed, the
// layer's result word, the registry of open ports and the exit handling that
// closes every port still open when the process ends.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/pc/cpu.h"

namespace serial {

// Every code the serial layer leaves in LastComError. Conditions that go
// through ReportError carry kReportedOffset on top of their base code.
enum ComErrorCode : std::uint16_t {
  kComOk = 0,
  kComNoMemory = 8,          // record or ring could not be allocated (OpenPort)
  kComNoPortSlot = 2900,     // four ports already open (OpenPort)
  kComOverrun = 2901,        // seen in received data (GetChar)
  kComParity = 2902,
  kComFraming = 2903,
  kComRingOverflow = 2921,   // input ring full (GetChar) or output ring full (PutChar)
  kComNoByte = 2922,         // nothing to read; the character returned is 255
  kComTimeout = 2923,        // a timed wait ran out
  kComAborted = 2926,        // a timed wait was aborted by the port's AbortHook
  kComOutOfRange = 8901,     // a ring size (OpenPort) or a flow-control level
  kComBadBaud = 8903,        // speed outside 110 to 115,200
  kComNoFlowOptions = 8904,  // hardware flow control enabled without options
  kComNoDriver = 8905,       // no driver installed for the operation
  kComNoUart = 8906,         // no UART answers at the port's base address
};
inline constexpr std::uint16_t kReportedOffset = 10000;
constexpr std::uint16_t Reported(ComErrorCode code) {
  return static_cast<std::uint16_t>(code + kReportedOffset);
}

// Option bits of ComPort::Options.
inline constexpr std::uint16_t kOptRestoreUart = 0x0010;   // ClosePort restores SavedUart
inline constexpr std::uint16_t kOptDropLinesAtClose = 0x0020;  // ClosePort writes MCR 0
inline constexpr std::uint16_t kOptRaiseLinesAtOpen = 0x0040;  // OpenPortConfigured raises DTR/RTS
inline constexpr std::uint16_t kOptSecondPic = 0x1000;     // the IRQ is on the second 8259
inline constexpr std::uint16_t DefaultPortOptions = 0x0077;
inline constexpr std::uint16_t ProtectedPortOptions = kOptSecondPic;

// The UART state OpenPort saves before it changes anything. On the PC it is a
// 12-byte area with the previous interrupt vector as a far pointer in bytes
// 8-11; a host code pointer does not fit there, so it has a field of its own.
struct UartSaveArea {
  static constexpr std::size_t kIer = 1;
  static constexpr std::size_t kMcr = 2;
  static constexpr std::size_t kLcr = 3;
  static constexpr std::size_t kDivisorLow = 4;
  static constexpr std::size_t kDivisorHigh = 5;
  // Only for a 16550A: IIR bits 7-6 tell whether the FIFOs were on.
  static constexpr std::size_t kIir = 6;
  std::array<std::uint8_t, 8> Bytes{};    // bytes 0 and 7 are not written
  platform::pc::InterruptVector Vector = nullptr;
};

struct ComPort;
using CloseHookFn = void (*)(ComPort*& port);
using ErrorHookFn = void (*)(void* data, std::uint16_t& code);
using AbortHookFn = bool (*)();

// One open port. It lives in a heap block from OpenPort to ClosePort; the
// interrupt handler reads and writes it, so the fields have the widths the
// handler's indivisible updates assume.
struct ComPort {
  std::uint16_t Base = 0;
  std::uint16_t Options = 0;
  std::uint16_t InSize = 0;
  std::uint16_t InCount = 0;
  std::uint16_t OutSize = 0;
  std::uint16_t OutCount = 0;
  std::uint16_t RxOverflowCount = 0;
  std::uint16_t XoffLevel = 0;
  std::uint16_t XonLevel = 0;
  std::uint16_t HwStopLevel = 0;
  std::uint16_t HwResumeLevel = 0;
  std::int32_t Baud = 0;
  // Input ring: the handler stores at InHead, readers take at InTail.
  std::uint8_t* InBuffer = nullptr;
  std::uint8_t* InHead = nullptr;
  std::uint8_t* InTail = nullptr;
  std::uint8_t* InEnd = nullptr;
  // Output ring: PutChar stores at OutHead, the handler sends from OutTail.
  std::uint8_t* OutBuffer = nullptr;
  std::uint8_t* OutHead = nullptr;
  std::uint8_t* OutTail = nullptr;
  std::uint8_t* OutEnd = nullptr;
  std::uint8_t PortIndex = 0;
  std::uint8_t Vector = 0;
  std::uint8_t Irq = 0;
  std::uint8_t IerShadow = 0;
  std::uint8_t TableIndex = 0;  // 1-36
  std::uint8_t IsrSlot = 0;     // 1-4
  std::uint8_t ModemStatus = 0;
  std::uint8_t McrShadow = 0;
  std::uint8_t LineStatus = 0;
  std::uint8_t LcrShadow = 0;
  // Bit 0: send XOFF/XON for the input ring; bit 1: obey received XOFF/XON.
  std::uint8_t SwFlowOptions = 0;
  std::uint8_t TxStoppedByXoff = 0;
  std::uint8_t XoffSent = 0;
  std::uint8_t XonChar = 0;
  std::uint8_t XoffChar = 0;
  std::uint8_t TxIdle = 0;
  std::uint8_t TxInterruptArmed = 0;
  std::uint8_t NoIerKick = 0;
  std::uint8_t Parity = 0;
  std::uint8_t DataBits = 0;
  std::uint8_t StopBits = 0;
  std::uint8_t RxByte = 0;
  std::uint8_t TxHold = 0;  // 0 not held, 1 modem lines, 2 XOFF received
  std::uint8_t ModemLevels = 0;
  std::uint8_t ModemMask = 0;
  std::uint8_t FlowLineLevels = 0;
  std::uint8_t FlowLines = 0;
  std::uint8_t RxHeld = 0;
  CloseHookFn CloseHook = nullptr;
  ErrorHookFn ErrorHook = nullptr;
  void* ErrorHookData = nullptr;
  AbortHookFn AbortHook = nullptr;
  UartSaveArea SavedUart;
};

// The hooks a new port starts with.
void NoErrorHook(void* data, std::uint16_t& code);
bool NeverAbort();

// The 29 operation slots, in slot order. A `ComPort*&` is the caller's pointer
// variable, which the operation may set or clear.
struct PortDriver {
  void (*OpenPortConfigured)(ComPort*& port, std::uint8_t index, std::int32_t baud,
                             std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                             std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options);
  void (*OpenPort)(ComPort*& port, std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize);
  void (*ClosePort)(ComPort*& port);
  void (*SetLineFormat)(ComPort* port, std::int32_t baud, std::uint8_t parity,
                        std::uint8_t dataBits, std::uint8_t stopBits);
  void (*GetLineFormat)(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                        std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromHardware);
  void (*SetModemControl)(ComPort* port, bool dtr, bool rts);
  void (*GetModemControl)(ComPort* port, bool& dtr, bool& rts);
  void (*GetChar)(ComPort* port, std::uint8_t& ch);
  void (*PeekChar)(ComPort* port, std::uint8_t& ch, std::uint16_t position);
  void (*PutChar)(ComPort* port, std::uint8_t ch);
  void (*StartTransmit)(ComPort* port);
  bool (*CharReady)(ComPort* port);
  bool (*TransmitReady)(ComPort* port);
  void (*SendBreak)(ComPort* port);
  void (*EnablePortInterrupts)(ComPort* port, bool installVector);
  void (*DisablePortInterrupts)(ComPort* port, bool restoreVector);
  void (*SaveUartState)(ComPort* port, UartSaveArea& area);
  void (*RestoreUartState)(ComPort* port, UartSaveArea& area);
  void (*ReportError)(ComPort* port, std::uint16_t code);
  std::uint8_t (*ReadLineStatus)(ComPort* port);
  std::uint8_t (*GetModemStatus)(ComPort* port);
  void (*SetHardwareFlow)(ComPort* port, bool enable, std::uint16_t stop, std::uint16_t resume,
                          std::uint16_t options);
  std::uint8_t (*GetHardwareFlowState)(ComPort* port);
  void (*SetSoftwareFlow)(ComPort* port, bool enable, std::uint16_t xoffLevel,
                          std::uint16_t xonLevel, std::uint16_t options);
  std::uint8_t (*GetSoftwareFlowState)(ComPort* port);
  void (*SetFlowChars)(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool forceResume);
  void (*GetBufferCounts)(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                          std::uint16_t& inUsed, std::uint16_t& outUsed);
  void (*FlushBuffers)(ComPort* port, bool flushInput, bool flushOutput);
  void (*SetPortDefaults)(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                          std::uint8_t vector);
};
inline constexpr std::size_t kPortDriverSlots = 29;
static_assert(sizeof(PortDriver) == kPortDriverSlots * sizeof(void (*)()));

inline constexpr std::size_t kPortTableEntries = 36;
inline constexpr std::size_t kIsrSlots = 4;

// The serial layer's module state. Tables are 1-based as the port's
// TableIndex and IsrSlot count them; element 0 is never used.
struct SerialBaseState {
  std::uint16_t LastComError = kComOk;
  std::array<ComPort*, kPortTableEntries + 1> PortTable{};
  std::array<std::uint8_t, kIsrSlots + 1> IsrSlotInUse{};
  std::array<platform::pc::InterruptVector, kIsrSlots + 1> IsrEntry{};
  PortDriver Driver{};
};

SerialBaseState& SerialBase();
inline std::uint16_t& LastComError() { return SerialBase().LastComError; }
inline PortDriver& Driver() { return SerialBase().Driver; }

// Names by UART type code (0-4) and by parity code (0-4).
inline constexpr std::array<std::string_view, 5> UartTypeNames = {
    "No UART", "8250B", "8250A/16450", "16550", "16550A"};
inline constexpr std::array<std::string_view, 5> ParityNames = {"None", "Odd", "Even", "Mark",
                                                                "Space"};

// Start-up: fills the table with no-driver entries, empties the registry and
// chains SerialBaseExit into the process's exit chain.
void SerialBaseInit();
// Closes, in table order, every port still open.
void SerialBaseExit();

// Sets LastComError and hands the code to the port's ErrorHook, unless the
// default hook is installed.
void ReportError(ComPort* port, std::uint16_t code);

// Heap utilities: blocks are released by pointer and size.
bool AllocBlock(void*& block, std::uint16_t size);
void FreeBlock(void*& block, std::uint16_t size);
constexpr bool InRange(std::uint16_t value, std::uint16_t low, std::uint16_t high) {
  return low <= value && value <= high;
}

// True on a PS/2-class machine (Micro Channel COM3/COM4 addresses).
bool IsPs2Machine();

}  // namespace serial
