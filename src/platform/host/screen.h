#pragma once
// The sysop's screen: the text buffer and the hardware cursor drawn on the
// host terminal. Only the buffer is drawn, each cell as its code page 437
// glyph in UTF-8, so no byte that the door was sent can act on the terminal.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/video.h"

namespace platform::host::screen {

// The UTF-8 text of a code page 437 character as the PC shows it; control
// codes have their glyphs (01h is a smiling face), 00h shows blank.
std::string_view Glyph(std::uint8_t c);

// What the display shows at one moment.
struct Frame {
  std::span<const std::uint8_t> cells;  // rows x 80 cells: character, attribute
  int rows = 25;
  pc::video::Cursor cursor;
  bool monochrome = false;  // mode 7: MDA attributes (underline, bright, reverse)
};

// The terminal sequence that selects how `attribute` looks.
std::string AttributeSequence(std::uint8_t attribute, bool monochrome);

// Turns frames into terminal output. Remembers what the terminal shows and
// sends only the cells that differ, then the cursor.
class Renderer {
 public:
  // The terminal's size; cells beyond it are not drawn. A change redraws all.
  void SetTerminalSize(int rows, int cols);
  // Forget what the terminal shows: the next frame draws every cell.
  void Invalidate();
  std::string Render(const Frame& frame);

 private:
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFF;
  void MoveTo(std::string& out, int row, int col);
  void SelectAttribute(std::string& out, std::uint8_t attribute, bool monochrome);

  int termRows_ = 0;
  int termCols_ = 0;
  bool clearFirst_ = true;
  std::vector<std::uint32_t> shown_;  // per cell: character | attribute << 8
  int row_ = -1;                      // the terminal's cursor, -1 when unknown
  int col_ = -1;
  int attribute_ = -1;
  int cursorShown_ = -1;  // 1 shown, 0 hidden, -1 unknown
  int cursorStyle_ = -1;
};

// Draws on `fd` from now on (-1: stop drawing). The first frame draws everything.
void ScreenAttach(int fd);
// Asked while the terminal takes no output: true when the door has been asked
// to stop, and the frame is then given up rather than waited for.
using StopProbe = bool (*)();
void SetStopProbe(StopProbe probe);
int ScreenFd();
// The text buffer or the cursor changed: draws at once unless the last frame
// is less than 1/30 s old, in which case a later Refresh or Flush draws it.
void Changed();
// Draws a change that is still waiting once 1/30 s has passed since the last frame.
void Refresh();
// Draws what changed now, whatever the time.
void Flush();
// Sounds the terminal's bell with the next frame.
void Bell();

}  // namespace platform::host::screen
