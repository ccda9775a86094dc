#include "doorkit/video.h"

#include "platform/pc/cpu.h"
#include "platform/pc/video.h"

namespace doorkit {
namespace {

namespace pv = platform::pc::video;

enum class AdapterClass { kVga, kMcga, kEga, kCga, kMda };

struct VideoModuleState {
  std::uint16_t videoSegment = pv::kColourSegment;
  std::uint8_t retraceWait = 0;
};

VideoModuleState& State() {
  static VideoModuleState state;
  return state;
}

// Input status bits of port 3DAh.
constexpr std::uint8_t kStatusRetrace = 0x01;          // horizontal or vertical retrace
constexpr std::uint8_t kStatusVerticalRetrace = 0x08;  // vertical retrace

pv::Registers CallVideo(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0) {
  pv::Registers r;
  r.ax = ax;
  r.bx = bx;
  r.cx = cx;
  pv::Int10(r);
  return r;
}

// The probes in the order the cards are told apart; a BIOS answers only the
// functions its card has, leaving the registers as they were otherwise.
AdapterClass ClassifyAdapter(std::uint8_t mode) {
  if (CallVideo(0x1C00, 0, 0xFFFF).al() == 0x1C) return AdapterClass::kVga;
  if (CallVideo(0x1200, 0x0032).al() == 0x12) return AdapterClass::kMcga;
  pv::Registers ega = CallVideo(0x1200, 0xFF10, 0xFFFF);
  bool mono = mode == pv::kModeMonoText;
  if (ega.cx != 0xFFFF && ega.bh() <= 1 && (ega.bh() == 1) == mono) return AdapterClass::kEga;
  return mono ? AdapterClass::kMda : AdapterClass::kCga;
}

// Waits for the start of a retrace unless the beam is already in the vertical one.
void WaitForRetrace() {
  if (platform::pc::PortIn(pv::kCgaStatusPort) & kStatusVerticalRetrace) return;
  while (platform::pc::PortIn(pv::kCgaStatusPort) & kStatusRetrace) {
  }
  while (!(platform::pc::PortIn(pv::kCgaStatusPort) & kStatusRetrace)) {
  }
}

}  // namespace

void VideoInit() {
  auto& s = State();
  std::uint8_t mode = CallVideo(pv::kGetVideoMode << 8).al();
  s.videoSegment = mode == pv::kModeMonoText ? pv::kMonoSegment : pv::kColourSegment;
  s.retraceWait = ClassifyAdapter(mode) == AdapterClass::kCga ? 1 : 0;
}

std::uint16_t VideoSegment() { return State().videoSegment; }
std::uint8_t RetraceWait() { return State().retraceWait; }

namespace {

void StoreCells(std::string_view text, std::uint8_t row, std::uint8_t column, std::uint8_t attribute,
                bool retraceWait) {
  if (text.empty()) return;
  auto memory = pv::SegmentMemory(State().videoSegment);
  // Offsets are 16-bit, as the processor forms them within the segment.
  auto offset = static_cast<std::uint16_t>((row - 1) * pv::kBytesPerRow + (column - 1) * pv::kBytesPerCell);
  for (char c : text) {
    if (retraceWait) WaitForRetrace();
    if (offset + 1u < memory.size()) {
      // Character then attribute, as the adapter lays out a cell.
      memory[offset] = static_cast<std::uint8_t>(c);
      memory[offset + 1u] = attribute;
    }
    offset = static_cast<std::uint16_t>(offset + pv::kBytesPerCell);
  }
  pv::NotifyChanged();
}

}  // namespace

void WriteCells(std::string_view text, std::uint8_t row, std::uint8_t column,
                std::uint8_t attribute) {
  StoreCells(text, row, column, attribute, State().retraceWait != 0);
}

void WriteCellsNoWait(std::string_view text, std::uint8_t row, std::uint8_t column,
                      std::uint8_t attribute) {
  StoreCells(text, row, column, attribute, false);
}

}  // namespace doorkit
