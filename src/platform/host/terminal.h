#pragma once
// Which host terminal is the sysop's, and putting it back as it was.
//
// DOOR_CONSOLE chooses: "none" (nothing is drawn), "tty" (/dev/tty) or the
// path of a terminal device. Unset, stdin and stdout are used when both are
// terminals and no caller line uses them, else /dev/tty when it opens.

#include <optional>
#include <string>
#include <string_view>

namespace platform::host::terminal {

enum class Source { kNone, kStdio, kDevice };

struct Choice {
  Source source = Source::kNone;
  std::string path;  // for kDevice
};

// The decision alone, from the setting and what stdin/stdout are.
Choice ChooseTerminal(std::optional<std::string_view> setting, bool stdioIsTerminal,
                      bool stdioTakenByLine);

// Why the device at `path` cannot be the sysop's screen (the host's reason,
// or that it is no terminal), or empty when it opens as a terminal.
std::string DeviceProblem(const std::string& path);

// Opens the terminal `choice` names, saves its modes, puts it in raw mode and
// switches to the alternate screen. Returns false (and leaves nothing behind)
// when there is no terminal to use.
bool TerminalOpen(const Choice& choice);
bool TerminalActive();
int InputFd();   // -1 when none
int OutputFd();  // -1 when none

// Leaves the alternate screen, resets colours, shows the cursor, turns line
// wrap back on and restores the saved modes; closes a device it opened. Safe
// to call more than once.
void TerminalRestore();

// Sequences sent on entering and leaving.
inline constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b[?7l\x1b[?25l\x1b[0m\x1b[H\x1b[2J";
inline constexpr std::string_view kLeaveSequence = "\x1b[0m\x1b[?7h\x1b[0 q\x1b[?25h\x1b[?1049l";

}  // namespace platform::host::terminal
