#pragma once
// The PC's I/O port space: byte reads and writes dispatched by address to the
// devices mapped there. An address where no device answers reads 0FFh.

#include <cstdint>
#include <vector>

namespace platform::pc {

class Uart;

class PortDevice {
 public:
  virtual ~PortDevice() = default;
  // `offset` counts from the first port of the mapping.
  virtual std::uint8_t PortRead(std::uint16_t offset) = 0;
  virtual void PortWrite(std::uint16_t offset, std::uint8_t value) = 0;
  // Whether reading `offset` now takes something out of the device (a
  // received byte): such a read is progress even when it gives the same value.
  virtual bool ReadConsumes(std::uint16_t offset) const {
    (void)offset;
    return false;
  }
  // A read that also tells whether it took something: one call where the bus
  // is read several times for each byte on the line.
  virtual std::uint8_t PortReadTaking(std::uint16_t offset, bool& consumed) {
    consumed = ReadConsumes(offset);
    return PortRead(offset);
  }
};

class PortBus {
 public:
  void Map(std::uint16_t first, std::uint16_t count, PortDevice* device);
  // A UART is also known as one, so that the processor can call it directly.
  void Map(std::uint16_t first, std::uint16_t count, Uart* uart);
  void Unmap(PortDevice* device);
  std::uint8_t In(std::uint16_t port) {
    const Range* r = Find(port);
    return r ? r->device->PortRead(static_cast<std::uint16_t>(port - r->first)) : 0xFF;
  }
  // The same, telling whether the read took something out of the device.
  // A UART is called directly, not through the virtual dispatch: it takes
  // several accesses for each byte on the line.
  std::uint8_t In(std::uint16_t port, bool& consumed);
  void Out(std::uint16_t port, std::uint8_t value);
  // The UART whose registers `port` is one of, when no newer mapping lies
  // over them, with the register's offset: one compare, where the processor
  // makes several accesses for each byte on the line. nullptr: ask In or Out.
  Uart* UartAt(std::uint16_t port, std::uint16_t& offset) const {
    offset = static_cast<std::uint16_t>(port - uartFirst_);
    return offset < uartCount_ ? uart_ : nullptr;
  }

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    PortDevice* device;
    Uart* uart;  // the same device when it is a UART, else nullptr
  };
  // A board maps a handful of devices: the newest mapping is looked at first
  // (so a test can lay a device over another), and the UART, mapped last,
  // is found at once for the several accesses it takes for each byte on the
  // line.
  const Range* Find(std::uint16_t port) const {
    for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r)
      if (static_cast<std::uint16_t>(port - r->first) < r->count) return &*r;
    return nullptr;
  }
  void FindUart();  // the newest UART no newer mapping covers, if any
  std::vector<Range> ranges_;
  Uart* uart_ = nullptr;
  std::uint16_t uartFirst_ = 0;
  std::uint16_t uartCount_ = 0;  // 0 while there is none
};

}  // namespace platform::pc
