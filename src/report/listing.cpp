#include "report/listing.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>

#include "doorkit/session.h"
#include "platform/dos/bytes.h"
#include "platform/dos/counted_string.h"
#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "report/boards/native_records.h"
#include "report/statistics.h"

namespace report {
namespace {

constexpr std::size_t kUploadDate = UploadRecord::kDate.offset;
constexpr std::size_t kUploadConference = UploadRecord::kConference;

constexpr std::string_view kLinePrefix = " |   @X07";
constexpr std::string_view kLineSuffix = "  @X01|";
constexpr std::size_t kEntryWidth = 14;
constexpr std::size_t kVisibleLineEnd = 79;
constexpr std::size_t kListLineCapacity = 100;

struct UploadView {
  std::span<const std::uint8_t> r;
  // The text of a counted field, bounded by its slot; the scan compares these
  // in place, a million records a run.
  std::string_view Field(std::size_t offset, std::size_t slot) const {
    std::size_t len = std::min<std::size_t>(r[offset], slot - 1);
    return {reinterpret_cast<const char*>(r.data() + offset + 1), len};
  }
  std::string_view Field(doorkit::StringSlot f) const { return Field(f.offset, f.slot); }
  std::string UploadPath() const { return std::string(Field(UploadRecord::kPath)); }
  std::string_view UploadDate() const { return Field(UploadRecord::kDate); }
  std::string_view UploadTime() const { return Field(UploadRecord::kTime); }
  std::int32_t UploadConference() const { return platform::LoadLE<std::int32_t>(r, kUploadConference); }
};

// Whole records seen in the file's read buffer, a buffer's worth at a time,
// each looked at in place. An incomplete last record (another node may be
// appending it right now) ends the log like the end of the file.
class UploadRecords {
 public:
  explicit UploadRecords(platform::RecordFile& log) : log_(log) {}
  std::optional<UploadView> Next() {
    if (at_ == block_.size()) {
      block_ = log_.ReadRecords(kUploadRecordSize);
      at_ = 0;
      if (block_.empty()) return std::nullopt;
    }
    const UploadView u{block_.subspan(at_, kUploadRecordSize)};
    at_ += kUploadRecordSize;
    return u;
  }

 private:
  platform::RecordFile& log_;
  std::span<const std::uint8_t> block_;
  std::size_t at_ = 0;
};

// Dates and times are 8 characters: compared as one big-endian word, which
// orders them byte by byte. Any other length takes the general comparison.
std::uint64_t Word8(std::string_view s) {
  std::uint64_t w;
  std::memcpy(&w, s.data(), 8);
  return __builtin_bswap64(w);
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.size() == 8 ? Word8(a) == Word8(b) : a == b;
}

// Byte by byte, a string that is a prefix of the other being the smaller.
bool NotBefore(std::string_view a, std::string_view b) {
  return a.size() == 8 && b.size() == 8 ? Word8(a) >= Word8(b) : a >= b;
}

bool IsStartRecord(const UploadView& u, const ReportState& r) {
  if (u.UploadConference() != static_cast<std::int32_t>(r.Settings.ConferenceNumber)) return false;
  const std::string_view date = u.UploadDate();
  if (SameText(date, r.TodayDate)) return true;
  return SameText(date, r.YesterdayDate) && NotBefore(u.UploadTime(), r.NowTime);
}

// The test for the first record of the listing, as the scan makes it a
// million times: the conference and the two dates ready as the log stores
// them. The date comes first: a record of another day is decided by it
// alone, one load and two compares in the cache lines that hold it, and the
// conference, 80 bytes on, is read only for today's and yesterday's. A date
// field that is not 8 characters long takes IsStartRecord.
class StartTest {
 public:
  explicit StartTest(const ReportState& r)
      : r_(r), conference_(static_cast<std::int32_t>(r.Settings.ConferenceNumber)),
        today_(CountedWord(r.TodayDate)), yesterday_(CountedWord(r.YesterdayDate)) {}
  bool operator()(const std::uint8_t* rec) const {
    const bool plainDate = rec[kUploadDate] == 8 && today_ && yesterday_;
    std::uint64_t date = 0;
    if (plainDate) {
      std::memcpy(&date, rec + kUploadDate + 1, sizeof date);
      if (date != *today_ && date != *yesterday_) return false;
    }
    std::int32_t conference;
    std::memcpy(&conference, rec + kUploadConference, sizeof conference);
    if (conference != conference_) return false;
    if (plainDate && date == *today_) return true;
    return IsStartRecord(UploadView{{rec, kUploadRecordSize}}, r_);
  }

 private:
  // An 8-character date as it lies in the record after its length byte.
  static std::optional<std::uint64_t> CountedWord(std::string_view date) {
    if (date.size() != 8) return std::nullopt;
    std::uint64_t w;
    std::memcpy(&w, date.data(), sizeof w);
    return w;
  }
  const ReportState& r_;
  std::int32_t conference_;
  std::optional<std::uint64_t> today_;
  std::optional<std::uint64_t> yesterday_;
};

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

std::string DataDir() { return Report().Config.DataDirectory(); }

// Named by the node the session started for, which no other running door has.
std::string PrivatePath() { return DataDir() + "\\MIDDLE" + NumberText(doorkit::Kit().NodeNumber) + ".$$$"; }

// Puts a copy of the private listing in place under the shared name in one
// rename, so another node never sees a half-written file and a copy that
// cannot be written whole leaves the shared one as it was. Nobody keeps the
// listing past the run: it is not waited for on the disk.
void Publish() {
  platform::RecordFile in;
  in.Open(PrivatePath(), platform::FileAccess::kReadOwn);
  platform::RecordFile out;
  out.Replace(ListingPath(), platform::Replacement::kTransient);
  std::array<std::uint8_t, 4096> chunk{};
  for (std::size_t n; (n = in.ReadSome(chunk)) > 0;) out.Write(std::span(chunk).first(n));
  in.Close();
  out.Close();
}

}  // namespace

void OpenUploadLog(platform::RecordFile& log) {
  log.Open(Report().Config.LogDirectory() + "\\UPLOAD.DAT", platform::FileAccess::kRead);
}

UploadDates LookAtUploadDates(platform::RecordFile& log) {
  auto dated = [](std::string_view d) {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return d.size() == 8 && digit(d[0]) && digit(d[1]) && d[2] == '-' && digit(d[3]) && digit(d[4]) && d[5] == '-' &&
           digit(d[6]) && digit(d[7]);
  };
  UploadDates found;
  UploadRecords records(log);
  while (const std::optional<UploadView> rec = records.Next()) {
    if (!found.anyRecord) found.firstDate = std::string(rec->UploadDate());
    found.anyRecord = true;
    if ((found.anyDated = dated(rec->UploadDate()))) break;
  }
  return found;
}

std::string ListingPath() { return DataDir() + "\\MIDDLE.PCB"; }
std::string ListingReadPath() { return PrivatePath(); }

void RemoveListing() {
  platform::DeleteFile(PrivatePath());
  const int err = platform::TryDeleteFile(ListingPath());
  if (err != platform::kIoOk && err != platform::kFileNotFound)
    platform::FileError(err, ListingPath(), std::strerror(errno));
}

bool WriteUploadListing() {
  const ReportState& r = Report();
  // However the door ends from here on (no screen to show, a file fault, the
  // caller gone at the key prompt, a signal), this run's own files go with it;
  // the shared listing stays as it is.
  platform::AddExitHandler([] { platform::TryDeleteFile(PrivatePath()); });
  platform::TextFile listing;
  listing.RewriteOwn(PrivatePath());
  listing.Flush();
  Publish();

  platform::RecordFile log;
  OpenUploadLog(log);

  // The scan: whole buffers of records, each looked at where it lies.
  bool found = false;
  const StartTest isStart(r);
  for (std::span<const std::uint8_t> block; !found && !(block = log.ReadRecords(kUploadRecordSize)).empty();) {
    for (std::size_t at = 0; at < block.size(); at += kUploadRecordSize) {
      if (isStart(block.data() + at)) {
        log.Seek(log.Position() - static_cast<std::int64_t>(block.size() - at));
        found = true;
        break;
      }
    }
  }
  if (!found) {
    log.Close();
    listing.Close();
    return false;
  }

  platform::CountedString<kListLineCapacity> listLine = kLinePrefix;
  const auto conference = static_cast<std::int32_t>(r.Settings.ConferenceNumber);
  UploadRecords listed(log);
  while (const std::optional<UploadView> rec = listed.Next()) {
    const UploadView& u = *rec;
    if (u.UploadConference() != conference) continue;
    platform::PathParts parts = platform::SplitPath(u.UploadPath());
    std::string entry = ShownAsText(UpperCaseText(parts.name + parts.ext));
    listLine += entry;
    if (entry.size() < kEntryWidth) listLine += std::string(kEntryWidth - entry.size(), ' ');
    if (listLine.size() >= kVisibleLineEnd) {
      listLine += kLineSuffix;
      listing.WriteLine(listLine);
      listLine = kLinePrefix;
    }
  }
  if (listLine.size() > kLinePrefix.size()) {
    listing.Write(listLine);
    if (listLine.size() < kVisibleLineEnd) listing.Write(std::string(kVisibleLineEnd - listLine.size(), ' '));
    listing.WriteLine(kLineSuffix);
  }
  log.Close();
  listing.Close();
  Publish();
  return true;
}

}  // namespace report
