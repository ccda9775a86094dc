#pragma once
// The PC's display adapter: text buffer memory at B800h (B000h in mode 7),
// the BIOS video service (interrupt 10h) and the CGA status port 3DAh.
//
// The adapter class and the video mode are part of the model so that the
// door's adapter probes meet every kind of card; a plain run is a VGA in
// mode 3 with 25 rows (43 or 50 with DOOR_ROWS).

#include <cstdint>
#include <span>

#include "platform/pc/portbus.h"

namespace platform::pc::video {

enum class Adapter : std::uint8_t { kVga, kMcga, kEgaColour, kEgaMono, kCga, kMda };

inline constexpr std::uint8_t kModeColourText = 3;  // 80x25 colour text
inline constexpr std::uint8_t kModeMonoText = 7;    // 80x25 monochrome text
inline constexpr std::uint16_t kColourSegment = 0xB800;
inline constexpr std::uint16_t kMonoSegment = 0xB000;
inline constexpr int kColumns = 80;
inline constexpr int kStandardRows = 25;  // DOOR_ROWS may ask for 43 or 50
inline constexpr int kBytesPerCell = 2;
inline constexpr int kBytesPerRow = kColumns * kBytesPerCell;
inline constexpr int kMaxRows = 50;
// Each adapter's memory window: 32 KiB at B000h and 32 KiB at B800h.
inline constexpr int kWindowBytes = 0x8000;
inline constexpr std::uint16_t kCgaStatusPort = 0x3DA;

struct VideoConfig {
  Adapter adapter = Adapter::kVga;
  std::uint8_t mode = kModeColourText;
  int rows = kStandardRows;  // 25, 43 or 50
};

// Power-on state for `config`: both memory windows blank (space on light grey),
// cursor at the top-left with the normal underline shape, the status port
// mapped on the current machine's bus (colour adapters only).
void VideoReset(const VideoConfig& config);
const VideoConfig& Config();

// The text memory seen through `segment` (B000h or B800h, kWindowBytes long);
// empty for any other segment.
std::span<std::uint8_t> SegmentMemory(std::uint16_t segment);
// The status port's model, as mapped at 3DAh on colour adapters.
PortDevice& StatusPort();

// The segment the display shows: B000h in mode 7, else B800h.
std::uint16_t DisplaySegment();
// The cells the display shows: Rows() x kColumns cells of character, attribute.
std::span<const std::uint8_t> DisplayedCells();
std::span<std::uint8_t> DisplayedCellsForWrite();
int Rows();
bool Monochrome();  // mode 7: attributes read as MDA attributes

// The hardware cursor, 0-based as the BIOS keeps it.
struct Cursor {
  std::uint8_t row = 0;
  std::uint8_t col = 0;
  std::uint8_t startLine = 6;  // bit 5 set: cursor off
  std::uint8_t endLine = 7;
};
inline constexpr std::uint8_t kCursorOff = 0x20;
const Cursor& HardwareCursor();
// What service 02h does for page 0, without the register round trip.
void MoveCursor(std::uint8_t row, std::uint8_t col);
bool CursorVisible();

// Interrupt 10h's register file: the services read and write the 8-bit halves.
struct Registers {
  std::uint16_t ax = 0;
  std::uint16_t bx = 0;
  std::uint16_t cx = 0;
  std::uint16_t dx = 0;

  static constexpr std::uint8_t Hi(std::uint16_t r) { return static_cast<std::uint8_t>(r >> 8); }
  static constexpr std::uint8_t Lo(std::uint16_t r) { return static_cast<std::uint8_t>(r); }
  static constexpr std::uint16_t Pair(std::uint8_t hi, std::uint8_t lo) {
    return static_cast<std::uint16_t>(hi << 8 | lo);
  }
  std::uint8_t ah() const { return Hi(ax); }
  std::uint8_t al() const { return Lo(ax); }
  std::uint8_t bh() const { return Hi(bx); }
  std::uint8_t bl() const { return Lo(bx); }
  std::uint8_t ch() const { return Hi(cx); }
  std::uint8_t cl() const { return Lo(cx); }
  std::uint8_t dh() const { return Hi(dx); }
  std::uint8_t dl() const { return Lo(dx); }
};

// BIOS video service functions (AH).
enum VideoFunction : std::uint8_t {
  kSetCursorShape = 0x01,    // CH start line (bit 5: off), CL end line
  kSetCursorPosition = 0x02, // BH page, DH row, DL column
  kGetCursorPosition = 0x03, // BH page -> DH row, DL column, CH/CL shape
  kGetVideoMode = 0x0F,      // -> AL mode, AH columns, BH page
  kAlternateSelect = 0x12,   // BL 10h: EGA information; BL 32h: video addressing
  kVideoState = 0x1C,        // VGA save/restore state; AL 0: buffer size
};

// Interrupt 10h. Functions the adapter does not have leave the registers alone,
// which is how the probes tell the classes apart.
void Int10(Registers& regs);

// Called after every change to the cursor or to the text memory made through
// the platform, so that the sysop's screen can catch up; may be empty.
using ChangeListener = void (*)();
void SetChangeListener(ChangeListener listener);
void NotifyChanged();

}  // namespace platform::pc::video
