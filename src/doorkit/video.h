#pragma once
// Where the text buffer lies and how to write a run of cells into it: the
// local copy of translated text goes straight into video memory, waiting for
// the display's retrace on a CGA so that the screen shows no snow.

#include <cstdint>
#include <string_view>

namespace doorkit {

// Reads the video mode and classifies the adapter; run once at start-up.
void VideoInit();

// B000h in video mode 7, else B800h.
std::uint16_t VideoSegment();
// 1 on a CGA (each cell write waits for a retrace), else 0.
std::uint8_t RetraceWait();

// Writes each character of `text` with `attribute` into consecutive cells
// from (row, column), both 1-based, running on into the next row. Callers keep
// the position on the screen; a cell that falls outside the buffer is dropped.
void WriteCells(std::string_view text, std::uint8_t row, std::uint8_t column,
                std::uint8_t attribute);
// The same without waiting for a CGA's retrace, for text redrawn so often
// (the status bar, every second) that the wait would cost more than the snow.
void WriteCellsNoWait(std::string_view text, std::uint8_t row, std::uint8_t column,
                      std::uint8_t attribute);

}  // namespace doorkit
