#pragma once
// The report's settings, its copy of the node configuration and the day totals
// of every node, gathered once before the upload log is read.

#include <cstdint>
#include <string>

#include "doorkit/records.h"
#include "platform/dos/counted_string.h"

namespace report {

struct ReportSettings {
  platform::CountedString<36> ConferenceTitle;
  std::uint8_t ConferenceNumber = 0;
  platform::CountedString<1> AlwaysShow;
  platform::CountedString<1> PauseAtEnd;
  platform::CountedString<1> ClearScreen;

  // Each switch is decided by its first character, in either case.
  static bool Is(const platform::CountedString<1>& s, char upper) {
    return !s.empty() && (s[0] == upper || s[0] == upper - 'A' + 'a');
  }
  bool AlwaysShowOn() const { return Is(AlwaysShow, 'Y'); }
  bool PauseAtEndOn() const { return !Is(PauseAtEnd, 'N'); }
  bool ClearScreenOn() const { return Is(ClearScreen, 'Y'); }
};

// Wrap modulo 65536, as the board's own counters do.
struct DailyTotals {
  std::uint16_t TodayFiles = 0;
  std::uint16_t TodayMB = 0;
  std::uint16_t TodayCalls = 0;
  std::uint16_t YesterdayFiles = 0;
  std::uint16_t YesterdayMB = 0;
  std::uint16_t YesterdayCalls = 0;
};

// The report's module state: it lives for the whole run.
struct ReportState {
  ReportSettings Settings;
  std::string YesterdayDate;  // MM-DD-YY
  std::string TodayDate;      // MM-DD-YY
  std::string NowTime;        // HH:MM:SS
  doorkit::BbsConfigRecord Config;
  DailyTotals Totals;
  bool UploadsFound = false;
};

ReportState& Report();
void ReportReset();

void CollectStatistics();
// Its reading steps, each ending the process on a file fault as the visit
// does; daytally --check runs them one by one.
void ReadReportSettings();   // DAYTALLY.CFG
void ReadReportConfig();     // the report's copy of CONFIG.<node>
// Adds BBS<n>.DAT of node n to the totals; a node whose file does not open adds nothing.
void AddNodeStatistics(int n);

// Helpers shared by the report's steps.
std::string NumberText(std::int32_t n);
std::string UpperCaseText(std::string_view s);
// The date of the calendar day before the given one, as MM-DD-YY.
std::string YesterdayDateOf(int year, int month, int day);
std::string DateText(int year, int month, int day);

}  // namespace report
