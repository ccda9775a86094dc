#pragma once
// The report's settings, the board it reads, the moment of the run and the
// day totals of every node, gathered once before the uploads are listed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/dos/counted_string.h"
#include "platform/pc/clock.h"
#include "report/board.h"

namespace report {

struct ReportSettings {
  platform::dos::CountedString<36> ConferenceTitle;
  std::uint8_t ConferenceNumber = 0;  // the native board's area
  std::string AreaName;               // another board's: its first word of the line
  platform::dos::CountedString<1> AlwaysShow;
  platform::dos::CountedString<1> PauseAtEnd;
  platform::dos::CountedString<1> ClearScreen;

  // Each switch is decided by its first character, in either case.
  static bool Is(const platform::dos::CountedString<1>& s, char upper) {
    return !s.empty() && (s[0] == upper || s[0] == upper - 'A' + 'a');
  }
  bool AlwaysShowOn() const { return Is(AlwaysShow, 'Y'); }
  bool PauseAtEndOn() const { return !Is(PauseAtEnd, 'N'); }
  bool ClearScreenOn() const { return Is(ClearScreen, 'Y'); }
};

// The report's module state: it lives for the whole run.
struct ReportState {
  ReportSettings Settings;
  Moment Now;    // read once from the clock
  Moment Since;  // 24 hours before Now; its local form the calendar day before at Now's time of day
  std::unique_ptr<Board> Source;  // the board the figures and the uploads come from
  std::string Kind;               // its kind, as the table of kinds names it
  std::string Area;               // the area listed, in the board's terms
  std::string ListingDirectory;   // where the listing is written: the node's data directory
  BoardTotals Totals;
  bool UploadsFound = false;
};

ReportState& Report();
void ReportReset();

// DOOR_BOARD=KIND:DIR, another board whose records the report reads; none
// when unset (the native board, read from the node configuration). The
// setting has been checked at start-up.
inline constexpr std::string_view kBoardSetting = "DOOR_BOARD";
struct OtherBoardSetting {
  std::string kind;
  std::string dir;
};
std::optional<OtherBoardSetting> OtherBoard();

// Hands the settings' checks the board kinds and drop-file names the report
// and the kit know, and puts the run in DOOR_BOARD_TZ's zone: the first thing
// the program does, before any clock is read.
void PrepareSettings();

// Reads the clock, the settings and the board's totals; a file fault ends the process.
void CollectStatistics();
// DAYTALLY.CFG, a step daytally --check runs on its own.
void ReadReportSettings();

// Helpers shared by the report's steps.
// The same time of day on the calendar day before.
platform::pc::LocalTime DayBefore(const platform::pc::LocalTime& t);
// The date of the calendar day before the given one, as MM-DD-YY.
std::string YesterdayDateOf(int year, int month, int day);
std::string DateText(int year, int month, int day);
std::string TimeText(int hour, int minute, int second);  // HH:MM:SS

}  // namespace report
