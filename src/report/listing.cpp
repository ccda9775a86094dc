#include "report/listing.h"

#include <cerrno>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "doorkit/session.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/statistics.h"

namespace report {
namespace {

constexpr std::string_view kLinePrefix = " |   @X07";
constexpr std::string_view kLineSuffix = "  @X01|";
constexpr std::size_t kEntryWidth = 14;
constexpr std::size_t kVisibleLineEnd = 79;

// A name from the log is shown as text, never as the board's markup: each
// control byte (the pause byte 01h among them; CR, LF and 1Ah would also
// break the listing's lines) and each "@" that could start a colour code or
// @CLS@ becomes "_", so the entry keeps its width.
constexpr char kShownInstead = '_';
std::string ShownAsText(std::string_view name) {
  std::string shown(name);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F || c == '@') c = kShownInstead;
  }
  return shown;
}

std::string DataDir() { return Report().ListingDirectory; }

// Named by the node the session started for, which no other running door has.
std::string PrivatePath() { return DataDir() + "\\MIDDLE" + doorkit::DecimalText(doorkit::Kit().NodeNumber) + ".$$$"; }

// Puts a copy of the listing this run wrote in place under the shared name
// in one rename, so another node never sees a half-written file and a copy
// that cannot be written whole leaves the shared one as it was. The copy is
// made from the bytes written, not read back; the private file is opened all
// the same, as a file of the door's own, so that a link or anything else put
// at its name meanwhile ends the run as it would end a read of it. Nobody
// keeps the listing past the run: it is not waited for on the disk.
void Publish(std::string_view written) {
  platform::dos::RecordFile own;
  own.Open(PrivatePath(), platform::dos::FileAccess::kReadOwn);
  own.Close();
  platform::dos::RecordFile out;
  out.Replace(ListingPath(), platform::dos::Replacement::kTransient);
  out.Write(std::span(reinterpret_cast<const std::uint8_t*>(written.data()), written.size()));
  out.Close();
}

}  // namespace

std::string ListingPath() { return DataDir() + "\\MIDDLE.PCB"; }
std::string ListingReadPath() { return PrivatePath(); }

void RemoveListing() {
  platform::dos::DeleteOwnFile(PrivatePath());
  const int err = platform::dos::TryDeleteFile(ListingPath());
  if (err != platform::dos::kIoOk && err != platform::dos::kFileNotFound)
    platform::dos::FileError(err, ListingPath(), std::strerror(errno));
}

std::string ListedName(std::string_view stored) {
  const platform::dos::PathParts parts = platform::dos::SplitPath(stored);
  return doorkit::UpperCased(parts.name + parts.ext);
}

std::size_t ListUploads(const ListingRowSink& row) {
  const ReportState& r = Report();
  platform::dos::CountedString<kListingLineCapacity> listLine = kLinePrefix;
  const std::size_t listed = r.Source->UploadsSince(r.Since, r.Area, [&](std::string_view name) {
    std::string entry = ShownAsText(ListedName(name));
    listLine += entry;
    if (entry.size() < kEntryWidth) listLine += std::string(kEntryWidth - entry.size(), ' ');
    if (listLine.size() >= kVisibleLineEnd) {
      listLine += kLineSuffix;
      row(listLine);
      listLine = kLinePrefix;
    }
  });
  if (listLine.size() > kLinePrefix.size()) {
    if (listLine.size() < kVisibleLineEnd) listLine += std::string(kVisibleLineEnd - listLine.size(), ' ');
    listLine += kLineSuffix;
    row(listLine);
  }
  return listed;
}

bool WriteUploadListing() {
  // However the door ends from here on (no screen to show, a file fault, the
  // caller gone at the key prompt, a signal), this run's own files go with it;
  // the shared listing stays as it is.
  platform::dos::AddExitHandler([] { platform::dos::TryDeleteOwnFile(PrivatePath()); });
  platform::dos::TextFile listing;
  listing.RewriteOwn(PrivatePath());
  Publish({});

  std::string written;
  const std::size_t listed = ListUploads([&written](std::string_view row) {
    written += row;
    written += "\r\n";
  });
  listing.Write(written);
  listing.Close();
  if (listed == 0) return false;
  Publish(written);
  return true;
}

}  // namespace report
