#pragma once
// A text cell's attribute byte as the display adapter reads it, and the order
// of its eight colours against ANSI's: the one colour model behind the local
// screen, the colour codes sent to the caller and the sysop's terminal.

#include <array>
#include <cstdint>

namespace platform::pc::video {

inline constexpr std::uint8_t kForegroundBits = 0x07;
inline constexpr std::uint8_t kIntensityBit = 0x08;
inline constexpr std::uint8_t kBackgroundBits = 0x70;
inline constexpr int kBackgroundShift = 4;
inline constexpr std::uint8_t kBlinkBit = 0x80;
// Light grey on black: a blank cell, and what a reset of the colours gives.
inline constexpr std::uint8_t kPlainAttribute = 0x07;

// ANSI numbers the colours black, red, green, yellow, blue, magenta, cyan,
// white; the PC black, blue, green, cyan, red, magenta, brown, grey. The two
// orders differ by swapping red with blue and cyan with yellow, so the one
// table maps either way.
inline constexpr std::array<std::uint8_t, 8> kColourOrderSwap = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr std::uint8_t AnsiColourOfPc(std::uint8_t pc) { return kColourOrderSwap[pc & kForegroundBits]; }
constexpr std::uint8_t PcColourOfAnsi(std::uint8_t ansi) { return kColourOrderSwap[ansi & kForegroundBits]; }

constexpr std::uint8_t ForegroundOf(std::uint8_t attribute) { return attribute & kForegroundBits; }
constexpr std::uint8_t BackgroundOf(std::uint8_t attribute) {
  return static_cast<std::uint8_t>((attribute & kBackgroundBits) >> kBackgroundShift);
}

}  // namespace platform::pc::video
