#pragma once
// The native board: the one the door was first written for. Its node
// configuration CONFIG.<node> names two directories; the data directory holds
// each node's statistics file BBS<n>.DAT, the log directory the upload log
// UPLOAD.DAT that every node appends to. An area is a conference, by its
// number; the log stores local dates and times as text (MM-DD-YY, HH:MM:SS).

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos/files.h"
#include "report/board.h"

namespace report {

class NativeBoard final : public Board {
 public:
  // Reads the node configuration at `configPath` (a DOS path); a file fault ends the process.
  static std::unique_ptr<NativeBoard> Open(std::string_view configPath);
  NativeBoard(std::string dataDirectory, std::string logDirectory, int nodeCount);

  // Every node's BBS<n>.DAT, 1 to the configuration's node count. The files
  // already say which days they count: `now` is not needed.
  BoardTotals Totals(const Moment& now) override;
  // `area` is the conference number as decimal text; `since` is taken in its
  // local form, the date and time of day the log's records are compared with.
  std::size_t UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) override;

  // The steps daytally --check takes one at a time.
  // Adds node n's figures; a node whose file does not open adds nothing.
  void AddNodeStatistics(int n, BoardTotals& totals) const;
  void OpenUploadLog(platform::dos::RecordFile& log) const;
  std::string NodeStatisticsPath(int n) const;
  std::string UploadLogPath() const;
  int NodeCount() const { return nodeCount_; }
  const std::string& LogDirectory() const { return logDirectory_; }

 private:
  std::string dataDirectory_;
  std::string logDirectory_;
  int nodeCount_ = 0;
};

// The entry of the table of board kinds: `root` is the node configuration's path.
std::unique_ptr<Board> OpenNativeBoard(std::string_view root);

// What the upload log's dates look like, for daytally --check: a log whose
// records all have their dates written otherwise than MM-DD-YY never lists
// an upload, nor does one written DD-MM-YY (a first field above 12 tells it).
// The look stops at the first record that tells DD-MM-YY, or kMostLookedAt
// records after the first dated MM-DD-YY.
struct UploadDates {
  static constexpr std::size_t kMostLookedAt = 10'000;
  bool anyRecord = false;
  bool anyDated = false;     // some record's date is MM-DD-YY
  std::string firstDate;     // the first record's date as written
  std::string dayFirst;      // a record's date that can only be DD-MM-YY, as written
};
UploadDates LookAtUploadDates(platform::dos::RecordFile& log);

}  // namespace report
