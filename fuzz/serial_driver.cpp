// The serial driver on the virtual PC, its interrupt handler taking what the
// UART raises, under any sequence of calls, line characters, modem-line
// changes and clock steps, with flow control and ring sizes of any setting:
// after every step both rings stay inside their buffers, their counts agree
// with their pointers and never pass their sizes.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "serial/serial_base.h"
#include "serial/uart_driver.h"
#include "support/kit_session.h"
#include "support/serial_rig.h"

namespace {

using fuzzsupport::Fail;

constexpr platform::pc::UartType kTypes[] = {platform::pc::UartType::k8250B, platform::pc::UartType::k16450,
                                         platform::pc::UartType::k16550, platform::pc::UartType::k16550A};
constexpr std::int32_t kBauds[] = {300, 1200, 2400, 9600, 19200, 38400, 57600, 115200, 110, 50, 200000};

// The end pointer is one past the last byte, so both pointers must stay below it. A ring of size 0
// has its end at its start and fails the pointer check, before the modulus by the size is reached.
void CheckRing(const char* name, const std::uint8_t* buffer, const std::uint8_t* head, const std::uint8_t* tail,
               const std::uint8_t* end, std::uint16_t size, std::uint16_t count) {
  if (end - buffer != size) Fail(std::string(name) + " ring's end is not its size past its start");
  if (head < buffer || head >= end || tail < buffer || tail >= end) Fail(std::string(name) + " ring pointer outside it");
  if (count > size)
    Fail(std::string(name) + " ring count " + std::to_string(count) + " past its size " + std::to_string(size));
  // Adding the size keeps a wrapped difference from going negative: with size 8, head at 2 and
  // tail at 6, (2 - 6 + 8) % 8 is 4, the count. A full ring has head equal to tail, as an empty
  // one has, so the count is also taken modulo the size: 8 gives 0.
  if ((head - tail + size) % size != count % size) Fail(std::string(name) + " ring count disagrees with its pointers");
}

void CheckPort(const serial::ComPort* p) {
  if (p == nullptr) return;
  CheckRing("input", p->InBuffer, p->InHead, p->InTail, p->InEnd, p->InSize, p->InCount);
  CheckRing("output", p->OutBuffer, p->OutHead, p->OutTail, p->OutEnd, p->OutSize, p->OutCount);
}

// The port is passed by reference, so what an open does to the pointer reaches the caller's check
// and the next step.
void Step(FuzzedDataProvider& in, serial_test::SerialRig& rig, serial_test::RigUart& com1, serial::ComPort*& port) {
  using namespace serial;
  // Without a port the step can only try to open one; if the pointer stays null, the next step
  // tries again with new sizes. A ring of one byte is allowed, where head and tail are always
  // equal.
  if (port == nullptr) {
    OpenPort(port, 0, in.ConsumeIntegralInRange<std::uint16_t>(1, 4200), in.ConsumeIntegralInRange<std::uint16_t>(1, 4200));
    return;
  }
  std::uint8_t ch = 0;
  switch (in.ConsumeIntegralInRange(0, 15)) {
    case 0:
      PutChar(port, in.ConsumeIntegral<std::uint8_t>());
      break;
    case 1:
      GetChar(port, ch);
      break;
    case 2:
      // The position may lie past the characters waiting, and in a small ring past the ring
      // itself.
      PeekChar(port, ch, in.ConsumeIntegralInRange<std::uint16_t>(0, 300));
      break;
    case 3: {
      const std::string bytes = in.ConsumeRandomLengthString(64);
      com1.line.Feed(bytes);
      break;
    }
    case 4:
      com1.line.Feed(platform::pc::LineChar{in.ConsumeIntegral<std::uint8_t>(), static_cast<std::uint8_t>(in.ConsumeIntegral<std::uint8_t>() & 0x1C)});
      break;
    case 5:
      com1.line.SetInputs({.cts = in.ConsumeBool(), .dsr = in.ConsumeBool(), .ri = in.ConsumeBool(), .dcd = in.ConsumeBool()});
      break;
    // Two of the sixteen choices let time pass, so it is drawn twice as often as any other action.
    case 6:
    case 7:
      rig.Run(in.ConsumeIntegralInRange<std::int64_t>(0, 5'000));
      break;
    case 8:
      SetLineFormat(port, in.PickValueInArray(kBauds), in.ConsumeIntegralInRange<std::uint8_t>(0, 5),
                    in.ConsumeIntegralInRange<std::uint8_t>(4, 9), in.ConsumeIntegralInRange<std::uint8_t>(0, 3));
      break;
    case 9:
      SetModemControl(port, in.ConsumeBool(), in.ConsumeBool());
      break;
    case 10:
      // The 16-bit values are drawn without regard to the ring sizes, so they can be far above the
      // 4200 bytes a ring has at most.
      SetSoftwareFlow(port, in.ConsumeBool(), in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>(),
                      in.ConsumeIntegralInRange<std::uint16_t>(0, 3));
      break;
    case 11:
      SetHardwareFlow(port, in.ConsumeBool(), in.ConsumeIntegral<std::uint16_t>(), in.ConsumeIntegral<std::uint16_t>(),
                      in.ConsumeIntegral<std::uint16_t>());
      break;
    case 12:
      FlushBuffers(port, in.ConsumeBool(), in.ConsumeBool());
      break;
    case 13:
      if (in.ConsumeBool()) {
        SendBreak(port);
      } else {
        StartTransmit(port);
      }
      break;
    case 14:
      SetFlowChars(port, in.ConsumeIntegral<std::uint8_t>(), in.ConsumeIntegral<std::uint8_t>(), in.ConsumeBool());
      break;
    // Only 15 comes here.
    default:
      ClosePort(port);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  serial_test::SerialRig rig;
  serial_test::RigUart& com1 = rig.AddUart(0x3F8, 4, in.PickValueInArray(kTypes));
  serial::ComPort* port = nullptr;
  // Once the input is used up, each draw would give its lowest value and repeat the same step, so
  // the loop stops there.
  for (int steps = 0; steps < 500 && in.remaining_bytes() > 0; ++steps) {
    Step(in, rig, com1, port);
    CheckPort(port);
  }
  // All inputs run in one process, so a port still open is closed here, while its rig exists.
  if (port != nullptr) serial::ClosePort(port);
  return 0;
}
