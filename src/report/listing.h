#pragma once
// The upload listing: file names of the last 24 hours in one conference,
// written as ready-made rows of the statistics box.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "platform/dos/files.h"

namespace report {

// The longest row of the listing, as written and as read back for the screen.
inline constexpr std::size_t kListingLineCapacity = 100;

// One row of the listing, ready for the screen's coloured output.
using ListingRowSink = std::function<void(std::string_view row)>;
// Hands each row of the board's uploads to the area since the report's
// moment to `row`, five names a row; returns how many files were listed.
std::size_t ListUploads(const ListingRowSink& row);
// A stored name as the listing shows it: its last part, 8.3, in capitals.
std::string ListedName(std::string_view stored);

// Writes the listing of the board's uploads to the area since the report's
// moment; false when there are none.
bool WriteUploadListing();

// The listing as other programs see it: ListingDirectory + "\MIDDLE.PCB".
std::string ListingPath();
// The file this run reads its own listing back from for the screen. Several
// nodes share DataDirectory, so each run keeps a private copy of what it wrote.
std::string ListingReadPath();
// Removes the listing after the screen; a file another node removed first is no error.
void RemoveListing();

}  // namespace report
