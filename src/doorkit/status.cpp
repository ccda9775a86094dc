#include "doorkit/status.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "doorkit/session.h"
#include "doorkit/video.h"
#include "platform/dos/memory.h"
#include "platform/pc/attribute.h"
#include "platform/pc/video.h"

namespace doorkit {
namespace {

constexpr std::uint8_t kMaxPadWidth = 50;
constexpr std::uint8_t kBlack = 0;

// Where each field starts and how wide its variable part is.
struct FieldPlace {
  // Columns and rows count from 1. Labels and brackets come on top of the width: the security
  // field is 8 + 3 + 1 characters, columns 30 to 41.
  std::uint8_t column;
  std::uint8_t row;
  std::uint8_t width;
};
constexpr FieldPlace kName{1, 1, 28};
constexpr FieldPlace kSecurity{30, 1, 3};
constexpr FieldPlace kTimeLeft{43, 1, 11};
constexpr FieldPlace kFlags{61, 1, 5};
constexpr FieldPlace kMemory{76, 1, 5};
constexpr FieldPlace kSecondLine{1, 2, 28};
constexpr FieldPlace kConference{30, 2, 3};
// With its 3-character label this ends at column 61, right against the downloads at 62, which end
// at column 80.
constexpr FieldPlace kUploads{43, 2, 16};
constexpr FieldPlace kDownloads{62, 2, 16};

// The five switches: the letter is upper case while the switch is on.
struct FlagLetter {
  char on;
  bool (*isOn)();
};
constexpr FlagLetter kFlagLetters[] = {
    {'A', [] { return AnsiCaller(); }},
    {'S', [] { return Kit().Caller.FlagS; }},
    {'C', [] { return Kit().Caller.FlagC; }},
    {'Q', [] { return Kit().Caller.CaptureOn; }},
    {'F', [] { return Kit().Caller.FlagF; }},
};

struct BarColours {
  std::uint8_t foreground;
  std::uint8_t background;
};

BarColours Bar() {
  const auto& config = Kit().NodeConfig;
  return {config.StatusForeground(), config.StatusBackground()};
}

void Put(const FieldPlace& at, std::string_view text, BarColours colours) {
  PutText(at.column, at.row, text, colours.foreground, colours.background);
}

// std::round's result, worked out here: it is the door's only call into the
// maths library, which would otherwise be loaded at every start. A double of
// 2^52 or more (and a NaN or an infinity) is already whole.
double RoundHalfAway(double v) {
  constexpr double kWholeFrom = 4503599627370496.0;  // 2^52
  if (!(std::fabs(v) < kWholeFrom)) return v;
  const double whole = static_cast<double>(static_cast<std::int64_t>(v));
  return std::fabs(v - whole) >= 0.5 ? whole + std::copysign(1.0, v) : whole;
}

// A double as a whole number, rounded half away from zero, without grouping.
std::string WholeNumberText(double v) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.0f", RoundHalfAway(v) + 0.0);  // + 0.0: no "-0"
  return buf;
}

std::string AmountText(double amount, std::int32_t count) {
  return WholeNumberText(amount) + "(" + DecimalText(count) + ")";
}

std::string FlagLetters() {
  std::string letters;
  for (const FlagLetter& f : kFlagLetters)
    letters += f.isOn() ? f.on : static_cast<char>(f.on - 'A' + 'a');
  return letters;
}

void DrawNames(BarColours bar) {
  const Caller& caller = Kit().Caller;
  BarColours name = bar;
  if (caller.SysopPaged)
    name.foreground = static_cast<std::uint8_t>(Kit().NodeConfig.PagedForeground() + platform::pc::video::kBlinkBit);
  Put(kName, PadRight(caller.UserName, kName.width), name);
  Put(kSecondLine, PadRight(caller.SecondLine, kSecondLine.width), bar);
}

void FillRows(BarColours colours) {
  std::string blank(platform::pc::video::kColumns, ' ');
  PutText(1, 1, blank, colours.foreground, colours.background);
  PutText(1, 2, blank, colours.foreground, colours.background);
}

}  // namespace

// Straight into the text buffer the output uses, without waiting for a
// CGA's retrace: the bar is redrawn every second and must stay cheap.
void PutText(std::uint8_t column, std::uint8_t row, std::string_view text,
             std::uint8_t foreground, std::uint8_t background) {
  // The background fills the high four bits: background 1 with foreground 15 gives 31. Row comes
  // before column in this call, the reverse of PutText's own order.
  WriteCellsNoWait(text, row, column, static_cast<std::uint8_t>(background * 16 + foreground));
}

std::string PadRight(std::string_view text, std::uint8_t width) {
  width = std::min(width, kMaxPadWidth);
  std::string s(text.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// Text that is too long loses its right end, as in PadRight; only the side of the blanks differs.
std::string PadLeft(std::string_view text, std::uint8_t width) {
  width = std::min(width, kMaxPadWidth);
  if (text.size() >= width) return std::string(text.substr(0, width));
  return std::string(width - text.size(), ' ') + std::string(text);
}

void DrawStatus(std::uint8_t variant) {
  const Caller& caller = Kit().Caller;
  BarColours bar = Bar();
  if (variant == StatusAll || variant == StatusNames) DrawNames(bar);
  if (variant == StatusAll || (variant == StatusTime && !caller.UserName.empty()))
    Put(kTimeLeft, "Left: " + PadRight(DecimalText(TimeLeft() / 60), kTimeLeft.width), bar);
  if (variant == StatusAll || variant == StatusFlags)
    Put(kFlags, "Flags:[" + FlagLetters() + "-]", bar);
  if (variant == StatusClear) FillRows({kBlack, kBlack});
  if (variant == StatusPaint) FillRows(bar);
  if (variant == StatusAll) {
    Put(kSecurity, "SecLvl:[" + PadRight(DecimalText(caller.SecurityLevel), kSecurity.width) + "]",
        bar);
    Put(kUploads,
        "UL:" + PadRight(AmountText(caller.UploadAmount, caller.UploadCount), kUploads.width), bar);
    Put(kDownloads,
        "DL:" + PadRight(AmountText(caller.DownloadAmount, caller.DownloadCount), kDownloads.width),
        bar);
    Put(kConference,
        "CnfAxs:[" + PadRight(UpperCased(caller.ConferenceAccess), kConference.width) + "]", bar);
  }
  if (variant == StatusAll || variant == StatusTime)
    Put(kMemory, PadLeft(DecimalText(platform::dos::HeapFreeBytes() / 1000) + "kb", kMemory.width), bar);
}

}  // namespace doorkit
