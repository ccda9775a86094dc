#include "platform/pc/video.h"

#include <algorithm>
#include <array>

#include "platform/pc/attribute.h"
#include "platform/pc/machine.h"
#include "platform/pc/portbus.h"

namespace platform::pc::video {
namespace {

// The CGA's input status register (3DAh), driven by a model of the 6845's beam
// in 80-column text: 114 character clocks a scan line of which 80 are shown,
// 262 lines a frame of which 200 are shown, vertical sync from line 224 for 16
// lines. Each status read costs one ISA bus cycle, about two character clocks,
// so a program that polls the port sees the beam move without any host timing.
class CgaStatusPort final : public PortDevice {
 public:
  static constexpr std::uint8_t kDisplayInactive = 0x01;  // bit 0: horizontal or vertical retrace
  static constexpr std::uint8_t kVerticalRetrace = 0x08;  // bit 3
  static constexpr int kCharsPerLine = 114;
  static constexpr int kShownChars = kColumns;
  static constexpr int kLinesPerFrame = 262;
  static constexpr int kShownLines = 200;
  static constexpr int kVsyncFirstLine = 224;
  static constexpr int kVsyncLines = 16;
  static constexpr int kClocksPerRead = 2;

  void Reset() { beam_ = 0; }

  std::uint8_t PortRead(std::uint16_t) override {
    std::uint8_t status = Status();
    beam_ = (beam_ + kClocksPerRead) % (kCharsPerLine * kLinesPerFrame);
    return status;
  }
  void PortWrite(std::uint16_t, std::uint8_t) override {}

 private:
  std::uint8_t Status() const {
    int line = beam_ / kCharsPerLine;
    int column = beam_ % kCharsPerLine;
    std::uint8_t status = 0;
    if (column >= kShownChars || line >= kShownLines) status |= kDisplayInactive;
    if (line >= kVsyncFirstLine && line < kVsyncFirstLine + kVsyncLines) status |= kVerticalRetrace;
    return status;
  }

  int beam_ = 0;
};

struct VideoState {
  VideoConfig config;
  std::array<std::uint8_t, kWindowBytes> monoMemory{};
  std::array<std::uint8_t, kWindowBytes> colourMemory{};
  // A window is blanked when first looked at after a reset: a run uses one
  // of the two, and the other's pages are never touched.
  bool monoBlankDue = false;
  bool colourBlankDue = false;
  Cursor cursor;
  CgaStatusPort status;
  PortBus* statusBus = nullptr;
  ChangeListener listener = nullptr;
};

// Constant-initialised: every cell write passes through here.
constinit VideoState state;

VideoState& State() { return state; }

void FillBlank(std::span<std::uint8_t> memory) {
  for (std::size_t i = 0; i + 1 < memory.size(); i += 2) {
    memory[i] = ' ';
    memory[i + 1] = kPlainAttribute;
  }
}

bool IsColourAdapter(Adapter a) { return a != Adapter::kMda; }
bool HasEgaBios(Adapter a) {
  return a == Adapter::kVga || a == Adapter::kEgaColour || a == Adapter::kEgaMono;
}
bool HasVideoAddressingControl(Adapter a) { return a == Adapter::kVga || a == Adapter::kMcga; }

void SetCursorShape(Registers& r) {
  auto& c = State().cursor;
  c.startLine = r.ch();
  c.endLine = r.cl();
  NotifyChanged();
}

void SetCursorPosition(Registers& r) {
  // One display page is modelled; other pages keep no cursor.
  if (r.bh() == 0) MoveCursor(r.dh(), r.dl());
}

void GetCursorPosition(Registers& r) {
  const auto& c = State().cursor;
  r.dx = Registers::Pair(c.row, c.col);
  r.cx = Registers::Pair(c.startLine, c.endLine);
}

void GetVideoMode(Registers& r) {
  r.ax = Registers::Pair(kColumns, State().config.mode);
  r.bx = Registers::Pair(0, r.bl());
}

// BL 10h answers on the EGA and VGA: BH 0 colour, 1 monochrome; BL the memory
// size code (3: 256 KiB); CH the feature bits; CL the switch settings.
// BL 32h (enable video addressing) answers AL = 12h on the VGA and MCGA.
void AlternateSelect(Registers& r) {
  Adapter a = State().config.adapter;
  constexpr std::uint8_t kGetEgaInfo = 0x10;
  constexpr std::uint8_t kVideoAddressing = 0x32;
  if (r.bl() == kGetEgaInfo && HasEgaBios(a)) {
    std::uint8_t mono = a == Adapter::kEgaMono ? 1 : 0;
    r.bx = Registers::Pair(mono, 3);
    r.cx = Registers::Pair(0x00, mono ? 0x0B : 0x09);
  } else if (r.bl() == kVideoAddressing && HasVideoAddressingControl(a)) {
    r.ax = Registers::Pair(r.ah(), 0x12);
  }
}

// AL 0 asks for the state buffer size; only the VGA BIOS has the function.
void SaveRestoreState(Registers& r) {
  if (State().config.adapter != Adapter::kVga || r.al() != 0) return;
  r.ax = Registers::Pair(r.ah(), 0x1C);
  r.bx = 0x0D;  // 64-byte blocks for hardware, BIOS data and DAC state
}

using Service = void (*)(Registers&);
struct ServiceEntry {
  std::uint8_t function;
  Service service;
};
constexpr std::array<ServiceEntry, 6> kServices{{
    {kSetCursorShape, SetCursorShape},
    {kSetCursorPosition, SetCursorPosition},
    {kGetCursorPosition, GetCursorPosition},
    {kGetVideoMode, GetVideoMode},
    {kAlternateSelect, AlternateSelect},
    {kVideoState, SaveRestoreState},
}};

}  // namespace

void VideoReset(const VideoConfig& config) {
  auto& s = State();
  s.config = config;
  if (s.config.rows != 43 && s.config.rows != 50) s.config.rows = kStandardRows;
  s.monoBlankDue = s.colourBlankDue = true;
  s.cursor = Cursor{};
  s.status.Reset();
  PortBus& bus = CurrentMachine().bus;
  // A bus mapped before belongs to a machine that may be gone; only ours is touched.
  if (s.statusBus == &bus) bus.Unmap(&s.status);
  s.statusBus = nullptr;
  if (IsColourAdapter(s.config.adapter)) {
    bus.Map(kCgaStatusPort, 1, &s.status);
    s.statusBus = &bus;
  }
  NotifyChanged();
}

const VideoConfig& Config() { return State().config; }

std::span<std::uint8_t> SegmentMemory(std::uint16_t segment) {
  auto& s = State();
  const auto window = [](std::span<std::uint8_t> memory, bool& blankDue) {
    if (blankDue) FillBlank(memory);
    blankDue = false;
    return memory;
  };
  if (segment == kColourSegment) return window(s.colourMemory, s.colourBlankDue);
  if (segment == kMonoSegment) return window(s.monoMemory, s.monoBlankDue);
  return {};
}

PortDevice& StatusPort() { return State().status; }

std::uint16_t DisplaySegment() { return Monochrome() ? kMonoSegment : kColourSegment; }

std::span<const std::uint8_t> DisplayedCells() { return DisplayedCellsForWrite(); }

std::span<std::uint8_t> DisplayedCellsForWrite() {
  return SegmentMemory(DisplaySegment()).first(static_cast<std::size_t>(Rows() * kBytesPerRow));
}

int Rows() { return State().config.rows; }
bool Monochrome() { return State().config.mode == kModeMonoText; }

const Cursor& HardwareCursor() { return State().cursor; }
void MoveCursor(std::uint8_t row, std::uint8_t col) {
  auto& c = State().cursor;
  c.row = row;
  c.col = col;
  NotifyChanged();
}

bool CursorVisible() { return (State().cursor.startLine & kCursorOff) == 0; }

void Int10(Registers& regs) {
  for (const auto& e : kServices)
    if (e.function == regs.ah()) return e.service(regs);
}

void SetChangeListener(ChangeListener listener) { State().listener = listener; }

void NotifyChanged() {
  // A program that changes the screen is not just polling.
  CurrentMachine().ProgramProgress();
  if (auto l = State().listener) l();
}

}  // namespace platform::pc::video
