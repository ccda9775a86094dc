/*
 * Runs the sysop's chat as one loop over InKey, editing a single line that local and remote keys
 * share. ChatActive in the input state decides whether the loop starts and when it ends, and the
 * text colour follows the side that typed last. The line is kept alongside the echo because
 * erasing, tab stops, word wrap and the exit word all depend on it.
 */
#include "doorkit/chat.h"

#include <string_view>

#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/status.h"

namespace doorkit {
namespace {

constexpr std::string_view kStartText = "\r\n\nThis is Sysop, How can I help you?\r\n";
constexpr std::string_view kExitText = "\r\n\n@X07Ending Chat.\r\n";
constexpr std::string_view kBreakText = "\r\n\nEnding Chat.\r\n";
constexpr std::string_view kSysopColour = "@X02";
constexpr std::string_view kCallerColour = "@X05";
constexpr std::string_view kExitWord = "EXIT";

constexpr std::uint8_t kBackspace = 8;
// Linux telnet, PuTTY and most terminals send DEL for their Backspace key.
constexpr std::uint8_t kDelete = 0x7F;
constexpr std::uint8_t kTab = 9;
constexpr std::uint8_t kReturn = 13;
constexpr std::uint8_t kCtrlX = 24;
constexpr std::size_t kTabStop = 8;
constexpr std::size_t kTabLimit = 79;

enum class ColourSide { kSysop, kCaller };

void SendColour(std::string_view code) {
  if (AnsiCaller()) WriteColoured(code);
}

}  // namespace

void SysopChat() {
  InputState& in = Input();
  KitState& k = Kit();
  if (!in.ChatActive) {
    WriteColoured(kBreakText);
    return;
  }
  WriteColoured(kStartText);
  k.Caller.ChatEntered = true;
  k.Caller.SysopPaged = false;
  // Matches the colour sent just below, so a first key from the sysop sends no second code.
  ColourSide side = ColourSide::kSysop;
  if (!k.Caller.UserName.empty() && StatusBarOn()) DrawStatus(StatusAll);
  SendColour(kSysopColour);

  KitText line;
  while (in.ChatActive) {
    k.LastKeyTicks = NowTicks();  // a chat is never ended for inactivity
    const std::uint8_t c = InKey();
    // A colour code goes out only when the typing side changes, not for each key.
    if (in.LastKeyLocal == 1 && side == ColourSide::kCaller) {
      SendColour(kSysopColour);
      side = ColourSide::kSysop;
    } else if (in.LastKeyLocal == 0 && side == ColourSide::kSysop) {
      SendColour(kCallerColour);
      side = ColourSide::kCaller;
    }

    if (c == kBackspace || c == kDelete) {
      EraseChars(1);
      if (!line.empty()) line = std::string_view(line).substr(0, line.size() - 1);
    } else if (c == kTab) {
      if (line.size() < kTabLimit) {
        // Spaces up to the next multiple of 8: a line of 10 gets 8 - 2 = 6 and becomes 16. Worked
        // out before the loop because the line grows inside it.
        const std::size_t n = kTabStop - line.size() % kTabStop;
        for (std::size_t i = 0; i < n; ++i) {
          SendAndShow(" ");
          line += ' ';
        }
      }
    } else if (c == kReturn) {
      SendAndShowLine("");
      // The whole line must match, in either case: "exit" ends the chat, "exit now" does not.
      if (UpperCased(line) == kExitWord) {
        in.ChatActive = 0;
        WriteColoured(kExitText);
      }
      line = "";
    } else if (c >= 32) {
      // Added before the wrap test so that the test counts the new character.
      line += static_cast<char>(c);
      if (ChatWordWrap(line)) {
        SendAndShow("\r\n" + line.str());
      } else {
        SendAndShow(std::string_view(reinterpret_cast<const char*>(&c), 1));
      }
    } else if (c == kCtrlX) {
      EraseChars(static_cast<std::uint8_t>(line.size()));
      line = "";
    }
  }
}

}  // namespace doorkit
