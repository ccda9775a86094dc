#pragma once
// The door session: what start-up learns from the command line, the
// environment and the board's two records, and what every other part of the
// kit (output, input loop, status line, chat) reads while the door runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "doorkit/caller.h"
#include "doorkit/drop_file.h"
#include "doorkit/records.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/files.h"
#include "platform/pc/video.h"

namespace serial {
struct ComPort;
}

namespace doorkit {

inline constexpr std::string_view kTerminalAnsi = "ANS";
inline constexpr std::string_view kTerminalAscii = "ASC";

// The caller before a drop file is read: nobody, the status bar off, as an
// empty native drop file reads.
inline Caller NobodyYet() {
  Caller nobody;
  nobody.StatusBarOn = false;
  return nobody;
}

// The kit's session variables. One instance lives for the whole run.
struct KitState {
  std::uint8_t NodeNumber = 0;
  platform::dos::CountedString<80> SystemDirectory;
  BbsConfigRecord NodeConfig;
  // The caller as the drop file gives them, and what the visit changes.
  doorkit::Caller Caller = NobodyYet();
  // The drop file's form and its bytes as read, which the end writes the
  // Caller back into; until one is read, an empty one of the native form.
  // A board's own drop file (DOOR_DROP) has no form here and is never
  // written back: DropForm is null and DropPath names the file.
  const DropFileForm* DropForm = FindDropFileForm(kNativeDropFile);
  std::vector<std::uint8_t> DropImage = std::vector<std::uint8_t>(DoorInfoRecord::kSize);
  std::string DropPath;
  platform::dos::TextFile CaptureFile;  // open while CaptureOn
  serial::ComPort* CallerPort = nullptr;
  std::uint8_t CallerPortIndex = 0;
  std::uint16_t PortOpenError = 0;
  platform::dos::CountedString<3> TerminalMode;
  std::uint8_t ScreenRows = platform::pc::video::kStandardRows;  // last row of the screen and of the local window
  // The kit's tracked cursor, in screen coordinates (row 1 is the top line).
  std::uint8_t CursorCol = 1;
  std::uint8_t CursorRow = 1;
  std::uint32_t SessionStartTicks = 0;
  std::uint32_t LastKeyTicks = 0;
  std::uint32_t LastStatusTicks = 0;
  std::uint8_t WarningGiven = 0;
  std::uint8_t SysopKeyUsed = 0;
  bool SessionEnding = false;  // shutdown has begun
};

// DOOR_DROP=PATH: the drop file the board wrote, of a form its name gives;
// unset, the native KVDOOR.<node> in the node's data directory.
inline constexpr std::string_view kDropSetting = "DOOR_DROP";

KitState& Kit();
// Puts every session variable back to its start value (closing a capture file).
void KitReset();

bool LocalMode();
bool StatusBarOn();
bool AnsiCaller();  // TerminalMode is "ANS"

// The door's refusals at start-up: the kit's banner, a rule and the message on
// the cleared local screen (and a line naming the host file, when given),
// then exit code 0. Never returns.
[[noreturn]] void KitFatalError(std::string_view message, std::string_view hostDetail = {});

// Start-up's reading steps, in the order DoorSessionStart takes them; each
// ends the process on what it cannot accept. They write nothing, so that
// daytally --check runs them too.
void CheckArgument();
void CheckSystemDirectory();
void LoadNodeConfig();
void LoadDropFile();

// Where the kit's refusals go instead of the screen while a node is only
// checked: the message as one plain line, and the line naming the host file
// (empty when there is none). The refusal still ends the step with Halt(0).
using RefusalSink = std::function<void(std::string_view message, std::string_view hostDetail)>;
void SetRefusalSink(RefusalSink sink);

// The kit's machinery, once at start-up after the console and the serial
// cards are in: the video adapter read, then the serial driver (its port
// table, its interrupt handlers) and the tick timer it counts time by.
void DoorKitInit();
void DoorSessionStart();
void ReopenPort();
void DoorSessionEnd();

// The paths start-up and shutdown use for the node's files.
std::string ConfigPath();
// The node's lock, beside its drop file, hidden from a board's listings.
std::string LockPath();
std::string DropFilePath();
std::string CapturePath();
// Opens the capture file for appending when it exists, else creates it.
void OpenCaptureFile();

// The kit's number conversion: leading blanks, an optional sign, then decimal
// digits or "$" and hexadecimal digits, and nothing after; the value must fit
// in a signed 32-bit integer.
std::optional<std::int32_t> ParseNumber(std::string_view text);
std::int32_t ParseNumberOrZero(std::string_view text);
std::string DecimalText(std::int64_t n);
std::string UpperCased(std::string_view text);

// The BIOS tick count, and whole seconds since a tick count was taken.
std::uint32_t NowTicks();
std::int32_t ElapsedSeconds(std::uint32_t start);
// Microseconds from now until ElapsedSeconds(start) reaches `seconds` (0 once
// it has), for a target less than a day away.
std::int64_t MicrosUntilElapsed(std::uint32_t start, std::int32_t seconds);
// TimeAllowedSecs less the seconds the session has run.
std::int32_t TimeLeft();

}  // namespace doorkit
