#pragma once
// Everything the door shows goes out here, to two places at once: the caller's
// line (and the capture file while capture is on) and the sysop's screen.
//
// The board's markup, translated by WriteColoured: "@X" and two hexadecimal
// digits (background, foreground, PC colour numbers), the word "@CLS@", other
// @-words shown upper-cased, and the pause byte 01h.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/counted_string.h"

namespace doorkit {

using KitText = platform::dos::CountedString<255>;

struct OutputState {
  // The background digit last sent to the caller; " " after a bright
  // foreground, which makes the next colour code send its background (and the
  // reset it carries) again; empty at program start.
  platform::dos::CountedString<1> LastBackground;
  // Characters the latest WriteColoured handed on for display.
  std::uint8_t VisibleCount = 0;
};

OutputState& Output();
void OutputReset();

// To the caller and the capture file only.
void SendRaw(std::string_view text);
// Where SendRaw hands the caller's bytes instead, while set: a screen made
// with nobody on a line (a bulletin) is collected as the caller would get it,
// and a pause byte in it, with nobody to press a key, is passed over.
using CallerBytesSink = std::function<void(std::string_view bytes)>;
void SetCallerBytesSink(CallerBytesSink sink);
// Sends the text and interprets the same bytes on the local screen as ANSI.
void SendAndShow(std::string_view text);
void SendAndShowLine(std::string_view text);
// Translates the board's markup for the caller and draws it into the text cells.
void WriteColoured(std::string_view text);
void WriteColouredLine(std::string_view text);
// Sends the text and writes it into the cells at the tracked cursor.
void SendAndPlace(std::string_view text);
// Erases n characters left of the cursor on both sides.
void EraseChars(std::uint8_t n);
void PausePrompt();
// The chat's word wrap of a line that has reached the right edge (see output.cpp).
bool ChatWordWrap(KitText& line);

void HideCursor();
void ShowCursor();
// Screen coordinates, 1-based.
void PlaceCursor(std::uint8_t col, std::uint8_t row);

}  // namespace doorkit
