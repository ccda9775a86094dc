#pragma once
// Writes a WWIV 5 board's files the report reads: config.json, status.dat,
// zlog.dat, dirs.json and a .dir file list per directory, laid out as a real
// WWIV 5.9 board writes them. Described by "key = value" lines, as the
// door's own board is (daytally-board --wwiv DIR KEY=VALUE ...).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct WwivDay {
  std::string date;  // MM/DD/YY
  std::uint16_t calls = 0;
  std::uint16_t uploads = 0;
};

struct WwivFile {
  std::string name;  // "NAME.EXT"; written padded to 8.3 as WWIV pads it
  std::int64_t daten = 0;  // seconds since 1970 UTC
  std::uint32_t bytes = 0;
};

struct WwivDir {
  std::string filename;  // the area: <datadir>/<filename>.dir
  std::vector<WwivFile> files;  // in the order the records are written
  bool writeList = true;        // false: no .dir file, as before the first upload
  std::optional<std::uint32_t> headerCount;  // the header's count when not the number of files
};

struct WwivBoard {
  std::string dir;              // the WWIV directory
  bool writeConfig = true;      // config.json
  std::string dataDir = "data";  // its "datadir"
  std::string date1;            // MM/DD/YY; empty: the day the tool runs
  std::optional<std::string> date2;  // default: the newest zlog day, or 00/00/00
  std::uint16_t callsToday = 0;
  std::uint16_t uploadsToday = 0;
  std::uint32_t callerNumber = 0;  // callernum1; the 16-bit callernum reads 65535 as on WWIV 5
  bool writeZlog = true;
  std::vector<WwivDay> zlog;  // newest first
  std::vector<WwivDir> dirs;
};

// Applies one "key = value" line; an error text, empty when accepted. Times
// are seconds since 1970 or now, now-N or now+N with N in s, m, h or d;
// dates MM/DD/YY, today or yesterday.
std::string ApplyWwivLine(WwivBoard& b, std::string_view line, std::int64_t nowUnix);
// Writes the board; an error text, empty on success.
std::string WriteWwivBoard(const WwivBoard& b, std::int64_t nowUnix);
std::string WwivHelp();

// daytally-board --wwiv [--force] DIR [KEY=VALUE ...]; `args` are those after --wwiv.
int WwivToolMain(const std::vector<std::string>& args);

}  // namespace board
