#pragma once
// A virtual PC for driving the serial layer in-process: a machine with UARTs
// on in-memory lines, a test clock on which every bus access takes an I/O
// cycle (so that the driver's polling loops see time pass, as on a real PC),
// and the serial layer started as the program starts it.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/pc/line.h"
#include "platform/pc/machine.h"
#include "serial/serial_base.h"

namespace serial_test {

// Records every access to the ports it is laid over, and passes it on.
class PortSpy final : public platform::pc::PortDevice {
 public:
  struct Access {
    bool write;
    std::uint16_t port;
    std::uint8_t value;
    bool operator==(const Access&) const = default;
  };
  PortSpy(std::uint16_t first, platform::pc::PortDevice& device) : first_(first), device_(device) {}
  std::uint8_t PortRead(std::uint16_t offset) override;
  void PortWrite(std::uint16_t offset, std::uint8_t value) override;
  bool ReadConsumes(std::uint16_t offset) const override { return device_.ReadConsumes(offset); }

  std::vector<Access> accesses;
  // The values written to one port, in order.
  std::vector<std::uint8_t> WritesTo(std::uint16_t port) const;

 private:
  std::uint16_t first_;
  platform::pc::PortDevice& device_;
};

struct RigUart {
  std::uint16_t base = 0;
  platform::pc::MemoryLine line;
  platform::pc::Uart* uart = nullptr;
};

class SerialRig {
 public:
  SerialRig();
  ~SerialRig();
  SerialRig(const SerialRig&) = delete;
  SerialRig& operator=(const SerialRig&) = delete;

  // A UART of `type` at `base` on IRQ `irq`, its line the in-memory double.
  RigUart& AddUart(std::uint16_t base = 0x3F8, int irq = 4,
                   platform::pc::UartType type = platform::pc::UartType::k16550A);
  // Lays a spy over the UART at `base` (eight ports).
  PortSpy& Spy(std::uint16_t base);

  // Lets `micros` pass and takes what falls due.
  void Run(std::int64_t micros);
  // Runs until `done` holds, at most `limit` microseconds.
  template <typename Done>
  bool RunUntil(Done done, std::int64_t limit = 2'000'000) {
    for (std::int64_t t = 0; t < limit && !done(); t += 100) Run(100);
    return done();
  }

  platform::pc::Machine machine;
  platform::pc::ManualClock clock;

 private:
  platform::pc::Clock* previousClock_ = nullptr;
  platform::pc::Machine* previousMachine_ = nullptr;
  std::deque<RigUart> uarts_;
  std::vector<std::unique_ptr<PortSpy>> spies_;
};

// Ticks since midnight: the first moment of the day at which the BIOS count reads `tick`.
platform::pc::LocalTime AtTick(std::int64_t tick);

}  // namespace serial_test
