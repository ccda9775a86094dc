#include "doorkit/input.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <string>

#include "doorkit/caller_port.h"
#include "doorkit/chat.h"
#include "doorkit/output.h"
#include "doorkit/session.h"
#include "doorkit/status.h"
#include "platform/pc/clock.h"
#include "platform/dos/console.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/dos/time_slice.h"
#include "platform/pc/video.h"

namespace doorkit {
namespace console = platform::dos::console;

namespace {

constexpr std::uint8_t kEsc = 27;
// The status bar's full-screen window is 25 rows whatever the screen has.
constexpr int kBarOffRows = platform::pc::video::kStandardRows;
constexpr std::string_view kWarning = "\r\nWarning only 2 minutes left!!!\r\n\n";

// After a caller's ESC the rest of a cursor key comes within this time or not at all.
constexpr std::int64_t kEscapeWaitMicros = 1'000'000;
// The longest a wait for the rest of a cursor key blocks between looks at carrier,
// and an idle InKey's wait while keys are coming: one BIOS tick.
constexpr std::int64_t kIdleWaitMicros = platform::dos::kSliceMicros;
// How long after a key InKey counts keys as still coming.
constexpr std::int64_t kKeysComingMicros = 1'000'000;

InputState state;
// When InKey last gave a key, on the monotonic clock. Apart from LastKeyTicks,
// which the chat stamps at every turn so that it never ends for inactivity.
std::optional<std::int64_t> lastKeyAt;

// The sysop's extended keys, by PC scan code.
enum class SysopAction : std::uint8_t {
  kNone, kChat, kStatusBar, kUp, kDown, kLeft, kRight, kHome, kEnd, kMoreTime, kLessTime,
  kMacro, kTerminalMode, kFlagS, kFlagC, kFlagF, kCapture, kEndDoor,
};

struct SysopKey {
  std::uint8_t scan;
  SysopAction action;
};

constexpr std::array<SysopKey, 17> kSysopKeys = {{
    {0x3B, SysopAction::kChat},         // F1
    {0x44, SysopAction::kStatusBar},    // F10
    {0x48, SysopAction::kUp},
    {0x50, SysopAction::kDown},
    {0x4B, SysopAction::kLeft},
    {0x4D, SysopAction::kRight},
    {0x47, SysopAction::kHome},
    {0x4F, SysopAction::kEnd},
    {0x49, SysopAction::kMoreTime},     // PgUp
    {0x51, SysopAction::kLessTime},     // PgDn
    {0x1E, SysopAction::kTerminalMode}, // Alt-A
    {0x1F, SysopAction::kFlagS},        // Alt-S
    {0x2E, SysopAction::kFlagC},        // Alt-C
    {0x21, SysopAction::kFlagF},        // Alt-F
    {0x10, SysopAction::kCapture},      // Alt-Q
    {0x23, SysopAction::kEndDoor},      // Alt-H
    {0x2D, SysopAction::kEndDoor},      // Alt-X
}};

// Shift-F1..F10 send macros 1-10, Ctrl-F1..F10 macros 11-20.
constexpr std::uint8_t kShiftF1 = 0x54;
constexpr std::uint8_t kCtrlF10 = 0x67;

SysopAction ActionOf(std::uint8_t scan) {
  if (scan >= kShiftF1 && scan <= kCtrlF10) return SysopAction::kMacro;
  for (const SysopKey& k : kSysopKeys)
    if (k.scan == scan) return k.action;
  return SysopAction::kNone;
}

void RedrawFlags() {
  if (StatusBarOn()) DrawStatus(StatusFlags);
}

void ToggleCallerFlag(bool Caller::*flag) {
  Caller& caller = Kit().Caller;
  caller.*flag = !(caller.*flag);
  RedrawFlags();
}

void ToggleStatusBar() {
  KitState& k = Kit();
  const int x = console::WhereX();
  const int y = console::WhereY();
  if (StatusBarOn()) {
    k.Caller.StatusBarOn = false;
    console::Window(1, 1, platform::pc::video::kColumns, kBarOffRows);
    DrawStatus(StatusClear);
    console::GotoXY(x, y + kStatusBarRows);
  } else {
    k.Caller.StatusBarOn = true;
    RestoreWindow();
    DrawStatus(StatusPaint);
    DrawStatus(StatusAll);
    console::GotoXY(x, y - kStatusBarRows);
  }
}

void SendMacro(std::uint8_t scan) {
  const int number = scan - kShiftF1 + 1;
  WriteColoured(Kit().NodeConfig.SysopMacro(number));
  Kit().SysopKeyUsed = 1;
}

void ActOnSysopKey(std::uint8_t scan) {
  InputState& in = state;
  KitState& k = Kit();
  switch (ActionOf(scan)) {
    case SysopAction::kChat:
      k.SysopKeyUsed = 1;
      ToggleFlag(in.ChatActive);
      SysopChat();
      k.SysopKeyUsed = 1;
      break;
    case SysopAction::kStatusBar: ToggleStatusBar(); break;
    case SysopAction::kUp: in.KeyUp = 1; break;
    case SysopAction::kDown: in.KeyDown = 1; break;
    case SysopAction::kLeft: in.KeyLeft = 1; break;
    case SysopAction::kRight: in.KeyRight = 1; break;
    case SysopAction::kHome: in.KeyHome = 1; break;
    case SysopAction::kEnd: in.KeyEnd = 1; break;
    case SysopAction::kMoreTime: AdjustTime(kTimeStepSecs); break;
    case SysopAction::kLessTime: AdjustTime(-kTimeStepSecs); break;
    case SysopAction::kMacro: SendMacro(scan); break;
    case SysopAction::kTerminalMode:
      k.TerminalMode = AnsiCaller() ? kTerminalAscii : kTerminalAnsi;
      RedrawFlags();
      break;
    case SysopAction::kFlagS: ToggleCallerFlag(&Caller::FlagS); break;
    case SysopAction::kFlagC: ToggleCallerFlag(&Caller::FlagC); break;
    case SysopAction::kFlagF: ToggleCallerFlag(&Caller::FlagF); break;
    case SysopAction::kCapture: ToggleCapture(); break;
    case SysopAction::kEndDoor: EndDoor("sysop ended it");
    case SysopAction::kNone: break;
  }
}

// The next character of a caller's escape sequence, or nothing when it does
// not come in time. Carrier is watched meanwhile.
std::optional<std::uint8_t> CallerCharWithin(std::int64_t deadline) {
  platform::pc::Clock& clock = platform::pc::CurrentClock();
  for (;;) {
    if (!CallerCarrierDetected()) {
      Kit().Caller.CarrierLost = true;
      EndDoor("carrier lost");
    }
    if (CallerCharReady()) return CallerGetChar();
    const std::int64_t now = clock.MonotonicMicros();
    if (now >= deadline) return std::nullopt;
    platform::dos::GiveUpSlice(std::min(deadline - now, kIdleWaitMicros));
  }
}

void ReadCursorKey() {
  InputState& in = state;
  const std::int64_t deadline = platform::pc::CurrentClock().MonotonicMicros() + kEscapeWaitMicros;
  std::optional<std::uint8_t> a = CallerCharWithin(deadline);
  if (!a) return;
  std::optional<std::uint8_t> b = CallerCharWithin(deadline);
  if (!b || *a != '[') return;
  switch (*b) {
    case 'A': in.KeyUp = 1; break;
    case 'B': in.KeyDown = 1; break;
    case 'D': in.KeyLeft = 1; break;
    case 'C': in.KeyRight = 1; break;
    case 'H': in.KeyHome = 1; break;
    case 'K': in.KeyEnd = 1; break;
    default: break;
  }
}

bool InputPending() {
  return console::KeyPressed() || (!LocalMode() && CallerCharReady());
}

// How long nothing the door shows or decides can change but by a key: until
// the status bar's next refresh, or sooner the second on which the time
// warning, the time limit or the inactivity limit falls. A key, carrier loss
// or a signal ends the wait at once all the same.
std::int64_t QuietMicros() {
  const KitState& k = Kit();
  // While keys come (a chat takes a paste a key at a time), more may be on
  // their way through the UART below its interrupt's trigger: look again
  // within a tick. An idle chat waits as the key prompt does.
  if (lastKeyAt && platform::pc::CurrentClock().MonotonicMicros() - *lastKeyAt < kKeysComingMicros)
    return kIdleWaitMicros;
  std::int64_t wait = MicrosUntilElapsed(k.LastStatusTicks, 1);
  const auto dueNext = [&](std::uint32_t start, std::int32_t seconds) {
    if (seconds - ElapsedSeconds(start) == 1) wait = std::min(wait, MicrosUntilElapsed(start, seconds));
  };
  const std::int32_t allowed = k.Caller.TimeAllowedSecs;
  if (allowed > std::numeric_limits<std::int32_t>::min() + kWarningSecs)
    dueNext(k.SessionStartTicks, allowed - kWarningSecs);
  dueNext(k.SessionStartTicks, allowed);
  dueNext(k.LastKeyTicks, kInactivityLimitSecs);
  return wait;
}

}  // namespace

InputState& Input() { return state; }
void InputReset() {
  state = InputState{};
  lastKeyAt.reset();
}

void ToggleFlag(std::uint8_t& flag) { flag = flag == 0 ? 1 : 0; }

std::int32_t InactivityLeft() { return kInactivityLimitSecs - ElapsedSeconds(Kit().LastKeyTicks); }
std::int32_t StatusRefreshLeft() { return 1 - ElapsedSeconds(Kit().LastStatusTicks); }

void AdjustTime(std::int16_t delta) {
  // Held to the record's range as TimeLeft is: five more minutes near the top
  // must not wrap to a visit that ends at once, nor five less near the bottom
  // to one that never ends.
  using Limits = std::numeric_limits<std::int32_t>;
  Caller& caller = Kit().Caller;
  const std::int64_t sum = std::int64_t{caller.TimeAllowedSecs} + delta;
  caller.TimeAllowedSecs = static_cast<std::int32_t>(std::clamp<std::int64_t>(sum, Limits::min(), Limits::max()));
  if (StatusBarOn()) DrawStatus(StatusTime);
}

void RestoreWindow() {
  const int x = console::WhereX();
  const int y = console::WhereY();
  const int top = StatusBarOn() ? kWindowTopWithBar : 1;
  console::Window(1, top, platform::pc::video::kColumns, Kit().ScreenRows);
  console::GotoXY(x, y);
}

void ToggleCapture() {
  KitState& k = Kit();
  k.Caller.CaptureOn = !k.Caller.CaptureOn;
  if (k.Caller.CaptureOn) {
    OpenCaptureFile();
  } else {
    k.CaptureFile.Close();
  }
  RedrawFlags();
}

void EndDoor(std::string_view how) {
  platform::dos::NoteVisitEnd(how);
  DoorSessionEnd();
  platform::dos::Halt(0);
}

std::uint8_t InKey() {
  InputState& in = state;
  KitState& k = Kit();
  in.KeyUp = in.KeyDown = in.KeyLeft = in.KeyRight = in.KeyHome = in.KeyEnd = 0;
  k.SysopKeyUsed = 0;
  std::uint8_t result = 0;

  if (!LocalMode()) {
    if (!CallerCarrierDetected()) {
      k.Caller.CarrierLost = true;
      EndDoor("carrier lost");
    }
    if (CallerCharReady()) {
      result = CallerGetChar();
      in.LastKeyLocal = 0;
      if (result == kEsc) ReadCursorKey();
    }
  }

  if (console::KeyPressed()) {
    result = console::ReadKey();
    in.LastKeyLocal = 1;
    if (result == kEsc && in.ChatActive) {
      k.SysopKeyUsed = 1;
      in.ChatActive = 0;
      SysopChat();
    } else if (result == 0 && console::KeyPressed()) {
      ActOnSysopKey(console::ReadKey());
      result = 0;
    }
  }

  if (result != 0) {
    k.LastKeyTicks = NowTicks();
    lastKeyAt = platform::pc::CurrentClock().MonotonicMicros();
  }
  if (TimeLeft() <= 0) EndDoor("time up");
  if (TimeLeft() <= kWarningSecs && k.WarningGiven == 0) {
    k.WarningGiven = 1;
    WriteColoured(kWarning);
  }
  if (TimeLeft() > kWarningSecs && k.WarningGiven == 1) k.WarningGiven = 0;
  if (InactivityLeft() <= 0) EndDoor("inactive");
  if (StatusRefreshLeft() <= 0) {
    if (StatusBarOn()) DrawStatus(StatusTime);
    k.LastStatusTicks = NowTicks();
  }

  // Nothing came and nothing is waiting: give the processor back until input
  // arrives or something the door does can change, instead of spinning in the
  // caller's loop or waking at every tick.
  if (result == 0 && k.SysopKeyUsed == 0 && !InputPending()) platform::dos::GiveUpSlice(QuietMicros());
  return result;
}

}  // namespace doorkit
