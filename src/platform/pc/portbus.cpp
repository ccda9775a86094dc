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

}  // namespace platform
