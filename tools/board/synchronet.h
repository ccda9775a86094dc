#pragma once
// Writes a Synchronet board's statistics and file indexes, laid out as
// Synchronet writes them, below an sbbs directory:
//   ctrl/dsts.ini, node<N>/dsts.ini  the day so far, system and each node
//   ctrl/csts.tab                    a heading, then one line a day closed
//   data/dirs/<code>.sid             128-byte records, one a file, in order
// Described by "key = value" lines, as the native board is.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/clock.h"

namespace board::synchronet {

// One section of counters as dsts.ini holds them; UploadB as written ("2K").
struct DayCounts {
  std::uint64_t logons = 0;
  std::uint64_t uploads = 0;
  std::string uploadBytes = "0";
};

struct DailyStats {
  std::string date;  // "Jan 01 2027"
  DayCounts today;
};

// One line of csts.tab: Date is YYYYMMDD, the day the counters were closed on.
struct ClosedDay {
  std::uint32_t date = 0;
  std::uint64_t logons = 0;
  std::uint64_t timeon = 0;
  std::uint64_t uploads = 0;
  std::uint64_t uploadBytes = 0;
};

// `count` records from `time` on, `step` seconds apart: the first is named
// `name`, the others `name` with their number before its extension.
struct SidFiles {
  std::string name;
  std::uint32_t time = 0;
  std::uint64_t size = 0;
  std::uint64_t count = 1;
  std::uint32_t step = 0;
};

struct Area {
  std::vector<SidFiles> files;  // in the order they are written
  std::size_t tail = 0;         // bytes of a record not yet whole after them
};

struct Board {
  std::string dir;  // the sbbs directory
  std::optional<DailyStats> system = DailyStats{};  // ctrl/dsts.ini; nullopt: none written
  std::map<int, DailyStats> nodes;                  // node<N>/dsts.ini
  bool writeClosedDays = true;                      // ctrl/csts.tab
  std::vector<ClosedDay> closedDays;
  std::map<std::string, Area> areas;                // by code, as the file's name
};

// "Jan 01 2027" for a day; YYYYMMDD as csts.tab writes it.
std::string IniDate(int year, int month, int day);
std::uint32_t IsoDate(int year, int month, int day);

// One .sid record's bytes.
std::array<std::uint8_t, 128> SidRecord(std::string_view name, std::uint32_t time, std::uint64_t size);

// The board's dsts.ini dated today, nothing else: what --synchronet starts from.
Board EmptyBoard(const platform::pc::LocalTime& now);

// Applies one "key = value" line; an error text, empty when accepted. Days
// may be today, yesterday or today-N; times are seconds since 1970 or now,
// now-N, now+N (seconds, `nowUnix` being now).
std::string ApplyLine(Board& b, std::string_view line, const platform::pc::LocalTime& now, std::int64_t nowUnix);

// Writes the board's files over any there; an error text, empty on success.
std::string WriteBoard(const Board& b);

std::string DescriptionHelp();

// daytally-board --synchronet DIR [KEY=VALUE ...]: the exit code.
// --synchronet [--force] DIR [KEY=VALUE ...]: a board already in DIR is
// left alone unless --force is given.
int Main(std::vector<std::string> args);

}  // namespace board::synchronet
