#pragma once
// The sysop's status bar on screen rows 1 and 2: who the caller is, their
// security level, conference access, upload and download figures, minutes
// left, the five switches and the door's free memory. It is written straight
// into video memory, outside the text window the door's output goes to, so
// the caller never sees it.

#include <cstdint>
#include <string>
#include <string_view>

namespace doorkit {

// The bar takes the screen's top rows; while it is on, the local window starts below it.
inline constexpr int kStatusBarRows = 2;
inline constexpr int kWindowTopWithBar = 1 + kStatusBarRows;

// Which fields DrawStatus draws.
enum StatusVariant : std::uint8_t {
  StatusAll = 1,    // every field (not the gaps between them)
  StatusNames = 2,  // the name and the second line
  StatusTime = 3,   // time left (only with a user name) and free memory
  StatusPaint = 4,  // both rows as spaces in the bar's colours
  StatusFlags = 5,  // the flags field
  StatusClear = 6,  // both rows as spaces in black on black
};

// Draws the fields of `variant`; the others keep what the screen holds. It
// does not look at StatusBarOn, move the cursor or change the text window.
void DrawStatus(std::uint8_t variant);

// Writes `text` from (column, row), 1-based, in the colours given; callers
// keep column + length - 1 within 80.
void PutText(std::uint8_t column, std::uint8_t row, std::string_view text,
             std::uint8_t foreground, std::uint8_t background);

// `text` left-aligned in `width` (spaces after it, or cut), and right-aligned
// (spaces before it, or cut to its first `width` characters). A width above
// 50 counts as 50.
std::string PadRight(std::string_view text, std::uint8_t width);
std::string PadLeft(std::string_view text, std::uint8_t width);

}  // namespace doorkit
