#include "report/statistics.h"

#include <array>
#include <chrono>

#include "doorkit/session.h"
#include "platform/dos/bytes.h"
#include "platform/pc/clock.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/boards/native_records.h"

namespace report {
namespace {

constexpr std::int32_t kBytesPerMB = 1048576;

std::string TwoDigits(int n) {
  n %= 100;
  return {static_cast<char>('0' + n / 10), static_cast<char>('0' + n % 10)};
}

std::uint16_t Wrap(std::uint16_t total, std::int32_t add) {
  return static_cast<std::uint16_t>(total + static_cast<std::uint32_t>(add));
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

void AddNode(DailyTotals& t, const NodeStatsRecord& rec) {
  t.TodayCalls = Wrap(t.TodayCalls, rec.TodayCalls());
  t.TodayFiles = Wrap(t.TodayFiles, rec.TodayFiles());
  t.YesterdayCalls = Wrap(t.YesterdayCalls, rec.YesterdayCalls());
  t.YesterdayFiles = Wrap(t.YesterdayFiles, rec.YesterdayFiles());
  // Truncating division per node, before the sum: 1048575 bytes on each of two nodes add nothing.
  t.TodayMB = Wrap(t.TodayMB, rec.TodayBytes() / kBytesPerMB);
  t.YesterdayMB = Wrap(t.YesterdayMB, rec.YesterdayBytes() / kBytesPerMB);
}

}  // namespace

ReportState& Report() {
  static ReportState state;
  return state;
}

void ReportReset() { Report() = ReportState{}; }

std::string NumberText(std::int32_t n) { return std::to_string(n); }

std::string UpperCaseText(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string YesterdayDateOf(int year, int month, int day) {
  using namespace std::chrono;
  sys_days today{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                 std::chrono::day{static_cast<unsigned>(day)}};
  year_month_day y{today - days{1}};
  return DateText(static_cast<int>(y.year()), static_cast<int>(static_cast<unsigned>(y.month())),
                  static_cast<int>(static_cast<unsigned>(y.day())));
}

std::string DateText(int year, int month, int day) {
  return TwoDigits(month) + "-" + TwoDigits(day) + "-" + TwoDigits(year);
}

void ReadReportSettings() { ReadSettings(Report().Settings); }

void ReadReportConfig() {
  // The kit's own path: a node argument such as "01" or "$0A" names the file
  // the kit read (CONFIG.1, CONFIG.10), not one spelt as the argument was typed.
  platform::ReadRecordFile(doorkit::ConfigPath(), Report().Config.span());
}

void AddNodeStatistics(int n) {
  ReportState& r = Report();
  // One open and one read a node: the record's size is known.
  NodeStatsRecord rec;
  if (platform::TryReadRecordFile(r.Config.DataDirectory() + "\\BBS" + NumberText(n) + ".DAT", rec.bytes) !=
      platform::kIoOk)
    return;
  AddNode(r.Totals, rec);
}

void CollectStatistics() {
  ReportState& r = Report();
  platform::LocalTime now = platform::CurrentClock().Local();
  r.YesterdayDate = YesterdayDateOf(now.year, now.month, now.day);
  r.TodayDate = DateText(now.year, now.month, now.day);
  r.NowTime = TwoDigits(now.hour) + ":" + TwoDigits(now.minute) + ":" + TwoDigits(now.second);

  ReadReportSettings();
  ReadReportConfig();
  r.Totals = DailyTotals{};
  for (int n = 1; n <= r.Config.NodeCount(); ++n) AddNodeStatistics(n);
}

}  // namespace report
