/*
 * Drives 8250-family UARTs and installs its operations in the driver table. OpenPort allocates the
 * record and rings, probes and saves the UART, takes a registry entry and a handler slot, and only
 * then switches interrupts on; ClosePort stops interrupts before it gives these back. The address,
 * IRQ and vector tables in UartDriver are shared by all ports. Sequences that set DLAB run with
 * interrupts off, since the handler would otherwise reach the divisor latch where it expects the
 * data and interrupt enable registers.
 */
#include "serial/uart_driver.h"

#include <new>

#include "platform/dos/process.h"
#include "serial/interrupt_guard.h"
#include "serial/uart_registers.h"

namespace serial {
namespace {

using namespace uart;

struct PortAddress {
  std::uint16_t base;
  std::uint8_t irq;
  std::uint8_t vector;
};

// Indexed by port index, so COM1 is entry 0. The vector is 8 plus the IRQ, as with IRQ 4 and 0x0C.
// UartDriverInit copies these rows into the tables that SetPortDefaults may change.
constexpr std::array<PortAddress, kPortIndexes> kBuiltInPorts = {{
    {0x3F8, 4, 0x0C},   // COM1
    {0x2F8, 3, 0x0B},   // COM2
    {0x3E8, 4, 0x0C},   // COM3
    {0x2E8, 3, 0x0B},   // COM4
    {0x4220, 3, 0x0B},  // COM5
    {0x4228, 3, 0x0B},  // COM6
    {0x5220, 3, 0x0B},  // COM7
    {0x5228, 3, 0x0B},  // COM8
}};

// COM3 and COM4 sit elsewhere on a Micro Channel machine.
constexpr std::uint8_t kCom3 = 2;
constexpr std::uint8_t kCom4 = 3;
constexpr std::array<PortAddress, 2> kPs2Com3Com4 = {{{0x3220, 3, 0x0B}, {0x3228, 3, 0x0B}}};
constexpr std::array<PortAddress, 2> kAtCom3Com4 = {{{0x3E8, 4, 0x0C}, {0x2E8, 3, 0x0B}}};
constexpr std::uint8_t kAddressModePs2 = 0;
constexpr std::uint8_t kAddressModeAt = 1;
constexpr std::uint8_t kAddressModeByMachine = 2;

constexpr std::uint16_t kSmallestRing = 10;
constexpr std::uint16_t kLargestRing = 65521;
constexpr std::uint8_t kHighestIrq = 15;
// Bounds the wait in GetLineFormat, which runs with interrupts off and must end even if the
// transmitter never reports empty.
constexpr int kTransmitterEmptyPolls = 30000;

// Line control fields by code; the LCR parity field read back maps through
// kParityOfLcrField (the values without the parity-enable bit mean none).
constexpr std::array<std::uint8_t, 5> kParityBits = {0x00, 0x08, 0x18, 0x28, 0x38};
constexpr std::array<std::uint8_t, 8> kParityOfLcrField = {0, 1, 0, 2, 0, 3, 0, 4};
constexpr std::uint8_t kFewestDataBits = 5;
constexpr std::uint8_t kMostDataBits = 8;
constexpr std::array<std::uint8_t, 2> kStopBitsBits = {0x00, kLcrStop};  // 1 and 2 stop bits

std::uint8_t In(std::uint16_t base, std::uint16_t reg) {
  return platform::pc::PortIn(static_cast<std::uint16_t>(base + reg));
}
void Out(std::uint16_t base, std::uint16_t reg, std::uint8_t value) {
  platform::pc::PortOut(static_cast<std::uint16_t>(base + reg), value);
}

void WaitForLineStatus(std::uint16_t base, std::uint8_t bit) {
  while ((In(base, kLsr) & bit) == 0) {
  }
}

// The reads that leave no stale condition pending in the UART.
void DiscardPendingStatus(ComPort* port, bool keep) {
  // Reading LSR clears its error bits and reading MSR its change bits, so a caller that still
  // needs them passes keep.
  const std::uint8_t lsr = In(port->Base, kLsr);
  const std::uint8_t msr = In(port->Base, kMsr);
  if (keep) {
    port->LineStatus = lsr;
    port->ModemStatus = msr;
  }
  In(port->Base, kRbr);
  In(port->Base, kIir);
}

struct PicMask {
  std::uint16_t port;
  std::uint8_t bit;
};

// IRQ 4 gives bit 0x10 of the master mask, IRQ 10 bit 0x04 of the slave mask. port->Irq must be
// set before this is called.
PicMask MaskOf(const ComPort* port) {
  if (port->Irq < pic::kIrqsPerController)
    return {pic::kMasterMask, static_cast<std::uint8_t>(1u << port->Irq)};
  return {pic::kSlaveMask,
          static_cast<std::uint8_t>(1u << (port->Irq - pic::kIrqsPerController))};
}

template <typename T>
void Release(T*& block, std::uint16_t size) {
  void* raw = block;
  FreeBlock(raw, size);
  block = nullptr;
}

// The rings go first because their pointers and sizes live in the record. InSize and OutSize must
// still be the allocated sizes. The caller's pointer is null afterwards.
void ReleasePortMemory(ComPort*& port) {
  Release(port->InBuffer, port->InSize);
  Release(port->OutBuffer, port->OutSize);
  Release(port, static_cast<std::uint16_t>(sizeof(ComPort)));
}

// Rewrites the table row at each open of COM3 or COM4, so a SetPortDefaults value for these two
// lasts only when PortAddressMode is none of the three modes above. The index must be 2 or 3.
void ChooseCom3Com4Addresses(std::uint8_t index) {
  const std::array<PortAddress, 2>* set = nullptr;
  if (PortAddressMode == kAddressModePs2) set = &kPs2Com3Com4;
  if (PortAddressMode == kAddressModeAt) set = &kAtCom3Com4;
  if (PortAddressMode == kAddressModeByMachine) set = IsPs2Machine() ? &kPs2Com3Com4 : &kAtCom3Com4;
  if (set == nullptr) return;
  const PortAddress& a = (*set)[index - kCom3];
  UartDriverState& s = UartDriver();
  s.PortBaseTable[index] = a.base;
  s.PortIrqTable[index] = a.irq;
  s.PortVectorTable[index] = a.vector;
}

// Takes the lowest free registry entry and the lowest free handler slot.
bool RegisterPort(ComPort* port) {
  SerialBaseState& s = SerialBase();
  for (std::size_t i = 1; i <= kPortTableEntries; ++i) {
    if (s.PortTable[i] != nullptr) continue;
    for (std::size_t j = 1; j <= kIsrSlots; ++j) {
      if (s.IsrSlotInUse[j] != 0) continue;
      s.IsrSlotInUse[j] = 1;
      port->IsrSlot = static_cast<std::uint8_t>(j);
      port->TableIndex = static_cast<std::uint8_t>(i);
      s.PortTable[i] = port;
      return true;
    }
    // A free entry without a free handler slot is a refusal, and nothing has been changed yet.
    // With four slots for 36 entries, a fifth port ends here.
    return false;
  }
  return false;
}

void ResetRecord(ComPort* port, std::uint16_t inSize, std::uint16_t outSize) {
  port->SwFlowOptions = 0;
  port->TxStoppedByXoff = 0;
  port->XoffSent = 0;
  port->XonChar = 0x11;
  port->XoffChar = 0x13;
  port->FlowLines = 0;
  port->ModemMask = 0;
  port->RxHeld = 0;
  port->TxHold = 0;
  port->InSize = inSize;
  port->OutSize = outSize;
  port->InCount = 0;
  port->OutCount = 0;
  port->RxOverflowCount = 0;
  port->InHead = port->InTail = port->InBuffer;
  port->InEnd = port->InBuffer + inSize;
  port->OutHead = port->OutTail = port->OutBuffer;
  port->OutEnd = port->OutBuffer + outSize;
  // Replaces every option bit; EnablePortInterrupts later sets kOptSecondPic again if the IRQ
  // calls for it.
  port->Options = DefaultPortOptions;
  port->TxIdle = 1;
  port->TxInterruptArmed = 0;
  port->CloseHook = &ClosePort;
  port->ErrorHook = &NoErrorHook;
  port->ErrorHookData = nullptr;
  port->AbortHook = &NeverAbort;
}

// Four fixed entries, because a vector holds a bare code address.
template <std::size_t Slot>
void IsrEntryPoint() {
  PortInterruptHandler(Slot);
}

}  // namespace

UartDriverState& UartDriver() {
  static UartDriverState state;
  return state;
}

// Must follow SerialBaseInit, which fills the same table with no-driver entries. No port may be
// open, because all handler slots are marked free here.
void UartDriverInit() {
  PortDriver& d = Driver();
  d.OpenPortConfigured = &OpenPortConfigured;
  d.OpenPort = &OpenPort;
  d.ClosePort = &ClosePort;
  d.SetLineFormat = &SetLineFormat;
  d.GetLineFormat = &GetLineFormat;
  d.SetModemControl = &SetModemControl;
  d.GetModemControl = &GetModemControl;
  d.GetChar = &GetChar;
  d.PeekChar = &PeekChar;
  d.PutChar = &PutChar;
  d.StartTransmit = &StartTransmit;
  d.CharReady = &CharReady;
  d.TransmitReady = &TransmitReady;
  d.SendBreak = &SendBreak;
  d.EnablePortInterrupts = &EnablePortInterrupts;
  d.DisablePortInterrupts = &DisablePortInterrupts;
  d.SaveUartState = &SaveUartState;
  d.RestoreUartState = &RestoreUartState;
  d.ReportError = &ReportError;
  d.ReadLineStatus = &ReadLineStatus;
  d.GetModemStatus = &GetModemStatus;
  d.SetHardwareFlow = &SetHardwareFlow;
  d.GetHardwareFlowState = &GetHardwareFlowState;
  d.SetSoftwareFlow = &SetSoftwareFlow;
  d.GetSoftwareFlowState = &GetSoftwareFlowState;
  d.SetFlowChars = &SetFlowChars;
  d.GetBufferCounts = &GetBufferCounts;
  d.FlushBuffers = &FlushBuffers;
  d.SetPortDefaults = &SetPortDefaults;
  platform::dos::AddExitHandler(UartDriverExit);

  SerialBaseState& s = SerialBase();
  s.IsrEntry = {nullptr, &IsrEntryPoint<1>, &IsrEntryPoint<2>, &IsrEntryPoint<3>,
                &IsrEntryPoint<4>};
  s.IsrSlotInUse.fill(0);

  UartDriverState& u = UartDriver();
  for (std::size_t i = 0; i < kPortIndexes; ++i) {
    u.PortBaseTable[i] = kBuiltInPorts[i].base;
    u.PortIrqTable[i] = kBuiltInPorts[i].irq;
    u.PortVectorTable[i] = kBuiltInPorts[i].vector;
  }
}

// The ports themselves are closed by the base module's exit handler.
void UartDriverExit() {}

// The caller's pointer stays null until the last step, so a failed open leaves nothing to close.
// Errors go into LastComError as bare codes, such as 2900, because ReportError needs a port to
// report on.
void OpenPort(ComPort*& port, std::uint8_t index, std::uint16_t inSize, std::uint16_t outSize) {
  LastComError() = kComOk;
  port = nullptr;
  if (!InRange(inSize, kSmallestRing, kLargestRing) ||
      !InRange(outSize, kSmallestRing, kLargestRing)) {
    LastComError() = kComOutOfRange;
    return;
  }
  void* record = nullptr;
  if (!AllocBlock(record, static_cast<std::uint16_t>(sizeof(ComPort)))) {
    LastComError() = kComNoMemory;
    return;
  }
  ComPort* p = new (record) ComPort{};
  // The sizes go in first so that a clean-up releases exactly what it got.
  p->InSize = inSize;
  p->OutSize = outSize;
  auto fail = [&](ComErrorCode code) {
    LastComError() = code;
    ReleasePortMemory(p);
  };
  void* in = nullptr;
  void* out = nullptr;
  const bool gotIn = AllocBlock(in, inSize);
  p->InBuffer = static_cast<std::uint8_t*>(in);
  const bool gotOut = gotIn && AllocBlock(out, outSize);
  p->OutBuffer = static_cast<std::uint8_t*>(out);
  if (!gotOut) return fail(kComNoMemory);

  // A port index outside the address tables names no UART.
  if (index >= kPortIndexes) return fail(kComNoUart);
  if (index == kCom3 || index == kCom4) ChooseCom3Com4Addresses(index);
  UartDriverState& u = UartDriver();
  p->Base = u.PortBaseTable[index];
  p->Vector = u.PortVectorTable[index];
  p->PortIndex = index;
  if (!UartRegistersPlausible(p->Base) || !UartIerClears(p->Base)) return fail(kComNoUart);
  SaveUartRegisters(p->Base, p->SavedUart);
  // Last of the steps that can fail, so the clean-up has no registry entry or handler slot to give
  // back.
  if (!RegisterPort(p)) return fail(kComNoPortSlot);

  ResetRecord(p, inSize, outSize);
  p->NoIerKick = DetectUartType(p->Base, false) == kUart8250B ? 1 : 0;
  GetLineFormat(p, p->Baud, p->Parity, p->DataBits, p->StopBits, true);
  p->LcrShadow = 0;
  bool dtr = false;
  bool rts = false;
  // Called for its side effect: it loads McrShadow from the UART, and DisablePortInterrupts then
  // writes that value back without OUT2. The two results are not used.
  GetModemControl(p, dtr, rts);
  p->Irq = u.PortIrqTable[index];
  DisablePortInterrupts(p, false);
  EnablePortInterrupts(p, true);
  port = p;
}

void OpenPortConfigured(ComPort*& port, std::uint8_t index, std::int32_t baud,
                        std::uint8_t parity, std::uint8_t dataBits, std::uint8_t stopBits,
                        std::uint16_t inSize, std::uint16_t outSize, std::uint16_t options) {
  OpenPort(port, index, inSize, outSize);
  if (LastComError() != kComOk) return;
  SetLineFormat(port, baud, parity, dataBits, stopBits);
  // SetLineFormat goes through ReportError, so a bad format shows here as 18903, not 8903. The
  // port is already registered and live, so its vector, entry and slot are given back before its
  // memory.
  if (LastComError() != kComOk) {
    DisablePortInterrupts(port, true);
    SerialBaseState& s = SerialBase();
    s.PortTable[port->TableIndex] = nullptr;
    s.IsrSlotInUse[port->IsrSlot] = 0;
    ReleasePortMemory(port);
    return;
  }
  // The caller's options replace the defaults, but kOptSecondPic keeps what EnablePortInterrupts
  // found: 0x1040 on a port with IRQ 4 becomes 0x0040.
  port->Options =
      static_cast<std::uint16_t>((options & ~kOptSecondPic) | (port->Options & kOptSecondPic));
  const bool on = (port->Options & kOptRaiseLinesAtOpen) != 0;
  SetModemControl(port, on, on);
}

// Interrupts are stopped first, so the handler does not use the record while it is taken apart. A
// null port is accepted and leaves kComOk.
void ClosePort(ComPort*& port) {
  LastComError() = kComOk;
  if (port == nullptr) return;
  ComPort* p = port;
  DisablePortInterrupts(p, false);
  if (p->Options & kOptRestoreUart) {
    RestoreUartRegisters(p->Base, p->SavedUart);
  } else {
    platform::pc::SetVector(p->Vector, p->SavedUart.Vector);
    p->McrShadow = static_cast<std::uint8_t>(p->McrShadow & ~kMcrOut2);
    Out(p->Base, kMcr, p->McrShadow);
  }
  // Comes after the restore so that 0 wins over the saved MCR value.
  if (p->Options & kOptDropLinesAtClose) Out(p->Base, kMcr, 0);
  DiscardPendingStatus(p, false);

  // `port` may be the registry entry itself, so the indexes are taken first.
  const std::uint8_t tableIndex = p->TableIndex;
  SerialBase().IsrSlotInUse[p->IsrSlot] = 0;
  ReleasePortMemory(p);
  port = nullptr;
  SerialBase().PortTable[tableIndex] = nullptr;
}

// A zero, or an IRQ above 15, leaves that table as it was, so one value can be set alone. An open
// port keeps its base and vector, while EnablePortInterrupts reads the IRQ table again.
void SetPortDefaults(std::uint8_t index, std::uint16_t base, std::uint8_t irq,
                     std::uint8_t vector) {
  LastComError() = kComOk;
  if (index >= kPortIndexes) return;
  UartDriverState& u = UartDriver();
  if (base != 0) u.PortBaseTable[index] = base;
  if (irq != 0 && irq <= kHighestIrq) u.PortIrqTable[index] = irq;
  if (vector != 0) u.PortVectorTable[index] = vector;
}

// All arguments are checked before anything is written, so a refused call leaves the format as it
// was. A baud of 0 keeps the speed and sets only the format.
void SetLineFormat(ComPort* port, std::int32_t baud, std::uint8_t parity, std::uint8_t dataBits,
                   std::uint8_t stopBits) {
  LastComError() = kComOk;
  const bool formatKnown = parity < kParityBits.size() &&
                           InRange(dataBits, kFewestDataBits, kMostDataBits) &&
                           InRange(stopBits, 1, kStopBitsBits.size());
  const bool speedKnown = baud == 0 || (baud >= kLowestBaud && baud <= kHighestBaud);
  if (!formatKnown || !speedKnown) {
    ReportError(port, Reported(kComBadBaud));
    return;
  }
  const std::uint16_t base = port->Base;
  if (baud != 0) {
    const auto divisor = static_cast<std::uint16_t>(kDivisorClock / baud);
    WithInterruptsOff([&] {
      Out(base, kLcr, kLcrDlab);
      Out(base, kDll, static_cast<std::uint8_t>(divisor & 0xFF));
      Out(base, kDlm, static_cast<std::uint8_t>(divisor >> 8));
      Out(base, kLcr, port->LcrShadow);
    });
    port->Baud = baud;
  }
  // Seven data bits, even parity and one stop bit give 0x18 | 2 | 0 = 0x1A.
  port->LcrShadow = static_cast<std::uint8_t>(kParityBits[parity] | (dataBits - kFewestDataBits) |
                                              kStopBitsBits[stopBits - 1]);
  Out(base, kLcr, port->LcrShadow);
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
  if (baud != 0) DiscardPendingStatus(port, true);
}

// With fromHardware the UART is read and the port's own fields are refreshed too. OpenPort passes
// those same fields as the outputs, in which case the final stores change nothing.
void GetLineFormat(ComPort* port, std::int32_t& baud, std::uint8_t& parity,
                   std::uint8_t& dataBits, std::uint8_t& stopBits, bool fromHardware) {
  LastComError() = kComOk;
  if (!fromHardware) {
    baud = port->Baud;
    parity = port->Parity;
    dataBits = port->DataBits;
    stopBits = port->StopBits;
    return;
  }
  const std::uint16_t base = port->Base;
  std::uint8_t lcr = 0;
  std::uint8_t low = 0;
  std::uint8_t high = 0;
  WithInterruptsOff([&] {
    // Touching DLAB while a byte shifts out could garble it on some UARTs.
    for (int i = 0; i < kTransmitterEmptyPolls; ++i)
      if (In(base, kLsr) & kLsrTemt) break;
    lcr = In(base, kLcr);
    Out(base, kLcr, kLcrDlab);
    low = In(base, kDll);
    high = In(base, kDlm);
    Out(base, kLcr, lcr);
  });
  const int divisor = high * 256 + low;
  // A high byte of 0x01 and a low byte of 0x80 make 384. A divisor of 0 cannot be divided by, so
  // it yields kDivisorClock itself.
  baud = divisor == 0 ? kDivisorClock : kDivisorClock / divisor;
  dataBits = static_cast<std::uint8_t>((lcr & kLcrWordLengthMask) + kFewestDataBits);
  stopBits = (lcr & kLcrStop) ? 2 : 1;
  parity = kParityOfLcrField[(lcr & kLcrParityMask) >> kLcrParityShift];
  port->Baud = baud;
  port->Parity = parity;
  port->DataBits = dataBits;
  port->StopBits = stopBits;
}

// Rebuilds MCR from the two arguments, so bits other than DTR, RTS and OUT2 are cleared. OUT2
// stays set because on a PC it connects the UART's interrupt line to the interrupt controller.
void SetModemControl(ComPort* port, bool dtr, bool rts) {
  LastComError() = kComOk;
  port->McrShadow =
      static_cast<std::uint8_t>(kMcrOut2 | (dtr ? kMcrDtr : 0) | (rts ? kMcrRts : 0));
  Out(port->Base, kMcr, port->McrShadow);
}

// Reads the register and refreshes McrShadow, from which SetDTR and SetRTS take the state of the
// line they leave alone.
void GetModemControl(ComPort* port, bool& dtr, bool& rts) {
  LastComError() = kComOk;
  const std::uint8_t mcr = In(port->Base, kMcr);
  dtr = (mcr & kMcrDtr) != 0;
  rts = (mcr & kMcrRts) != 0;
  port->McrShadow = mcr;
}

void SendBreak(ComPort* port) {
  LastComError() = kComOk;
  const std::uint16_t base = port->Base;
  const std::uint8_t lcr = In(base, kLcr);
  // The break lasts while a 0x00 byte shifts out: one character time.
  WithInterruptsOff([&] {
    WaitForLineStatus(base, kLsrThre);
    Out(base, kThr, 0x00);
    // THRE coming back shows that the zero byte has reached the shift register. TEMT then marks
    // the end of that byte, and so of the break; with interrupts off the handler cannot queue
    // another behind it.
    WaitForLineStatus(base, kLsrThre);
    Out(base, kLcr, static_cast<std::uint8_t>(lcr | kLcrBreak));
    WaitForLineStatus(base, kLsrTemt);
    Out(base, kLcr, lcr);
  });
}

// Stale conditions are read away before the vector, the controller mask and finally OUT2 open the
// path to the processor.
void EnablePortInterrupts(ComPort* port, bool installVector) {
  const std::uint16_t base = port->Base;
  WithInterruptsOff([&] {
    port->IerShadow = kIerIdle;
    Out(base, kIer, 0);
    Out(base, kIer, port->IerShadow);
    DiscardPendingStatus(port, true);
    // Read afresh, so an IRQ changed through SetPortDefaults takes effect here; the mask and
    // kOptSecondPic both follow from it.
    port->Irq = UartDriver().PortIrqTable[port->PortIndex];
    const PicMask mask = MaskOf(port);
    if (port->Irq < pic::kIrqsPerController)
      port->Options = static_cast<std::uint16_t>(port->Options & ~kOptSecondPic);
    else
      port->Options = static_cast<std::uint16_t>(port->Options | kOptSecondPic);
    if (installVector) platform::pc::SetVector(port->Vector, SerialBase().IsrEntry[port->IsrSlot]);
    platform::pc::PortOut(mask.port,
                      static_cast<std::uint8_t>(platform::pc::PortIn(mask.port) & ~mask.bit));
    // The second controller reaches the processor only through the cascade line of the first, so
    // that line must be open too.
    if (mask.port == pic::kSlaveMask)
      platform::pc::PortOut(pic::kMasterMask,
                        static_cast<std::uint8_t>(platform::pc::PortIn(pic::kMasterMask) &
                                                  ~(1u << pic::kCascadeLine)));
    port->McrShadow = static_cast<std::uint8_t>(In(base, kMcr) | kMcrOut2);
    Out(base, kMcr, port->McrShadow);
    port->TxIdle = 1;
    port->TxInterruptArmed = 0;
  });
}

// Closes the path at the UART before masking the controller, and changes the vector last. MCR is
// written from McrShadow, which must therefore be current.
void DisablePortInterrupts(ComPort* port, bool restoreVector) {
  const std::uint16_t base = port->Base;
  WithInterruptsOff([&] {
    port->McrShadow = static_cast<std::uint8_t>(port->McrShadow & ~kMcrOut2);
    Out(base, kMcr, port->McrShadow);
    Out(base, kIer, 0);
    DiscardPendingStatus(port, false);
    const PicMask mask = MaskOf(port);
    platform::pc::PortOut(mask.port, static_cast<std::uint8_t>(platform::pc::PortIn(mask.port) | mask.bit));
    if (restoreVector) platform::pc::SetVector(port->Vector, port->SavedUart.Vector);
  });
}

void SaveUartState(ComPort* port, UartSaveArea& area) { SaveUartRegisters(port->Base, area); }

void RestoreUartState(ComPort* port, UartSaveArea& area) {
  RestoreUartRegisters(port->Base, area);
  DiscardPendingStatus(port, true);
}

// An address where nothing answers usually reads 0xFF, which has the unused bits set and so fails.
bool UartRegistersPlausible(std::uint16_t base) {
  return (In(base, kIer) & kIerUnusedBits) == 0 && (In(base, kIir) & kIirUnusedBits) == 0 &&
         (In(base, kMcr) & kMcrUnusedBits) == 0;
}

bool UartIerClears(std::uint16_t base) {
  const std::uint8_t saved = In(base, kIer);
  Out(base, kIer, 0);
  const std::uint8_t readBack = In(base, kIer);
  Out(base, kIer, saved);
  return readBack == 0;
}

// Without testPresence the answer is never kNoUart, so the caller must know that a UART is there.
// An 8250B shows itself by having no scratch register; the others differ in what IIR bits 7-6 read
// once the FIFOs are switched on.
UartType DetectUartType(std::uint16_t base, bool testPresence) {
  if (testPresence && !(UartRegistersPlausible(base) && UartIerClears(base))) return kNoUart;
  const std::uint8_t scratch = In(base, kScr);
  Out(base, kScr, kScratchTestValue);
  if (In(base, kScr) != kScratchTestValue) return kUart8250B;
  Out(base, kScr, scratch);

  const std::uint8_t before = In(base, kIir);
  Out(base, kFcr, kFcrTrigger14);
  const std::uint8_t after = In(base, kIir);
  // FIFOs that were off are turned off again, so SaveUartRegisters can still read the earlier
  // state from IIR after this call. FIFOs that were on are left with kFcrTrigger14.
  if ((before & kIirFifoMask) != kIirFifoEnabled) {
    Out(base, kFcr, kFcrEnable);
    Out(base, kFcr, kFcrOff);
  }
  switch (after & kIirFifoMask) {
    case kIirFifoEnabled:
      return kUart16550A;
    case 0x00:
      return kUart16450;
    default:  // 10, and 01, which no part gives
      return kUart16550;
  }
}

// Rounds the level down to a trigger the chip offers: 10 gives kFcrTrigger8, and anything below 4
// gives kFcrEnable alone. The level is ignored when enable is false.
void SetUartFifo(std::uint16_t base, bool enable, std::uint8_t level) {
  Out(base, kFcr, kFcrEnable);
  if (!enable) {
    Out(base, kFcr, kFcrOff);
    return;
  }
  std::uint8_t fcr = kFcrEnable;
  if (level >= 14)
    fcr = kFcrTrigger14;
  else if (level >= 8)
    fcr = kFcrTrigger8;
  else if (level >= 4)
    fcr = kFcrTrigger4;
  Out(base, kFcr, fcr);
}

void SaveUartRegisters(std::uint16_t base, UartSaveArea& area) {
  area.Bytes[UartSaveArea::kIer] = In(base, kIer);
  area.Bytes[UartSaveArea::kMcr] = In(base, kMcr);
  area.Bytes[UartSaveArea::kLcr] = In(base, kLcr);
  WithInterruptsOff([&] {
    Out(base, kLcr, static_cast<std::uint8_t>(area.Bytes[UartSaveArea::kLcr] | kLcrDlab));
    area.Bytes[UartSaveArea::kDivisorLow] = In(base, kDll);
    area.Bytes[UartSaveArea::kDivisorHigh] = In(base, kDlm);
    Out(base, kLcr, area.Bytes[UartSaveArea::kLcr]);
  });
  if (DetectUartType(base, false) == kUart16550A) area.Bytes[UartSaveArea::kIir] = In(base, kIir);
  const UartDriverState& u = UartDriver();
  // The first index with this base supplies the vector; a base that is not in the tables leaves
  // area.Vector unchanged.
  for (std::size_t i = 0; i < kPortIndexes; ++i) {
    if (u.PortBaseTable[i] != base) continue;
    area.Vector = platform::pc::GetVector(u.PortVectorTable[i]);
    break;
  }
}

void RestoreUartRegisters(std::uint16_t base, const UartSaveArea& area) {
  Out(base, kIer, area.Bytes[UartSaveArea::kIer]);
  Out(base, kMcr, area.Bytes[UartSaveArea::kMcr]);
  WithInterruptsOff([&] {
    Out(base, kLcr, static_cast<std::uint8_t>(area.Bytes[UartSaveArea::kLcr] | kLcrDlab));
    Out(base, kDll, area.Bytes[UartSaveArea::kDivisorLow]);
    Out(base, kDlm, area.Bytes[UartSaveArea::kDivisorHigh]);
    Out(base, kLcr, area.Bytes[UartSaveArea::kLcr]);
  });
  if (DetectUartType(base, false) == kUart16550A) {
    const bool fifosWereOn = (area.Bytes[UartSaveArea::kIir] & kIirFifoMask) == kIirFifoEnabled;
    // FCR cannot be read back, so the earlier trigger level is not known; FIFOs that were on come
    // back with level 8.
    SetUartFifo(base, fifosWereOn, fifosWereOn ? 8 : 0);
  }
  const UartDriverState& u = UartDriver();
  for (std::size_t i = 0; i < kPortIndexes; ++i)
    if (u.PortBaseTable[i] == base) platform::pc::SetVector(u.PortVectorTable[i], area.Vector);
}

}  // namespace serial
