// The UART model under any register traffic, line characters, modem-line
// changes and clock steps, for each chip of the family. What a program reads
// back is always a state the chip can be in: no reserved bit set, an
// interrupt identification the datasheet lists, TEMT only with THRE, the
// modem status looped back from MCR in loop mode; the interrupt line high
// only with OUT2 on and never with no source enabled; no event left due after
// the clock has been caught up; no more characters sent or received than
// were written and fed.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/uart.h"
#include "support/kit_session.h"

namespace {

using namespace platform::pc::uart;
using fuzzsupport::Fail;

constexpr platform::pc::UartType kTypes[] = {platform::pc::UartType::k8250B, platform::pc::UartType::k16450,
                                         platform::pc::UartType::k16550, platform::pc::UartType::k16550A};

struct Model {
  platform::pc::MemoryLine line;
  platform::pc::Uart uart;
  std::int64_t now = 0;
  std::size_t thrWrites = 0;  // characters handed to the transmitter
  std::size_t fed = 0;        // characters put on the receive line
  std::size_t received = 0;   // RBR reads with data ready

  explicit Model(platform::pc::UartType type) : uart(type, line) {}

  bool Dlab() { return (uart.PortRead(kLcr) & kLcrDlab) != 0; }
  std::uint8_t Mcr() { return uart.PortRead(kMcr); }

  void CheckRead(std::uint16_t offset, std::uint8_t v, bool dlab, std::uint8_t mcr) {
    const platform::pc::UartVariant& chip = uart.Variant();
    switch (offset) {
      case kIer:
        if (!dlab && (v & ~kIerMask) != 0) Fail("IER reads reserved bits");
        break;
      case kIir: {
        const std::uint8_t id = v & kIirIdMask;
        if ((v & 0x30) != 0) Fail("IIR reads bits 5-4");
        if (id != kIirNoInt && id != kIirMsi && id != kIirThri && id != kIirRdi && id != kIirRlsi && id != kIirTimeout)
          Fail("IIR reads an identification no chip gives");
        if (!chip.hasFifoControl && ((v & kIirFifoMask) != 0 || id == kIirTimeout))
          Fail("a chip without FIFOs reports them in IIR");
        break;
      }
      case kMcr:
        if ((v & ~kMcrMask) != 0) Fail("MCR reads bits 7-5");
        break;
      case kLsr:
        if ((v & kLsrTemt) && !(v & kLsrThre)) Fail("LSR: transmitter empty with its holding register full");
        if (!chip.hasFifoControl && (v & kLsrFifoError)) Fail("LSR: FIFO error on a chip without FIFOs");
        break;
      case kMsr:
        if (mcr & kMcrLoop) {
          const bool ok = ((v & kMsrCts) != 0) == ((mcr & kMcrRts) != 0) && ((v & kMsrDsr) != 0) == ((mcr & kMcrDtr) != 0) &&
                          ((v & kMsrRi) != 0) == ((mcr & kMcrOut1) != 0) && ((v & kMsrDcd) != 0) == ((mcr & kMcrOut2) != 0);
          if (!ok) Fail("MSR in loop mode is not MCR looped back");
        }
        break;
      case kScr:
        if (!chip.hasScratch && v != 0xFF) Fail("the 8250B's missing scratch register reads other than FFh");
        break;
      default:
        break;
    }
  }

  void CheckState() {
    const std::uint8_t mcr = Mcr();
    if (uart.IrqLevel() && (!(mcr & kMcrOut2) || (mcr & kMcrLoop))) Fail("interrupt line high without OUT2");
    if (!Dlab() && uart.IrqLevel() && uart.PortRead(kIer) == 0) Fail("interrupt line high with no source enabled");
    if (line.Sent().size() > thrWrites) Fail("more characters sent than written");
    if (received > fed + thrWrites) Fail("more characters received than fed");
  }

  void Step(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange(0, 6)) {
      case 0: {
        const auto offset = in.ConsumeIntegralInRange<std::uint16_t>(0, kRegisterCount - 1);
        const auto value = in.ConsumeIntegral<std::uint8_t>();
        if (offset == kThr && !Dlab()) ++thrWrites;
        uart.PortWrite(offset, value);
        break;
      }
      case 1: {
        const auto offset = in.ConsumeIntegralInRange<std::uint16_t>(0, kRegisterCount - 1);
        const bool dlab = Dlab();
        const std::uint8_t mcr = Mcr();
        const bool ready = (uart.PortRead(kLsr) & kLsrDr) != 0;
        const std::uint8_t v = uart.PortRead(offset);
        if (offset == kRbr && !dlab && ready) ++received;
        CheckRead(offset, v, dlab, mcr);
        break;
      }
      case 2: {
        const auto data = in.ConsumeIntegral<std::uint8_t>();
        const auto errors = static_cast<std::uint8_t>(in.ConsumeIntegral<std::uint8_t>() & (kLsrPe | kLsrFe | kLsrBi));
        line.Feed(platform::pc::LineChar{data, errors});
        ++fed;
        break;
      }
      case 3:
        line.SetInputs({.cts = in.ConsumeBool(), .dsr = in.ConsumeBool(), .ri = in.ConsumeBool(), .dcd = in.ConsumeBool()});
        break;
      case 4:
      case 5: {
        now += in.ConsumeIntegralInRange<std::int64_t>(0, 20'000);
        uart.AdvanceTo(now);
        if (const auto next = uart.NextEventMicros(); next && *next <= now) Fail("an event left due after AdvanceTo");
        break;
      }
      default:
        uart.Reset();
        break;
    }
    CheckState();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  Model m(in.PickValueInArray(kTypes));
  m.uart.Reset();
  for (int steps = 0; steps < 2000 && in.remaining_bytes() > 0; ++steps) m.Step(in);
  return 0;
}
