#pragma once
// The upload listing: file names of the last 24 hours in one conference,
// written as ready-made rows of the statistics box.

#include <string>

#include "platform/dos/files.h"
#include "report/boards/native_records.h"

namespace report {

inline constexpr std::size_t kUploadRecordSize = UploadRecord::kSize;

bool WriteUploadListing();

// Opens the board's upload log for reading, as the listing reads it; a file
// fault ends the process.
void OpenUploadLog(platform::RecordFile& log);

// What the upload log's dates look like, for daytally --check: a log whose
// records all have their dates written otherwise than MM-DD-YY never lists
// an upload. The look stops at the first record dated MM-DD-YY.
struct UploadDates {
  bool anyRecord = false;
  bool anyDated = false;     // some record's date is MM-DD-YY
  std::string firstDate;     // the first record's date as written
};
UploadDates LookAtUploadDates(platform::RecordFile& log);

// The listing as other programs see it: DataDirectory + "\MIDDLE.PCB".
std::string ListingPath();
// The file this run reads its own listing back from for the screen. Several
// nodes share DataDirectory, so each run keeps a private copy of what it wrote.
std::string ListingReadPath();
// Removes the listing after the screen; a file another node removed first is no error.
void RemoveListing();

}  // namespace report
