#pragma once
// The PC's I/O port space: byte reads and writes dispatched by address to the
// devices mapped there. An address where no device answers reads 0FFh.

#include <cstdint>
#include <vector>

namespace platform {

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
  void Unmap(PortDevice* device);
  std::uint8_t In(std::uint16_t port) {
    const Range* r = Find(port);
    return r ? r->device->PortRead(static_cast<std::uint16_t>(port - r->first)) : 0xFF;
  }
  // The same, telling whether the read took something out of the device.
  std::uint8_t In(std::uint16_t port, bool& consumed) {
    const Range* r = Find(port);
    consumed = false;
    if (!r) return 0xFF;
    return r->device->PortReadTaking(static_cast<std::uint16_t>(port - r->first), consumed);
  }
  void Out(std::uint16_t port, std::uint8_t value) {
    if (const Range* r = Find(port)) r->device->PortWrite(static_cast<std::uint16_t>(port - r->first), value);
  }

 private:
  struct Range {
    std::uint16_t first;
    std::uint16_t count;
    PortDevice* device;
  };
  const Range* Find(std::uint16_t port) const {
    const std::uint16_t slot = decode_[port];
    return slot ? &ranges_[slot - 1] : nullptr;
  }
  // Lays mapping `index` over the addresses it covers.
  void Decode(std::size_t index);
  std::vector<Range> ranges_;
  // Each address's mapping, as its index in ranges_ plus one (0: none),
  // looked up directly: the bus is read and written several times for each
  // byte on the line.
  std::vector<std::uint16_t> decode_ = std::vector<std::uint16_t>(0x10000);
};

}  // namespace platform
