/*
 * Fills the one shared report state that the listing and the screen later read. A collection takes
 * the clock once, reads the settings, opens either the native board or the one DOOR_BOARD names,
 * and asks it for its totals last. The kit must be started by then, since the native board's path
 * and the data directory come from it. The date helpers work on calendar fields and keep two
 * digits of the year.
 */
#include "report/statistics.h"

#include <chrono>

#include "doorkit/drop_files.h"
#include "doorkit/session.h"
#include "platform/pc/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "platform/dos/settings.h"
#include "report/boards/kinds.h"

namespace report {
namespace {

std::string TwoDigits(int n) {
  // Keeps the last two digits, so 2024 gives "24" and 5 gives "05"; n must not be negative.
  n %= 100;
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

// A board's area names are single words: the first word of the line.
std::string FirstWord(std::string_view line) {
  // "  MAIN area" gives from 2, to 6 and the name "MAIN"; a blank line gives an empty name.
  const std::size_t from = line.find_first_not_of(" \t");
  if (from == std::string_view::npos) return {};
  const std::size_t to = line.find_first_of(" \t", from);
  return std::string(line.substr(from, to == std::string_view::npos ? to : to - from));
}

// The native board's conference is a number, read as the board's own
// programs read it; another board's area is its name, as text.
void ReadSettings(ReportSettings& s) {
  platform::dos::TextFile cfg;
  cfg.Reset("DAYTALLY.CFG");
  s.ConferenceTitle = cfg.ReadLine(36);
  if (OtherBoard()) {
    s.AreaName = FirstWord(cfg.ReadLine());
  } else {
    s.ConferenceNumber = static_cast<std::uint8_t>(cfg.ReadInteger());
    // Moves past the rest of the number's line; without this the next read would take what is left
    // of it as the AlwaysShow switch.
    cfg.SkipLine();
  }
  s.AlwaysShow = cfg.ReadLine(1);
  s.PauseAtEnd = cfg.ReadLine(1);
  s.ClearScreen = cfg.ReadLine(1);
  cfg.Close();
}

}  // namespace

std::optional<OtherBoardSetting> OtherBoard() {
  const std::optional<std::string> value = platform::dos::GetEnv(kBoardSetting);
  if (!value) return std::nullopt;
  // Splits at the first colon only, so the directory may hold its own: "KIND:C:\BBS" gives "KIND"
  // and "C:\BBS". A value without a colon counts as unset.
  const std::size_t colon = value->find(':');
  if (colon == std::string::npos) return std::nullopt;
  return OtherBoardSetting{value->substr(0, colon), value->substr(colon + 1)};
}

void PrepareSettings() {
  std::vector<std::string> kinds;
  for (const BoardKind& k : BoardKinds())
    if (k.name != kNativeBoardKind) kinds.emplace_back(k.name);
  platform::dos::KnowBoardKinds(std::move(kinds));
  platform::dos::KnowDropFileNames([](std::string_view path) { return doorkit::DropFileFromName(path).has_value(); });
  platform::dos::ApplyBoardZone();
}

ReportState& Report() {
  static ReportState state;
  return state;
}

// Assigns over the same object, so references from Report() stay valid, but the board held in
// Source is destroyed.
void ReportReset() { Report() = ReportState{}; }

platform::pc::LocalTime DayBefore(const platform::pc::LocalTime& t) {
  using namespace std::chrono;
  // Counting in days carries over month and year ends: 1 March 2024 gives 29 February, and 1
  // January gives 31 December of the year before.
  const sys_days today{std::chrono::year{t.year} / std::chrono::month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)}};
  const year_month_day y{today - days{1}};
  platform::pc::LocalTime before = t;
  before.year = static_cast<int>(y.year());
  before.month = static_cast<int>(static_cast<unsigned>(y.month()));
  before.day = static_cast<int>(static_cast<unsigned>(y.day()));
  return before;
}

std::string YesterdayDateOf(int year, int month, int day) {
  const platform::pc::LocalTime y = DayBefore({year, month, day});
  return DateText(y.year, y.month, y.day);
}

std::string DateText(int year, int month, int day) {
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year);
}

std::string TimeText(int hour, int minute, int second) {
  return TwoDigits(hour) + ":" + TwoDigits(minute) + ":" + TwoDigits(second);
}

void ReadReportSettings() { ReadSettings(Report().Settings); }

void CollectStatistics() {
  ReportState& r = Report();
  constexpr std::int64_t kSecondsPerDay = 86'400;
  const platform::pc::WallTime now = platform::pc::CurrentClock().Wall();
  r.Now = {now.unixSeconds, now.local};
  // The seconds go back exactly 24 hours, the local fields one calendar day; where the clocks
  // changed in between, the two differ by that shift.
  r.Since = {now.unixSeconds - kSecondsPerDay, DayBefore(now.local)};

  ReadReportSettings();
  if (const std::optional<OtherBoardSetting> other = OtherBoard()) {
    r.Source = OpenBoard(other->kind, other->dir);
    r.Kind = other->kind;
    r.Area = r.Settings.AreaName;
  } else {
    // The kit's own path: a node argument such as "01" or "$0A" names the file
    // the kit read (CONFIG.1, CONFIG.10), not one spelt as the argument was typed.
    r.Source = OpenBoard(kNativeBoardKind, doorkit::ConfigPath());
    // The native board's areas are conferences, by number.
    r.Kind = kNativeBoardKind;
    r.Area = doorkit::DecimalText(r.Settings.ConferenceNumber);
  }
  r.ListingDirectory = doorkit::Kit().NodeConfig.DataDirectory();
  r.Totals = r.Source->Totals(r.Now);
}

}  // namespace report
