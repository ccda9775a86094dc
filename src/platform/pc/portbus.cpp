#include "platform/pc/portbus.h"

#include <algorithm>

namespace platform {

void PortBus::Map(std::uint16_t first, std::uint16_t count, PortDevice* device) {
  ranges_.push_back({first, count, device});
}

void PortBus::Unmap(PortDevice* device) {
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
}

const PortBus::Range* PortBus::Find(std::uint16_t port) const {
  // The newest mapping wins, so a test can lay a device over another.
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it)
    if (port >= it->first && port - it->first < it->count) return &*it;
  return nullptr;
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
