#include "platform/pc/portbus.h"

#include <algorithm>

namespace platform {

void PortBus::Map(std::uint16_t first, std::uint16_t count, PortDevice* device) {
  ranges_.push_back({first, count, device});
  Decode(ranges_.size() - 1);
}

void PortBus::Unmap(PortDevice* device) {
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
  std::fill(decode_.begin(), decode_.end(), 0);
  for (std::size_t i = 0; i < ranges_.size(); ++i) Decode(i);
}

void PortBus::Decode(std::size_t index) {
  // The newest mapping wins, so a test can lay a device over another.
  const Range& r = ranges_[index];
  for (std::uint32_t port = r.first; port < r.first + r.count && port < decode_.size(); ++port)
    decode_[port] = static_cast<std::uint16_t>(index + 1);
}

std::uint8_t PortBus::In(std::uint16_t port) {
  const Range* r = Find(port);
  return r ? r->device->PortRead(static_cast<std::uint16_t>(port - r->first)) : 0xFF;
}

std::uint8_t PortBus::In(std::uint16_t port, bool& consumed) {
  const Range* r = Find(port);
  consumed = false;
  if (!r) return 0xFF;
  const auto offset = static_cast<std::uint16_t>(port - r->first);
  consumed = r->device->ReadConsumes(offset);
  return r->device->PortRead(offset);
}

void PortBus::Out(std::uint16_t port, std::uint8_t value) {
  if (const Range* r = Find(port)) r->device->PortWrite(static_cast<std::uint16_t>(port - r->first), value);
}

}  // namespace platform
