#include "report/boards/synchronet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "platform/dos/bytes.h"
#include "platform/dos/files.h"

namespace report {
namespace {

// Synchronet's file index: data/dirs/<code>.sid is fileidxrec_t after
// fileidxrec_t from offset 0, no header, appended as files are added, so in
// the order of their times. Removing a file rewrites the index without it.
// The size (u32 @0, its bits above 32 in u16 @4) and attributes (u16 @6)
// are not needed for a listing of names.
struct SidRecord {
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kTime = 16;      // u32, UTC time_t of the add
  static constexpr std::size_t kName = 20;      // char[65], NUL-terminated
  static constexpr std::size_t kNameLength = 64;

  static std::uint32_t Time(std::span<const std::uint8_t> r) { return platform::dos::LoadLE<std::uint32_t>(r, kTime); }
  static std::string_view Name(std::span<const std::uint8_t> r) {
    const char* name = reinterpret_cast<const char*>(r.data() + kName);
    return {name, static_cast<std::size_t>(std::find(name, name + kNameLength, '\0') - name)};
  }
};

// How the board's own text files end the run when they are not as
// Synchronet writes them: a value that is no number, or anything else.
constexpr int kBadValue = platform::dos::kInvalidNumericFormat;
constexpr int kBadLayout = platform::dos::kDiskReadError;

// dsts.ini is a few hundred bytes; far more is no daily statistics file, and
// is not read into memory.
constexpr std::size_t kMaxIniBytes = 64 << 10;
// csts.tab gains a line of 128 bytes a day; the days asked for are among its
// last lines, so only its tail is read, whatever its length.
constexpr std::size_t kCstsTailBytes = 4096;
constexpr std::string_view kCstsHeader = "Date\tLogons\tTimeon\tUploads\tUploadB";
// Records read for each probe of the index's search: one 4 KiB read, which
// goes straight into this block rather than through the file's large buffer.
constexpr std::size_t kProbeRecords = 32;

constexpr std::uint64_t kBytesPerMB = 1048576;

// A calendar day.
struct Day {
  int year = 0;
  int month = 0;
  int day = 0;
  bool operator==(const Day&) const = default;
  std::chrono::sys_days Days() const {
    return std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
           std::chrono::day{static_cast<unsigned>(day)};
  }
  Day Before() const {
    const std::chrono::year_month_day d{Days() - std::chrono::days{1}};
    return {static_cast<int>(d.year()), static_cast<int>(static_cast<unsigned>(d.month())),
            static_cast<int>(static_cast<unsigned>(d.day()))};
  }
  // csts.tab's form: the digits of YYYYMMDD.
  std::uint64_t IsoNumber() const {
    return static_cast<std::uint64_t>(year) * 10000 + static_cast<std::uint64_t>(month) * 100 +
           static_cast<std::uint64_t>(day);
  }
};

// One day's counters as Synchronet keeps them.
struct DayCounts {
  std::uint64_t logons = 0;
  std::uint64_t uploads = 0;
  std::uint64_t uploadBytes = 0;
};

DayFigures FiguresOf(const DayCounts& c) {
  DayFigures f;
  f.Calls = static_cast<std::uint16_t>(c.logons);
  f.Files = static_cast<std::uint16_t>(c.uploads);
  f.MB = static_cast<std::uint16_t>(c.uploadBytes / kBytesPerMB);
  return f;
}

std::string_view Trimmed(std::string_view s) {
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

bool SameText(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::optional<std::uint64_t> Decimal(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Synchronet's .ini dialect: "[Section]" lines, "key = value" lines (the
// keys indented by a tab, the "=" with or without spaces), ";" comments;
// sections and keys in any case, the first of a repeated key the one read.
// Keys before the first section are in the root section, named "".
std::optional<std::string_view> IniValue(std::string_view text, std::string_view section, std::string_view key) {
  bool inSection = section.empty();
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = Trimmed(text.substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      inSection = close != std::string_view::npos && SameText(Trimmed(line.substr(1, close - 1)), section);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (inSection && eq != std::string_view::npos && SameText(Trimmed(line.substr(0, eq)), key))
      return Trimmed(line.substr(eq + 1));
  }
  return std::nullopt;
}

// dsts.ini's Date as Synchronet writes a date without its time: "Jan 01 2027",
// taken with a weekday before it too ("Fri Jan 01 2027").
std::optional<Day> ParseIniDate(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    words.push_back(text.substr(start, end - start));
    at = end;
  }
  if (words.size() == 4) words.erase(words.begin());
  if (words.size() != 3) return std::nullopt;
  const auto month = std::ranges::find_if(kMonths, [&](std::string_view m) { return SameText(m, words[0]); });
  const std::optional<std::uint64_t> day = Decimal(words[1]);
  const std::optional<std::uint64_t> year = Decimal(words[2]);
  if (month == kMonths.end() || !day || !year || words[2].size() != 4 || *day < 1 || *day > 31) return std::nullopt;
  const Day d{static_cast<int>(*year), static_cast<int>(month - kMonths.begin()) + 1, static_cast<int>(*day)};
  // A day past the month's end (Feb 30) is no day.
  if (!(std::chrono::year{d.year} / std::chrono::month{static_cast<unsigned>(d.month)} /
        std::chrono::day{static_cast<unsigned>(d.day)})
           .ok())
    return std::nullopt;
  return d;
}

// What a reader found wrong with a file, in the sysop's terms, with the
// error number the run ends with.
struct Problem {
  int code = platform::dos::kIoOk;
  std::string reason;
  explicit operator bool() const { return code != platform::dos::kIoOk; }
};

// A reader's result that carries only what was wrong.
template <typename Result>
Result Refused(int code, std::string reason) {
  Result r{};
  r.problem = {code, std::move(reason)};
  return r;
}

struct DailyStats {
  Day date;
  DayCounts today;
  Problem problem;
};

// ctrl/dsts.ini: the root Date (when the day last began) and [Today]'s
// counters. A counter Synchronet has not written yet reads as 0, as it reads it.
DailyStats ParseDailyStats(std::string_view text) {
  DailyStats s;
  const std::optional<std::string_view> date = IniValue(text, "", "Date");
  if (!date) return Refused<DailyStats>(kBadLayout, "no Date before its first section: not Synchronet's daily statistics");
  const std::optional<Day> day = ParseIniDate(*date);
  if (!day) return Refused<DailyStats>(kBadValue, "Date = " + std::string(*date) + " is no date such as Jan 01 2027");
  s.date = *day;
  struct Counter {
    std::string_view key;
    std::uint64_t DayCounts::*field;
    bool bytes;
  };
  static constexpr Counter kCounters[] = {{"Logons", &DayCounts::logons, false},
                                          {"Uploads", &DayCounts::uploads, false},
                                          {"UploadB", &DayCounts::uploadBytes, true}};
  for (const Counter& c : kCounters) {
    const std::optional<std::string_view> value = IniValue(text, "Today", c.key);
    if (!value) continue;
    const std::optional<std::uint64_t> n = c.bytes ? synchronet::ParseByteCount(*value) : Decimal(*value);
    if (!n)
      return Refused<DailyStats>(kBadValue, "[Today] " + std::string(c.key) + " = " + std::string(*value) + " is no " +
                                         (c.bytes ? "byte count" : "number"));
    s.today.*c.field = *n;
  }
  return s;
}

struct ClosedDay {
  bool found = false;
  DayCounts counts;
  Problem problem;
};

// The line of csts.tab dated `rollover` among its last bytes `tail` (the
// whole file when `whole`): "Date Logons Timeon Uploads UploadB ..." split
// by tabs and padded with tabs, the Date the day Synchronet began anew and
// the counters those of the day that ended then. Lines are appended in date
// order, so the look goes back from the end and stops at an earlier date.
ClosedDay FindClosedDay(std::string_view tail, bool whole, std::uint64_t rollover) {
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < tail.size();) {
    const std::size_t end = tail.find('\n', at);
    // A last line without its end is being appended now: not there yet.
    if (end == std::string_view::npos) break;
    lines.push_back(tail.substr(at, end - at));
    at = end + 1;
  }
  std::size_t first = 0;
  if (whole) {
    if (lines.empty()) return {};
    if (!lines[0].starts_with(kCstsHeader))
      return Refused<ClosedDay>(kBadLayout, "its first line is not the heading " + std::string(kCstsHeader) +
                                          "...: not Synchronet's table of days");
    first = 1;
  } else if (!lines.empty()) {
    first = 1;  // read from within a line
  }
  for (std::size_t i = lines.size(); i-- > first;) {
    std::vector<std::string_view> fields;
    std::string_view rest = lines[i];
    while (fields.size() < 5) {
      const std::size_t tab = rest.find('\t');
      fields.push_back(Trimmed(rest.substr(0, tab)));
      if (tab == std::string_view::npos) break;
      rest.remove_prefix(tab + 1);
    }
    const std::string shown(Trimmed(lines[i].substr(0, std::min<std::size_t>(lines[i].size(), 60))));
    const std::optional<std::uint64_t> date = Decimal(fields[0]);
    if (!date) return Refused<ClosedDay>(kBadValue, "the line \"" + shown + "\" has no date YYYYMMDD first");
    if (*date < rollover) break;
    if (*date > rollover) continue;
    std::optional<std::uint64_t> logons, uploads, bytes;
    if (fields.size() == 5) {
      logons = Decimal(fields[1]);
      uploads = Decimal(fields[3]);
      bytes = Decimal(fields[4]);
    }
    if (!logons || !uploads || !bytes)
      return Refused<ClosedDay>(kBadValue, "the line \"" + shown + "\" has no numbers for Logons, Uploads and UploadB");
    return {true, {*logons, *uploads, *bytes}, {}};
  }
  return {};
}

[[noreturn]] void Fail(const Problem& p, std::string_view path) { platform::dos::FileError(p.code, path, p.reason); }

// A file read by the bytes from `start` to its end, at most `limit` of them.
std::string ReadFrom(platform::dos::RecordFile& f, std::int64_t start, std::size_t limit) {
  std::string bytes(std::min<std::size_t>(limit, static_cast<std::size_t>(std::max<std::int64_t>(f.Size() - start, 0))), '\0');
  f.Seek(start);
  bytes.resize(f.ReadSome({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()}));
  f.Close();
  return bytes;
}

// All of a file that is small by its nature: a larger one is refused rather
// than read into memory.
std::string ReadSmallFile(std::string_view path) {
  platform::dos::RecordFile f;
  f.Open(path, platform::dos::FileAccess::kRead);
  if (const std::int64_t size = f.Size(); size > static_cast<std::int64_t>(kMaxIniBytes))
    platform::dos::FileError(kBadLayout, path,
                        std::to_string(size) + " bytes long, more than Synchronet's daily statistics take");
  return ReadFrom(f, 0, kMaxIniBytes);
}

// The last `limit` bytes of a file; `whole` says whether that is all of it.
std::string ReadTail(std::string_view path, std::size_t limit, bool& whole) {
  platform::dos::RecordFile f;
  f.Open(path, platform::dos::FileAccess::kRead);
  const std::int64_t start = std::max<std::int64_t>(f.Size() - static_cast<std::int64_t>(limit), 0);
  whole = start == 0;
  return ReadFrom(f, start, limit);
}

// The index of one area, read by record position: a probe costs one small
// read wherever it lands, so the search costs as much in a million files as
// in a thousand.
class SidIndex {
 public:
  SidIndex(platform::dos::RecordFile& f, std::string_view path) : f_(f), path_(path) {
    // A last record not yet whole is one being added now: not there yet.
    count_ = f_.Size() / static_cast<std::int64_t>(SidRecord::kSize);
  }
  std::int64_t Count() const { return count_; }

  // The first record added at or after `since`. The records added since
  // are the last ones: the look starts at the end and goes back by
  // doubling steps until it passes `since`, then halves the span left, so it
  // costs what the records since cost, not what the whole index does.
  std::int64_t FirstAtOrAfter(std::int64_t since) {
    std::int64_t lo = 0;       // every record before lo is earlier than since
    std::int64_t hi = count_;  // every record from hi on is at or after it
    for (std::int64_t step = 1; hi > lo; step *= 2) {
      const std::int64_t probe = std::max<std::int64_t>(count_ - step, lo);
      if (TimeAt(probe) < since) {
        lo = probe + 1;
        break;
      }
      hi = probe;
    }
    while (lo < hi) {
      const std::int64_t mid = lo + (hi - lo) / 2;
      if (TimeAt(mid) < since)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

 private:
  // A probe reads the block of kProbeRecords records that holds it, blocks
  // being counted back from the last whole record: the day's records are the
  // last ones, so the same few blocks are read whatever the index's length,
  // each by one read of the whole block (which goes past the file's buffer).
  // The two last read are kept, as the halving goes to and fro between two.
  struct Block {
    std::int64_t number = -1;
    std::int64_t first = 0;  // the index of its first record
    std::array<std::uint8_t, kProbeRecords * SidRecord::kSize> bytes{};
  };

  std::uint32_t TimeAt(std::int64_t index) {
    constexpr auto kRecords = static_cast<std::int64_t>(kProbeRecords);
    const std::int64_t number = (count_ - 1 - index) / kRecords;
    Block* block = nullptr;
    if (blocks_[0].number == number) {
      block = &blocks_[0];
    } else if (blocks_[1].number == number) {
      block = &blocks_[1];
    } else {
      block = &blocks_[older_];
      block->number = -1;
      block->first = std::max<std::int64_t>(count_ - (number + 1) * kRecords, 0);
      f_.Seek(block->first * static_cast<std::int64_t>(SidRecord::kSize));
      const std::size_t got = f_.ReadSome(block->bytes);
      const auto needed = static_cast<std::size_t>(count_ - number * kRecords - block->first) * SidRecord::kSize;
      if (got < needed)
        platform::dos::FileError(kBadLayout, path_, "became shorter while it was read: the board rewrote it; try again");
      block->number = number;
    }
    older_ = block == &blocks_[0] ? 1 : 0;
    const auto at = static_cast<std::size_t>(index - block->first) * SidRecord::kSize;
    return SidRecord::Time(std::span(block->bytes).subspan(at, SidRecord::kSize));
  }

  platform::dos::RecordFile& f_;
  std::string_view path_;
  std::int64_t count_ = 0;
  std::array<Block, 2> blocks_;
  std::size_t older_ = 0;  // the block to read into next
};

std::string CtrlPath(std::string_view root, std::string_view name) { return std::string(root) + "/ctrl/" + std::string(name); }
std::string DirsPath(std::string_view root) { return std::string(root) + "/data/dirs"; }

// An area code names a file in data/dirs: nothing in it may lead elsewhere.
bool IsAreaCode(std::string_view code) {
  if (code.empty() || code.front() == '.') return false;
  return std::ranges::none_of(code, [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= ' ' || b >= 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

std::string LowerCase(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string AreasText(std::string_view root) {
  const std::vector<std::string> areas = SynchronetAreas(root);
  if (areas.empty()) return "it has no .sid files";
  std::string list;
  constexpr std::size_t kShown = 10;
  for (std::size_t i = 0; i < areas.size() && i < kShown; ++i) list += (i ? ", " : "") + areas[i];
  if (areas.size() > kShown) list += " and " + std::to_string(areas.size() - kShown) + " more";
  return "the areas there are " + list;
}

class SynchronetBoard final : public Board {
 public:
  explicit SynchronetBoard(std::string_view root) : root_(root) {}

  // "Every node" is the system's ctrl/dsts.ini, not a sum of the nodes'
  // node<N>/dsts.ini: it is what Synchronet counts every node and its FTP
  // server into, and the only one that has yesterday's counterpart
  // (ctrl/csts.tab), so both days are counted alike.
  BoardTotals Totals(const Moment& now) override {
    const Day today{now.Local.year, now.Local.month, now.Local.day};
    const Day yesterday = today.Before();
    const std::string dstsPath = CtrlPath(root_, "dsts.ini");
    const DailyStats daily = ParseDailyStats(ReadSmallFile(dstsPath));
    if (daily.problem) Fail(daily.problem, dstsPath);

    BoardTotals totals;
    if (daily.date == today) {
      // Today began on the board: its first call or its event closed
      // yesterday into csts.tab, as a line dated today.
      totals.Today = FiguresOf(daily.today);
      const std::string cstsPath = CtrlPath(root_, "csts.tab");
      bool whole = false;
      const std::string tail = ReadTail(cstsPath, kCstsTailBytes, whole);
      const ClosedDay closed = FindClosedDay(tail, whole, today.IsoNumber());
      if (closed.problem) Fail(closed.problem, cstsPath);
      if (!closed.found)
        platform::dos::FileError(kBadLayout, cstsPath,
                            "has no line dated " + std::to_string(today.IsoNumber()) +
                                ", though dsts.ini says the day began then: yesterday's counts are missing");
      totals.Yesterday = FiguresOf(closed.counts);
    } else if (daily.date == yesterday) {
      // Nothing has begun today yet: [Today] still counts yesterday.
      totals.Yesterday = FiguresOf(daily.today);
    }
    // Older still, neither day had a call to begin it: both are nothing.
    return totals;
  }

  std::size_t UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) override {
    const std::string dirs = DirsPath(root_);
    if (!IsAreaCode(area))
      platform::dos::FileError(platform::dos::kPathNotFound, dirs,
                          "\"" + std::string(area) + "\" is no area code (a library's prefix and a directory's suffix)");
    const std::string path = dirs + "/" + LowerCase(area) + ".sid";
    platform::dos::RecordFile f;
    const int code = f.TryOpen(path, platform::dos::FileAccess::kRead);
    if (code == platform::dos::kFileNotFound)
      platform::dos::FileError(code, path, "no file area " + LowerCase(area) + " on this board: " + AreasText(root_));
    if (code != platform::dos::kIoOk) f.Open(path, platform::dos::FileAccess::kRead);

    SidIndex index(f, path);
    const std::int64_t count = index.Count();
    std::int64_t at = index.FirstAtOrAfter(since.UnixSeconds);
    std::size_t listed = 0;
    f.Seek(at * static_cast<std::int64_t>(SidRecord::kSize));
    while (at < count) {
      const std::span<const std::uint8_t> block = f.ReadRecords(SidRecord::kSize);
      if (block.empty()) break;
      for (std::size_t off = 0; off < block.size() && at < count; off += SidRecord::kSize, ++at) {
        const std::string_view name = SidRecord::Name(block.subspan(off, SidRecord::kSize));
        // A record without a name is no file: nothing to show.
        if (name.empty()) continue;
        each(name);
        ++listed;
      }
    }
    f.Close();
    return listed;
  }

 private:
  std::string root_;
};

}  // namespace

std::unique_ptr<Board> OpenSynchronetBoard(std::string_view root) { return std::make_unique<SynchronetBoard>(root); }

std::vector<std::string> SynchronetAreas(std::string_view root) {
  std::vector<std::string> codes;
  std::error_code ec;
  constexpr std::string_view kExt = ".sid";
  for (std::filesystem::directory_iterator it(platform::dos::HostPath(DirsPath(root)), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() > kExt.size() && name.ends_with(kExt) && IsAreaCode(name)) codes.push_back(name.substr(0, name.size() - kExt.size()));
  }
  std::ranges::sort(codes);
  return codes;
}

namespace synchronet {

std::optional<std::uint64_t> ParseByteCount(std::string_view text) {
  text = Trimmed(text);
  if (const std::optional<std::uint64_t> plain = Decimal(text)) return plain;
  double mantissa = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), mantissa);
  if (ec != std::errc{} || !std::isfinite(mantissa) || mantissa < 0) return std::nullopt;
  std::string_view unit = Trimmed(text.substr(static_cast<std::size_t>(end - text.data())));
  static constexpr std::string_view kUnits = "KMGTPE";
  double scale = 1;
  if (!unit.empty()) {
    const auto letter = static_cast<char>(unit.front() >= 'a' && unit.front() <= 'z' ? unit.front() - 'a' + 'A' : unit.front());
    const std::size_t power = kUnits.find(letter);
    if (power == std::string_view::npos) return std::nullopt;
    scale = std::ldexp(1.0, 10 * static_cast<int>(power + 1));
    unit.remove_prefix(1);
  }
  if (!unit.empty() && unit != "B" && unit != "b") return std::nullopt;
  const double bytes = mantissa * scale;
  if (bytes >= 18446744073709551616.0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace synchronet
}  // namespace report
