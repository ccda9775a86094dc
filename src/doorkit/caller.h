#pragma once
// The caller as the kit knows them, whichever drop file the board wrote:
// what the status bar shows, what limits the visit, and the switches the
// sysop changes while it runs. Each drop-file form fills what it gives and
// leaves the rest at these values.

#include <cstdint>
#include <string>

namespace doorkit {

// How the board hands the door the caller's line, where the drop file says.
enum class CommKind : std::uint8_t { kNone, kLocal, kSerial, kSocket };

struct Caller {
  std::string UserName;          // as the board greets the caller (the alias where the board uses one)
  std::string RealName;          // empty where the form gives none
  std::string SecondLine;        // the status bar's second row: the caller's location on most boards
  std::string ConferenceAccess;  // empty where the form gives none
  std::int32_t SecurityLevel = 0;
  std::int32_t TimeAllowedSecs = 0;  // time left for this visit, in seconds
  bool Ansi = false;                 // the caller takes ANSI colour
  bool LocalMode = false;            // nobody on a line: the sysop at the keyboard
  std::int32_t BaudRate = 0;         // the line's speed, 0 where not known
  int ComPort = 0;                   // 1 for COM1 and so on; 0 local or not given
  CommKind Comm = CommKind::kNone;
  int CommHandle = -1;               // the descriptor a board hands over, -1 for none
  int Node = 0;                      // 0 where the form does not say
  std::int32_t UploadCount = 0;
  std::int32_t DownloadCount = 0;
  double UploadAmount = 0;    // as the status bar shows them, rounded
  double DownloadAmount = 0;
  // The switches the sysop toggles during the visit.
  bool FlagS = false;
  bool FlagC = false;
  bool FlagF = false;
  bool StatusBarOn = true;
  bool CaptureOn = false;
  // What the visit itself notes.
  bool ChatEntered = false;
  bool CarrierLost = false;
  bool SysopPaged = false;
};

}  // namespace doorkit
