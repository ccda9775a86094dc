#include "report/statistics.h"

#include <chrono>

#include "doorkit/session.h"
#include "platform/pc/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/boards/kinds.h"

namespace report {
namespace {

std::string TwoDigits(int n) {
  n %= 100;
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

void ReadSettings(ReportSettings& s) {
  platform::TextFile cfg;
  cfg.Reset("DAYTALLY.CFG");
  s.ConferenceTitle = cfg.ReadLine(36);
  s.ConferenceNumber = static_cast<std::uint8_t>(cfg.ReadInteger());
  cfg.SkipLine();
  s.AlwaysShow = cfg.ReadLine(1);
  s.PauseAtEnd = cfg.ReadLine(1);
  s.ClearScreen = cfg.ReadLine(1);
  cfg.Close();
}

}  // namespace

ReportState& Report() {
  static ReportState state;
  return state;
}

void ReportReset() { Report() = ReportState{}; }

platform::LocalTime DayBefore(const platform::LocalTime& t) {
  using namespace std::chrono;
  const sys_days today{std::chrono::year{t.year} / std::chrono::month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)}};
  const year_month_day y{today - days{1}};
  platform::LocalTime before = t;
  before.year = static_cast<int>(y.year());
  before.month = static_cast<int>(static_cast<unsigned>(y.month()));
  before.day = static_cast<int>(static_cast<unsigned>(y.day()));
  return before;
}

std::string YesterdayDateOf(int year, int month, int day) {
  const platform::LocalTime y = DayBefore({year, month, day});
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
  const platform::WallTime now = platform::CurrentClock().Wall();
  r.Now = {now.unixSeconds, now.local};
  r.Since = {now.unixSeconds - kSecondsPerDay, DayBefore(now.local)};

  ReadReportSettings();
  // The kit's own path: a node argument such as "01" or "$0A" names the file
  // the kit read (CONFIG.1, CONFIG.10), not one spelt as the argument was typed.
  r.Source = OpenBoard(kNativeBoardKind, doorkit::ConfigPath());
  r.Kind = kNativeBoardKind;
  // The native board's areas are conferences, by number.
  r.Area = doorkit::DecimalText(r.Settings.ConferenceNumber);
  r.ListingDirectory = doorkit::Kit().NodeConfig.DataDirectory();
  r.Totals = r.Source->Totals(r.Now);
}

}  // namespace report
