/*
 * Routes each port access to the device mapped there, as an offset from the start of its range.
 * Newer mappings win over older ones, so every change to the list looks again for the newest UART
 * whose ports no later mapping overlaps, and records its range.
 */
#include "platform/pc/portbus.h"

#include <algorithm>

#include "platform/pc/uart.h"

namespace platform::pc {

void PortBus::Map(std::uint16_t first, std::uint16_t count, PortDevice* device) {
  // Addresses past the last one are not on the bus.
  const auto fits = static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0x10000u - first));
  // Eight ports at FFFCh are cut to four, as 10000h - FFFCh = 4.
  ranges_.push_back({first, fits, device, nullptr});
  FindUart();
}

void PortBus::Map(std::uint16_t first, std::uint16_t count, Uart* uart) {
  Map(first, count, static_cast<PortDevice*>(uart));
  // The call above stored the range without its UART, so the search must run again once it is set.
  ranges_.back().uart = uart;
  FindUart();
}

void PortBus::FindUart() {
  uart_ = nullptr;
  uartFirst_ = uartCount_ = 0;
  for (auto r = ranges_.rbegin(); r != ranges_.rend(); ++r) {
    if (!r->uart) continue;
    // A newer mapping over any of its registers answers there instead.
    const std::uint32_t end = std::uint32_t{r->first} + r->count;
    // Walking from the back up to r visits just the newer ranges. Ranges that merely touch do not
    // overlap: 3F8h with eight ports ends before 400h.
    const bool covered = std::any_of(ranges_.rbegin(), r, [&](const Range& n) {
      return n.first < end && std::uint32_t{n.first} + n.count > r->first;
    });
    if (covered) continue;
    uart_ = r->uart;
    uartFirst_ = r->first;
    uartCount_ = r->count;
    return;
  }
}

std::uint8_t PortBus::In(std::uint16_t port, bool& consumed) {
  consumed = false;
  const Range* r = Find(port);
  if (!r) return 0xFF;
  const auto offset = static_cast<std::uint16_t>(port - r->first);
  return r->uart ? r->uart->PortReadTaking(offset, consumed) : r->device->PortReadTaking(offset, consumed);
}

void PortBus::Out(std::uint16_t port, std::uint8_t value) {
  const Range* r = Find(port);
  if (!r) return;
  const auto offset = static_cast<std::uint16_t>(port - r->first);
  if (r->uart)
    r->uart->PortWrite(offset, value);
  else
    r->device->PortWrite(offset, value);
}

void PortBus::Unmap(PortDevice* device) {
  std::erase_if(ranges_, [device](const Range& r) { return r.device == device; });
  FindUart();
}

}  // namespace platform::pc
