#pragma once
// The door's only source of input. One InKey call polls the caller's line and
// the sysop's keyboard once, acts on the sysop's keys, and ends the visit on
// carrier loss, time out, inactivity or the sysop's word.

#include <cstdint>
#include <string_view>

namespace doorkit {

inline constexpr std::int32_t kInactivityLimitSecs = 300;
inline constexpr std::int32_t kWarningSecs = 120;
inline constexpr std::int16_t kTimeStepSecs = 300;

struct InputState {
  std::uint8_t ChatActive = 0;
  std::uint8_t LastKeyLocal = 0;  // 1: the last key came from the sysop's keyboard
  // Direction keys seen during the latest call (a door program's cursor keys).
  std::uint8_t KeyUp = 0;
  std::uint8_t KeyDown = 0;
  std::uint8_t KeyLeft = 0;
  std::uint8_t KeyRight = 0;
  std::uint8_t KeyHome = 0;
  std::uint8_t KeyEnd = 0;
};

InputState& Input();
void InputReset();

std::uint8_t InKey();

std::int32_t InactivityLeft();
std::int32_t StatusRefreshLeft();
void AdjustTime(std::int16_t delta);
void RestoreWindow();
void ToggleFlag(std::uint8_t& flag);
// Alt-Q: capture on or off.
void ToggleCapture();

// The orderly end of a visit: shutdown, then exit code 0.
[[noreturn]] void EndDoor(std::string_view how);

}  // namespace doorkit
