// The local ANSI emulation on any bytes: after every byte the window, both
// cursors and the parameter store stay in their bounds, and nothing outside
// the window is drawn.
#include <cstddef>
#include <cstdint>

#include "doorkit/ansi_feed.h"
#include "support/kit_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  fuzzsupport::StartKitSession(fuzzsupport::ShapeFromByte(data[0]));
  for (std::size_t i = 1; i < size; ++i) {
    doorkit::AnsiFeed(static_cast<char>(data[i]));
    fuzzsupport::CheckConsole();
  }
  fuzzsupport::CheckVideoMemory();
  return 0;
}
