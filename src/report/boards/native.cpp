#include "report/boards/native.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "doorkit/records.h"
#include "doorkit/session.h"
#include "platform/dos/files.h"
#include "report/boards/native_records.h"
#include "report/boards/native_start.h"
#include "report/statistics.h"

namespace report {
namespace {

constexpr std::size_t kUploadRecordSize = UploadRecord::kSize;
constexpr std::size_t kUploadDate = UploadRecord::kDate.offset;
constexpr std::size_t kUploadConference = UploadRecord::kConference;
constexpr std::int32_t kBytesPerMB = 1048576;

std::uint16_t Wrap(std::uint16_t total, std::int32_t add) {
  return static_cast<std::uint16_t>(total + static_cast<std::uint32_t>(add));
}

void AddNode(BoardTotals& t, const NodeStatsRecord& rec) {
  t.Today.Calls = Wrap(t.Today.Calls, rec.TodayCalls());
  t.Today.Files = Wrap(t.Today.Files, rec.TodayFiles());
  t.Yesterday.Calls = Wrap(t.Yesterday.Calls, rec.YesterdayCalls());
  t.Yesterday.Files = Wrap(t.Yesterday.Files, rec.YesterdayFiles());
  // Truncating division per node, before the sum: 1048575 bytes on each of two nodes add nothing.
  t.Today.MB = Wrap(t.Today.MB, rec.TodayBytes() / kBytesPerMB);
  t.Yesterday.MB = Wrap(t.Yesterday.MB, rec.YesterdayBytes() / kBytesPerMB);
}

struct UploadView {
  std::span<const std::uint8_t> r;
  // The text of a counted field, bounded by its slot; the scan compares these
  // in place, a million records a run.
  std::string_view Field(doorkit::StringSlot f) const {
    std::size_t len = std::min<std::size_t>(r[f.offset], f.slot - 1);
    return {reinterpret_cast<const char*>(r.data() + f.offset + 1), len};
  }
  std::string_view UploadPath() const { return Field(UploadRecord::kPath); }
  std::string_view UploadDate() const { return Field(UploadRecord::kDate); }
  std::string_view UploadTime() const { return Field(UploadRecord::kTime); }
  std::int32_t UploadConference() const { return platform::dos::LoadLE<std::int32_t>(r, kUploadConference); }
};

// Whole records seen in the file's read buffer, a buffer's worth at a time,
// each looked at in place. An incomplete last record (another node may be
// appending it right now) ends the log like the end of the file.
class UploadRecords {
 public:
  explicit UploadRecords(platform::dos::RecordFile& log) : log_(log) {}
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
  platform::dos::RecordFile& log_;
  std::span<const std::uint8_t> block_;
  std::size_t at_ = 0;
};

// The window of the listing as the log writes it: a record of `conference`
// dated `today`, or dated `yesterday` at `time` or later, starts it.
struct Window {
  std::int32_t conference = 0;
  std::string today;      // MM-DD-YY
  std::string yesterday;  // MM-DD-YY
  std::string time;       // HH:MM:SS
};

// The log's terms for `since`: its date is yesterday's, the next calendar day today's.
Window WindowOf(const Moment& since, std::int32_t conference) {
  using namespace std::chrono;
  const platform::pc::LocalTime& t = since.Local;
  const year_month_day next{sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} /
                                     day{static_cast<unsigned>(t.day)}} +
                            days{1}};
  return {conference,
          DateText(static_cast<int>(next.year()), static_cast<int>(static_cast<unsigned>(next.month())),
                   static_cast<int>(static_cast<unsigned>(next.day()))),
          DateText(t.year, t.month, t.day), TimeText(t.hour, t.minute, t.second)};
}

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

bool IsStartRecord(const UploadView& u, const Window& w) {
  if (u.UploadConference() != w.conference) return false;
  const std::string_view date = u.UploadDate();
  if (SameText(date, w.today)) return true;
  return SameText(date, w.yesterday) && NotBefore(u.UploadTime(), w.time);
}

// The test for the first record of the listing, as the scan makes it a
// million times: the conference and the two dates ready as the log stores
// them. The date comes first: a record of another day is decided by it
// alone, one load and two compares in the cache lines that hold it, and the
// conference, 80 bytes on, is read only for today's and yesterday's. A date
// field that is not 8 characters long takes IsStartRecord.
class StartTest {
 public:
  explicit StartTest(const Window& w)
      : w_(w), conference_(w.conference), today_(CountedWord(w.today)), yesterday_(CountedWord(w.yesterday)) {}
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
    return IsStartRecord(UploadView{{rec, kUploadRecordSize}}, w_);
  }

 private:
  // An 8-character date as it lies in the record after its length byte.
  static std::optional<std::uint64_t> CountedWord(std::string_view date) {
    if (date.size() != 8) return std::nullopt;
    std::uint64_t w;
    std::memcpy(&w, date.data(), sizeof w);
    return w;
  }
  const Window& w_;
  std::int32_t conference_;
  std::optional<std::uint64_t> today_;
  std::optional<std::uint64_t> yesterday_;
};

// A conference is a number; an area that is not one is no conference.
std::optional<std::int32_t> ConferenceOf(std::string_view area) {
  std::int32_t n = 0;
  const auto [end, ec] = std::from_chars(area.data(), area.data() + area.size(), n);
  if (ec != std::errc{} || end != area.data() + area.size()) return std::nullopt;
  return n;
}

}  // namespace

bool ScanTakesAsStart(std::span<const std::uint8_t> record, const Moment& since, std::int32_t conference) {
  const Window window = WindowOf(since, conference);
  return record.size() == kUploadRecordSize && StartTest(window)(record.data());
}

bool PlainTestTakesAsStart(std::span<const std::uint8_t> record, const Moment& since, std::int32_t conference) {
  return record.size() == kUploadRecordSize && IsStartRecord(UploadView{record}, WindowOf(since, conference));
}

std::unique_ptr<NativeBoard> NativeBoard::Open(std::string_view configPath) {
  doorkit::BbsConfigRecord config;
  platform::dos::ReadRecordFile(configPath, config.span());
  return std::make_unique<NativeBoard>(config.DataDirectory(), config.LogDirectory(), config.NodeCount());
}

NativeBoard::NativeBoard(std::string dataDirectory, std::string logDirectory, int nodeCount)
    : dataDirectory_(std::move(dataDirectory)), logDirectory_(std::move(logDirectory)), nodeCount_(nodeCount) {}

std::string NativeBoard::NodeStatisticsPath(int n) const { return dataDirectory_ + "\\BBS" + doorkit::DecimalText(n) + ".DAT"; }
std::string NativeBoard::UploadLogPath() const { return logDirectory_ + "\\UPLOAD.DAT"; }

void NativeBoard::AddNodeStatistics(int n, BoardTotals& totals) const {
  // One open and one read a node: the record's size is known.
  NodeStatsRecord rec;
  if (platform::dos::TryReadRecordFile(NodeStatisticsPath(n), rec.bytes) != platform::dos::kIoOk) return;
  AddNode(totals, rec);
}

BoardTotals NativeBoard::Totals(const Moment&) {
  BoardTotals totals;
  for (int n = 1; n <= nodeCount_; ++n) AddNodeStatistics(n, totals);
  return totals;
}

void NativeBoard::OpenUploadLog(platform::dos::RecordFile& log) const {
  log.Open(UploadLogPath(), platform::dos::FileAccess::kRead);
}

std::size_t NativeBoard::UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) {
  platform::dos::RecordFile log;
  OpenUploadLog(log);
  const std::optional<std::int32_t> conference = ConferenceOf(area);
  if (!conference) {
    log.Close();
    return 0;
  }
  const Window window = WindowOf(since, *conference);

  // The scan: whole buffers of records, each looked at where it lies.
  bool found = false;
  const StartTest isStart(window);
  for (std::span<const std::uint8_t> block; !found && !(block = log.ReadRecords(kUploadRecordSize)).empty();) {
    for (std::size_t at = 0; at < block.size(); at += kUploadRecordSize) {
      if (isStart(block.data() + at)) {
        log.Seek(log.Position() - static_cast<std::int64_t>(block.size() - at));
        found = true;
        break;
      }
    }
  }
  std::size_t listed = 0;
  if (found) {
    UploadRecords records(log);
    while (const std::optional<UploadView> rec = records.Next()) {
      if (rec->UploadConference() != *conference) continue;
      each(rec->UploadPath());
      ++listed;
    }
  }
  log.Close();
  return listed;
}

std::unique_ptr<Board> OpenNativeBoard(std::string_view root) { return NativeBoard::Open(root); }

UploadDates LookAtUploadDates(platform::dos::RecordFile& log) {
  // "NN-NN-NN": the two first fields as numbers, or nothing.
  auto fields = [](std::string_view d) -> std::optional<std::pair<int, int>> {
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    if (!(d.size() == 8 && digit(d[0]) && digit(d[1]) && d[2] == '-' && digit(d[3]) && digit(d[4]) && d[5] == '-' &&
          digit(d[6]) && digit(d[7])))
      return std::nullopt;
    return std::pair{(d[0] - '0') * 10 + (d[1] - '0'), (d[3] - '0') * 10 + (d[4] - '0')};
  };
  UploadDates found;
  UploadRecords records(log);
  // Up to the first record dated MM-DD-YY, then a few more for one that
  // tells the day was written first.
  for (std::size_t after = 0; after < UploadDates::kMostLookedAt; after += found.anyDated) {
    const std::optional<UploadView> rec = records.Next();
    if (!rec) break;
    if (!found.anyRecord) found.firstDate = std::string(rec->UploadDate());
    found.anyRecord = true;
    const auto f = fields(rec->UploadDate());
    if (!f) continue;
    // A first field above 12 is no month: the day written first.
    if (f->first > 12 && f->first <= 31 && f->second >= 1 && f->second <= 12) {
      found.dayFirst = std::string(rec->UploadDate());
      break;
    }
    if (f->first >= 1 && f->first <= 12) found.anyDated = true;
  }
  return found;
}

}  // namespace report
