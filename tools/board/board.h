#pragma once
// Writes a complete board into a directory: each node's configuration and drop
// file, the per-node statistics files, the upload log and the door's settings.
// Described by "key = value" lines, from a file or from the command line.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/pc/clock.h"

namespace board {

struct NodeStats {
  std::int16_t todayCalls = 0;
  std::int16_t todayFiles = 0;
  std::int32_t todayBytes = 0;
  std::int16_t yesterdayCalls = 0;
  std::int16_t yesterdayFiles = 0;
  std::int32_t yesterdayBytes = 0;
};

struct Upload {
  std::string path;
  std::string date;  // MM-DD-YY as stored
  std::string time;  // HH:MM:SS as stored
  std::int32_t conference = 0;
};

struct Board {
  std::string dir;  // host directory the board is written into
  int node = 1;     // the node whose CONFIG/KVDOOR are written (and every node up to nodeCount)
  int nodeCount = 3;

  // Node configuration. Directories are stored as written; empty means the board directory.
  std::string dataDirectory;
  std::string logDirectory;
  std::uint8_t comPort = 1;
  std::uint8_t comIrq = 0;
  std::string comBase;
  std::string comVector;
  std::uint8_t statusForeground = 15;
  std::uint8_t statusBackground = 1;
  std::uint8_t pagedForeground = 14;
  bool localNoColour = false;
  std::array<std::string, 20> macros{};

  // Drop file.
  std::string userName = "JOHN CALLER";
  std::string userSecondLine = "SPRINGFIELD, USA";
  std::string conferenceAccess = "abc";
  std::uint8_t securityLevel = 20;
  std::int32_t uploadCount = 3;
  std::int32_t downloadCount = 7;
  double uploadAmount = 1234.0;
  double downloadAmount = 5678.0;
  std::int32_t timeAllowedSecs = 3600;
  bool statusBarOn = true;
  bool captureOn = false;
  bool flagS = false, flagC = false, flagF = false;
  bool sysopPaged = false;
  std::string graphicsMode = "ANS";
  bool localMode = true;
  std::int32_t baudRate = 38400;
  std::size_t dropFileSize = 1453;

  std::map<int, NodeStats> stats;  // nodes with a statistics file
  std::vector<Upload> uploads;
  std::optional<std::size_t> uploadLogTail;  // extra bytes after the last record

  // DAYTALLY.CFG; written only when writeSettings is set. Lines are written as given.
  bool writeSettings = true;
  std::vector<std::string> settingsLines = {"Board Uploads", "1", "", "", ""};
};

// The board `make demo` shows: three nodes, uploads of yesterday and today in two conferences.
Board SampleBoard(const platform::pc::LocalTime& now);

// Applies one "key = value" line; returns an error text, empty when accepted.
// Dates may be "today", "yesterday" or MM-DD-YY; times HH:MM:SS or now, now-Nm, now+Nm.
std::string ApplyLine(Board& b, std::string_view line, const platform::pc::LocalTime& now);
// Applies every line of a description; returns the first error with its line number.
std::string ApplyDescription(Board& b, std::string_view text, const platform::pc::LocalTime& now);

// Writes the board's files; returns an error text, empty on success. The
// directories are written into the records as absolute paths. Files already
// there are written over: the tool asks ExistingBoardFiles first.
std::string WriteBoard(const Board& b);

// The files of a board already in place that WriteBoard would write over,
// found whatever their case.
std::vector<std::string> ExistingBoardFiles(const Board& b);

// The keys ApplyLine knows, one a line with its form and what it sets.
std::string DescriptionHelp();

}  // namespace board
