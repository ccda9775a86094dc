#pragma once
// The statistics screen the caller sees: a 78-column box with the conference
// title, the upload listing (or an invitation to upload), the day totals and a
// footer, drawn through the kit's coloured output.

#include <cstdint>
#include <span>
#include <string>

namespace report {

// The visit's screen, its listing read back from the file the visit wrote.
void ShowStatisticsScreen();

// Whether the screen ends waiting for the caller's key: a bulletin's does not,
// as the board that shows it has its own prompt.
enum class EndOfScreen { kKeyPrompt, kNoPrompt };
// The screen with these rows of the listing (none: the invitation to upload).
void DrawStatisticsScreen(std::span<const std::string> rows, EndOfScreen end);

// A total as the three-character field of the totals line: zero-padded, and
// "999" for 1000 or more, so a full field says it is full.
std::string ThreeDigits(std::uint16_t n);

}  // namespace report
