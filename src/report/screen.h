#pragma once
// The statistics screen the caller sees: a 78-column box with the conference
// title, the upload listing (or an invitation to upload), the day totals and a
// footer, drawn through the kit's coloured output.

#include <cstdint>
#include <string>

namespace report {

void ShowStatisticsScreen();

// A total as the three-character field of the totals line: zero-padded, and
// "999" for 1000 or more, so a full field says it is full.
std::string ThreeDigits(std::uint16_t n);

}  // namespace report
