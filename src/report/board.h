#pragma once
// What the report asks of a board, whichever program keeps its records: the
// day's calls, files and megabytes of every node, today and yesterday, and
// the files uploaded to one area since a moment. Each kind of board answers
// from its own files, in a source of its own under report/boards/; adding a
// board is adding one such source and its entry in the table of kinds.
//
// A board's file that cannot be read as that board writes it (missing, short,
// of another version, a link or FIFO where a file belongs) ends the run
// through platform::dos::FileError, naming the file and the reason: a figure the
// door cannot read is never shown as a figure.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/pc/clock.h"

namespace report {

// One day's figures as the screen shows them. Each wraps modulo 65536, as
// the board's own counters do.
struct DayFigures {
  std::uint16_t Files = 0;
  std::uint16_t MB = 0;
  std::uint16_t Calls = 0;
};

struct BoardTotals {
  DayFigures Today;
  DayFigures Yesterday;
};

// A moment in both forms a board may store it: seconds since 1970-01-01
// 00:00 UTC, and the local date and time of day it was in the door's zone.
struct Moment {
  std::int64_t UnixSeconds = 0;
  platform::pc::LocalTime Local;
};

// Called once for each file listed, in upload order, oldest first, with the
// file's name as the board stores it (a path is fine: the report shows the
// last part of it). The view lives for the call only.
using UploadSink = std::function<void(std::string_view name)>;

class Board {
 public:
  virtual ~Board() = default;
  // Today's and yesterday's figures; `now` says which days those are.
  virtual BoardTotals Totals(const Moment& now) = 0;
  // Every file uploaded to `area` at or after `since` (24 hours before now,
  // its local form the same time of day on the calendar day before), handed
  // to `each` in upload order. Returns how many were handed over.
  virtual std::size_t UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) = 0;
};

}  // namespace report
