#pragma once
// The door's own settings: the DOOR_* environment variables. Every one is
// checked once at start-up, before a file, a terminal or a port is touched,
// so that a mistyped value stops the door with one line that names it rather
// than halfway through a caller's visit.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dos {

// How one setting is checked: the name (a trailing '*' takes any suffix, as
// DOOR_DRIVE_C), and a check that returns what would be valid when `value`
// is not. Settings that the layers below the run-time parse themselves hand
// their parser in here.
struct SettingRule {
  std::string_view name;
  std::optional<std::string> (*check)(std::string_view name, std::string_view value);
};

// Checks every DOOR_* setting that is set against its rule. The first one that
// does not parse ends the process (exit code 0, as the kit's other refusals)
// with one line on stderr: the setting, its value and what would be valid.
// The run log notes the refusal, and the caller is told the door cannot run.
void CheckSettings();

// Every DOOR_* setting that is set and does not parse, one line each as the
// refusal words it. Looking only, a terminal device is checked without being
// opened.
enum class SettingsLook { kOpenDevices, kWithoutOpening };
std::vector<std::string> SettingProblems(SettingsLook look = SettingsLook::kOpenDevices);

// The choices the layers above know, handed in before the settings are
// checked: the board kinds DOOR_BOARD takes ("enigma", ...), and whether a
// name is that of a drop file the kit reads, for DOOR_DROP.
void KnowBoardKinds(std::vector<std::string> kinds);
using DropFileNameCheck = bool (*)(std::string_view path);
void KnowDropFileNames(DropFileNameCheck check);

// DOOR_BOARD_TZ=ZONE, when valid, becomes the whole run's TZ: called before
// anything reads the clock, so that every local date and time of the visit
// (the report's days, the board's records, the run log) is the board's.
void ApplyBoardZone();

// The same line and end, for a setting found wrong later on.
[[noreturn]] void RefuseSetting(std::string_view name, std::string_view value, std::string_view valid);

}  // namespace platform::dos
