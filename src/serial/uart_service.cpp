// The data path of the UART driver: the interrupt handler that moves bytes
// between the UART and a port's two rings, the operations that take and
// queue bytes, and hardware and XON/XOFF flow control.

#include <array>

#include "serial/interrupt_guard.h"
#include "serial/uart_driver.h"
#include "serial/uart_registers.h"

namespace serial {
namespace {

using namespace uart;

constexpr std::uint8_t kSwSendXoff = 0x01;  // SwFlowOptions: pace the sender of the input ring
constexpr std::uint8_t kSwObeyXoff = 0x02;  // SwFlowOptions: obey the XOFF/XON we receive
constexpr std::uint8_t kFlowDtr = 0x01;     // FlowLines and FlowLineLevels
constexpr std::uint8_t kFlowRts = 0x02;
constexpr std::uint8_t kHoldModemLines = 1;  // TxHold
constexpr std::uint8_t kHoldXoff = 2;
constexpr std::uint16_t kLowestFlowLevel = 10;
constexpr std::uint8_t kNoByte = 255;

// SetHardwareFlow's option bits: each names a line or a gate and, with its
// inverting companion, the level that counts as normal.
struct HardwareFlowOption {
  std::uint8_t option;
  std::uint8_t invert;
  bool gatesSending;  // a modem-status gate on sending; otherwise a line that holds the sender
  std::uint8_t bit;
};
constexpr std::array<HardwareFlowOption, 4> kHardwareFlowOptions = {{
    {0x01, 0x10, false, kFlowDtr},
    {0x02, 0x20, false, kFlowRts},
    {0x04, 0x40, true, kMsrDsr},
    {0x08, 0x80, true, kMsrCts},
}};

std::uint8_t In(const ComPort* port, std::uint16_t reg) {
  return platform::pc::PortIn(static_cast<std::uint16_t>(port->Base + reg));
}
void Out(const ComPort* port, std::uint16_t reg, std::uint8_t value) {
  platform::pc::PortOut(static_cast<std::uint16_t>(port->Base + reg), value);
}

std::uint8_t* Advance(std::uint8_t* p, std::uint8_t* start, std::uint8_t* end) {
  return ++p == end ? start : p;
}

void AccumulateLineStatus(ComPort* port, std::uint8_t lsr) {
  port->LineStatus = static_cast<std::uint8_t>(port->LineStatus | lsr);
}

// Hands one byte to the UART, waiting for the holding register; XON and XOFF
// come this way too, ahead of the output ring.
void SendByteNow(ComPort* port, std::uint8_t b) {
  if (port->TxInterruptArmed == 1) port->TxIdle = 0;
  while ((In(port, kLsr) & kLsrThre) == 0) {
  }
  Out(port, kThr, b);
}

// Sends the next ring byte unless a modem-line gate or a received XOFF holds it.
void TransmitNext(ComPort* port) {
  if ((port->ModemStatus ^ port->ModemLevels) & port->ModemMask) {
    port->TxHold = kHoldModemLines;
    return;
  }
  if (port->SwFlowOptions & kSwObeyXoff) {
    port->TxHold = kHoldXoff;
    if (port->TxStoppedByXoff == 1) return;
  }
  Out(port, kIer, kIerSending);
  port->TxInterruptArmed = 1;
  SendByteNow(port, *port->OutTail);
  port->TxHold = 0;
  --port->OutCount;
  port->OutTail = Advance(port->OutTail, port->OutBuffer, port->OutEnd);
}

// Returns false when the byte was dropped for a full ring.
bool TakeReceivedByte(ComPort* port) {
  port->RxByte = In(port, kRbr);
  if (port->SwFlowOptions & kSwObeyXoff) {
    if (port->RxByte == port->XoffChar) {
      port->TxStoppedByXoff = 1;
      return true;
    }
    if (port->RxByte == port->XonChar) {
      port->TxStoppedByXoff = 0;
      if (port->OutCount != 0) TransmitNext(port);
      return true;
    }
  }
  // Both levels compare the bytes already waiting, before this one is stored.
  if ((port->SwFlowOptions & kSwSendXoff) && port->InCount >= port->XoffLevel &&
      port->XoffSent == 0) {
    port->XoffSent = 1;
    SendByteNow(port, port->XoffChar);
  }
  if (port->FlowLines != 0 && port->InCount >= port->HwStopLevel && port->RxHeld == 0) {
    port->McrShadow = static_cast<std::uint8_t>(port->McrShadow ^ port->FlowLines);
    port->RxHeld = 1;
    Out(port, kMcr, port->McrShadow);
  }
  if (port->InCount >= port->InSize) {
    ++port->RxOverflowCount;
    return false;
  }
  *port->InHead = port->RxByte;
  ++port->InCount;
  port->InHead = Advance(port->InHead, port->InBuffer, port->InEnd);
  return true;
}

void ServiceReceived(ComPort* port, std::uint8_t iir) {
  for (;;) {
    if (!TakeReceivedByte(port)) return;
    if ((iir & kIirFifoMask) == 0) return;
    // With FIFOs on, empty the receive FIFO in one pass.
    const std::uint8_t lsr = In(port, kLsr);
    AccumulateLineStatus(port, lsr);
    if ((lsr & kLsrDr) == 0) return;
  }
}

void ServiceTransmitEmpty(ComPort* port) {
  port->TxIdle = 1;
  AccumulateLineStatus(port, In(port, kLsr));
  if (port->OutCount != 0 && port->TxHold == 0) {
    TransmitNext(port);
    return;
  }
  Out(port, kIer, kIerIdle);
  port->TxInterruptArmed = 0;
}

void ServiceModemStatus(ComPort* port) {
  const std::uint8_t msr = In(port, kMsr);
  // The change bits stay set until a reader clears them; the levels are always fresh.
  port->ModemStatus = static_cast<std::uint8_t>(msr | (port->ModemStatus & kMsrSticky));
  if (port->OutCount != 0) TransmitNext(port);
}

void ReportNoByte(ComPort* port, std::uint8_t& ch) {
  ch = kNoByte;
  ReportError(port, Reported(kComNoByte));
  LastComError() = kComNoByte;
}

}  // namespace

void PortInterruptHandler(std::size_t slot) {
  ComPort* port = SerialBase().PortTable[slot];
  if (port != nullptr) {
    for (;;) {
      const std::uint8_t iir = In(port, kIir);
      if (iir & kIirNoInt) break;
      switch (iir & kIirSourceMask) {
        case kIirRlsi:
          AccumulateLineStatus(port, In(port, kLsr));
          break;
        case kIirRdi:  // also the FIFO's character timeout
          ServiceReceived(port, iir);
          break;
        case kIirThri:
          ServiceTransmitEmpty(port);
          break;
        case kIirMsi:
          ServiceModemStatus(port);
          break;
      }
    }
  }
  if (port != nullptr && (port->Options & kOptSecondPic))
    platform::pc::PortOut(pic::kSlavePort, pic::kNonSpecificEoi);
  platform::pc::PortOut(pic::kMasterPort, pic::kNonSpecificEoi);
  // Pulsing IER makes a condition that is still pending interrupt afresh; an
  // 8250B is left alone.
  if (port != nullptr && port->NoIerKick != 1) {
    const std::uint8_t ier = In(port, kIer);
    Out(port, kIer, 0);
    Out(port, kIer, ier);
  }
}

void StartTransmit(ComPort* port) {
  WithInterruptsOff([&] {
    // An empty ring has nothing to start: sending would take a stale byte and
    // wrap the count below zero.
    if (port->TxIdle != 0 && port->OutCount != 0) TransmitNext(port);
  });
}

void GetChar(ComPort* port, std::uint8_t& ch) {
  LastComError() = kComOk;
  if (port->InCount == 0) return ReportNoByte(port, ch);
  ch = *port->InTail;
  port->InTail = Advance(port->InTail, port->InBuffer, port->InEnd);
  --port->InCount;
  platform::pc::NoteInputTaken();

  // A line error or a drop belongs to some byte since the last report; the
  // byte taken is valid all the same.
  ComErrorCode code = kComOk;
  const std::uint8_t lsr = port->LineStatus;
  if (lsr & kLsrOe)
    code = kComOverrun;
  else if (lsr & kLsrPe)
    code = kComParity;
  else if (lsr & kLsrFe)
    code = kComFraming;
  if (code != kComOk) {
    port->LineStatus = static_cast<std::uint8_t>(port->LineStatus & ~kLsrErrors);
  } else if (port->RxOverflowCount > 0) {
    code = kComRingOverflow;
    port->RxOverflowCount = 0;
  }
  if (code != kComOk) ReportError(port, Reported(code));

  if (port->FlowLines != 0 && port->RxHeld != 0 && port->InCount < port->HwResumeLevel) {
    port->McrShadow = static_cast<std::uint8_t>(port->McrShadow ^ port->FlowLines);
    Out(port, kMcr, port->McrShadow);
    port->RxHeld = 0;
  }
  if (port->SwFlowOptions != 0 && port->XoffSent != 0 && port->InCount < port->XonLevel) {
    port->XoffSent = 0;
    WithInterruptsOff([&] { SendByteNow(port, port->XonChar); });
  }
}

void PeekChar(ComPort* port, std::uint8_t& ch, std::uint16_t position) {
  LastComError() = kComOk;
  // Position 0 names no byte of the ring.
  if (position == 0 || port->InCount < position) return ReportNoByte(port, ch);
  const std::size_t offset = static_cast<std::size_t>(port->InTail - port->InBuffer) + position - 1;
  ch = port->InBuffer[offset % port->InSize];
}

void PutChar(ComPort* port, std::uint8_t ch) {
  LastComError() = kComOk;
  if (port->OutCount >= port->OutSize) {
    ReportError(port, Reported(kComRingOverflow));
    return;
  }
  WithInterruptsOff([&] {
    *port->OutHead = ch;
    ++port->OutCount;
    port->OutHead = Advance(port->OutHead, port->OutBuffer, port->OutEnd);
    StartTransmit(port);
  });
}

bool CharReady(ComPort* port) { return port->InCount > 0; }
bool TransmitReady(ComPort* port) { return port->OutCount < port->OutSize; }

void GetBufferCounts(ComPort* port, std::uint16_t& inFree, std::uint16_t& outFree,
                     std::uint16_t& inUsed, std::uint16_t& outUsed) {
  inUsed = port->InCount;
  outUsed = port->OutCount;
  inFree = static_cast<std::uint16_t>(port->InSize - inUsed);
  outFree = static_cast<std::uint16_t>(port->OutSize - outUsed);
}

void FlushBuffers(ComPort* port, bool flushInput, bool flushOutput) {
  if (flushInput) {
    WithInterruptsOff([&] {
      port->InTail = port->InHead;
      port->InCount = 0;
    });
    if (port->RxHeld != 0) {
      port->RxHeld = 0;
      if (port->FlowLines & kFlowDtr)
        SetModemControl(port, port->FlowLineLevels & kFlowDtr, port->McrShadow & kMcrRts);
      if (port->FlowLines & kFlowRts)
        SetModemControl(port, port->McrShadow & kMcrDtr, port->FlowLineLevels & kFlowRts);
    }
    if (port->SwFlowOptions != 0 && port->XoffSent != 0) {
      port->XoffSent = 0;
      PutChar(port, port->XonChar);
    }
  }
  if (flushOutput) {
    WithInterruptsOff([&] {
      port->OutTail = port->OutHead;
      port->OutCount = 0;
    });
  }
}

std::uint8_t ReadLineStatus(ComPort* port) {
  port->LineStatus = In(port, kLsr);
  return port->LineStatus;
}

std::uint8_t GetModemStatus(ComPort* port) { return port->ModemStatus; }

void SetHardwareFlow(ComPort* port, bool enable, std::uint16_t stop, std::uint16_t resume,
                     std::uint16_t options) {
  LastComError() = kComOk;
  if (!enable) {
    port->FlowLines = 0;
    port->ModemMask = 0;
    return;
  }
  if (options == 0) {
    ReportError(port, Reported(kComNoFlowOptions));
    return;
  }
  if (!InRange(stop, kLowestFlowLevel, port->InSize) || !InRange(resume, kLowestFlowLevel, stop)) {
    ReportError(port, Reported(kComOutOfRange));
    return;
  }
  std::uint8_t lines = 0, lineLevels = 0, mask = 0, levels = 0;
  for (const HardwareFlowOption& o : kHardwareFlowOptions) {
    if ((options & o.option) == 0) continue;
    const std::uint8_t level = (options & o.invert) ? 0 : o.bit;
    if (o.gatesSending) {
      mask |= o.bit;
      levels |= level;
    } else {
      lines |= o.bit;
      lineLevels |= level;
    }
  }
  port->ModemMask = mask;
  port->ModemLevels = levels;
  port->FlowLines = lines;
  port->FlowLineLevels = lineLevels;
  port->HwStopLevel = stop;
  port->HwResumeLevel = resume;
}

std::uint8_t GetHardwareFlowState(ComPort* port) {
  if (port->FlowLines == 0 && port->ModemMask == 0) return 0;
  const bool txHeld = port->TxHold == kHoldModemLines;
  if (port->RxHeld != 0 && txHeld) return 4;
  if (txHeld) return 2;
  if (port->RxHeld != 0) return 3;
  return 1;
}

void SetSoftwareFlow(ComPort* port, bool enable, std::uint16_t xoffLevel, std::uint16_t xonLevel,
                     std::uint16_t options) {
  LastComError() = kComOk;
  if (!enable) {
    port->SwFlowOptions = 0;
    return;
  }
  if ((options & kSwSendXoff) && (!InRange(xoffLevel, kLowestFlowLevel, port->InSize) ||
                                  !InRange(xonLevel, kLowestFlowLevel, xoffLevel))) {
    ReportError(port, Reported(kComOutOfRange));
    return;
  }
  port->SwFlowOptions = static_cast<std::uint8_t>(options & 0xFF);
  port->XoffLevel = xoffLevel;
  port->XonLevel = xonLevel;
  port->TxStoppedByXoff = 0;
  port->XoffSent = 0;
}

std::uint8_t GetSoftwareFlowState(ComPort* port) {
  if (port->SwFlowOptions == 0) return 0;
  if (port->XoffSent != 0 && port->TxStoppedByXoff != 0) return 4;
  if (port->XoffSent != 0) return 3;
  if (port->TxStoppedByXoff != 0) return 2;
  return 1;
}

void SetFlowChars(ComPort* port, std::uint8_t xon, std::uint8_t xoff, bool forceResume) {
  if (forceResume && port->TxStoppedByXoff != 0) {
    port->TxStoppedByXoff = 0;
    if (port->OutCount > 0) StartTransmit(port);
  }
  // Equal characters could not tell XON from XOFF; the old pair stays.
  if (xon != xoff) {
    port->XonChar = xon;
    port->XoffChar = xoff;
  }
}

}  // namespace serial
