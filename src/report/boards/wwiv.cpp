#include "report/boards/wwiv.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/dos/bytes.h"
#include "platform/dos/files.h"

namespace report {
namespace {

// Record layouts of WWIV 5.9 (its sdk vardec.h), offsets as a real board's
// files hold them: status.dat, zlog.dat and the .dir file lists.
struct Field {
  std::size_t offset;
  std::size_t width;
};

struct StatusLayout {
  static constexpr std::size_t kSize = 151;
  static constexpr Field kDate1{0, 9};  // "MM/DD/YY": the day the counters below are for
  static constexpr Field kDate2{9, 9};  // the day before it; "00/00/00" until a day has ended
  // callernum (u16 @73) reads 65535 on WWIV 5: the caller number moved to
  // callernum1 (u32 @94), a running total. Neither is a day's figure.
  static constexpr std::size_t kCallsToday = 75;   // u16
  static constexpr std::size_t kUploadsToday = 83;  // u16
};

struct ZlogLayout {
  static constexpr std::size_t kSize = 21;
  static constexpr std::size_t kDays = 97;  // newest first, the day before status.dat's date1 at 0
  static constexpr Field kDate{0, 9};
  static constexpr std::size_t kCalls = 11;   // u16
  static constexpr std::size_t kUploads = 19;  // u16
};

struct UploadsLayout {
  static constexpr std::size_t kSize = 144;
  static constexpr Field kFileName{0, 13};  // 8.3 padded: "NAME    .EXT"
  static constexpr std::size_t kDaten = 136;     // u32, seconds since 1970 UTC
  static constexpr std::size_t kNumBytes = 140;  // u32; in record 0, the count of files
  static constexpr std::string_view kMarker = "|MARKER|";
};

constexpr std::string_view kNoDayYet = "00/00/00";
constexpr std::string_view kDefaultDataDir = "data";
constexpr std::uint64_t kBytesPerMB = 1048576;
// The listing asks for the files of the 24 hours before now.
constexpr std::int64_t kSecondsPerDay = 86'400;
// WWIV's JSON files are a few kilobytes; a larger one is not WWIV's.
constexpr std::int64_t kMaxJsonBytes = 1 << 20;
constexpr int kMaxJsonDepth = 32;

using platform::dos::FileError;
using platform::dos::kDiskReadError;

std::string_view TextOf(std::span<const std::uint8_t> rec, Field f) {
  const char* p = reinterpret_cast<const char*>(rec.data() + f.offset);
  return {p, static_cast<std::size_t>(std::find(p, p + f.width, '\0') - p)};
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  if (name.starts_with('/') || dir.empty()) return std::string(name);
  std::string p(dir);
  if (!p.ends_with('/')) p += '/';
  return p + std::string(name);
}

// --- JSON, as WWIV's config.json and dirs.json are written ---------------

struct Json {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  std::string text;  // a string's value; a number or literal as written
  std::vector<Json> items;        // an array's, or an object's members' values
  std::vector<std::string> names;  // an object's members' names, one for each item

  const Json* Member(std::string_view name) const {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return &items[i];
    return nullptr;
  }
};

// A reader of one JSON document (RFC 8259), strict as WWIV's writer is: a
// document it would not write is refused with the line of the fault.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : s_(text) {}

  std::optional<Json> Document() {
    Json doc;
    if (!Value(doc, 0)) return std::nullopt;
    Space();
    if (at_ != s_.size()) {
      Fail("text after the end of the document");
      return std::nullopt;
    }
    return doc;
  }
  // Where and why the document was refused.
  std::string Why() const {
    const auto line = std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(at_, s_.size())), '\n') + 1;
    return "line " + std::to_string(line) + ": " + why_;
  }

 private:
  // Keeps the first fault met; false, for the reader's steps to return.
  bool Fail(std::string why) {
    if (why_.empty()) why_ = std::move(why);
    return false;
  }
  void Space() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
  }
  bool Take(char c) {
    Space();
    if (at_ < s_.size() && s_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  bool Value(Json& out, int depth) {
    if (depth > kMaxJsonDepth) return Fail("nested deeper than " + std::to_string(kMaxJsonDepth));
    Space();
    if (at_ == s_.size()) return Fail("the document ends where a value belongs");
    const char c = s_[at_];
    if (c == '{') return Object(out, depth);
    if (c == '[') return Array(out, depth);
    if (c == '"') {
      out.kind = Json::Kind::kString;
      return String(out.text);
    }
    if (c == '-' || (c >= '0' && c <= '9')) return Number(out);
    for (auto [word, kind] : {std::pair{std::string_view("true"), Json::Kind::kBool},
                              std::pair{std::string_view("false"), Json::Kind::kBool},
                              std::pair{std::string_view("null"), Json::Kind::kNull}}) {
      if (s_.substr(at_).starts_with(word)) {
        at_ += word.size();
        out.kind = kind;
        out.text = word;
        return true;
      }
    }
    return Fail("no JSON value here");
  }
  bool Object(Json& out, int depth) {
    out.kind = Json::Kind::kObject;
    ++at_;
    if (Take('}')) return true;
    do {
      Space();
      if (at_ == s_.size() || s_[at_] != '"') return Fail("a member's name must be a string");
      std::string name;
      if (!String(name)) return false;
      if (!Take(':')) return Fail("':' must follow a member's name");
      out.names.push_back(std::move(name));
      out.items.emplace_back();
      if (!Value(out.items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take('}') || Fail("',' or '}' must follow a member");
  }
  bool Array(Json& out, int depth) {
    out.kind = Json::Kind::kArray;
    ++at_;
    if (Take(']')) return true;
    do {
      out.items.emplace_back();
      if (!Value(out.items.back(), depth + 1)) return false;
    } while (Take(','));
    return Take(']') || Fail("',' or ']' must follow an item");
  }
  bool Number(Json& out) {
    out.kind = Json::Kind::kNumber;
    const std::size_t from = at_;
    auto digits = [&] {
      const std::size_t d = at_;
      while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
      return at_ > d;
    };
    if (s_[at_] == '-') ++at_;
    if (!digits()) return Fail("a number without digits");
    if (at_ < s_.size() && s_[at_] == '.' && (++at_, !digits())) return Fail("no digits after '.'");
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (!digits()) return Fail("no digits in an exponent");
    }
    out.text = s_.substr(from, at_ - from);
    return true;
  }
  bool String(std::string& out) {
    ++at_;
    while (at_ < s_.size()) {
      const char c = s_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character inside a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ == s_.size()) break;
      const char e = s_[at_++];
      static constexpr std::string_view kEscapes = "\"\"\\\\//b\bf\fn\nr\rt\t";
      if (const std::size_t k = kEscapes.find(e); k != std::string_view::npos && k % 2 == 0) {
        out += kEscapes[k + 1];
      } else if (e == 'u') {
        if (!Unicode(out)) return false;
      } else {
        return Fail("an unknown escape in a string");
      }
    }
    return Fail("a string without its closing '\"'");
  }
  // \uXXXX as UTF-8; a surrogate half stands for itself, as no name WWIV uses holds one.
  bool Unicode(std::string& out) {
    if (s_.size() - at_ < 4) return Fail("a \\u escape without four hex digits");
    unsigned cp = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = s_[at_++];
      const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
      if (v < 0) return Fail("a \\u escape without four hex digits");
      cp = cp * 16 + static_cast<unsigned>(v);
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return true;
  }

  std::string_view s_;
  std::size_t at_ = 0;
  std::string why_;
};

// The whole of a small file; nullopt when it does not exist and may be missing.
std::optional<std::string> ReadSmallFile(const std::string& path, bool mayBeMissing) {
  platform::dos::RecordFile f;
  const int code = f.TryOpen(path, platform::dos::FileAccess::kRead);
  if (code == platform::dos::kFileNotFound && mayBeMissing) return std::nullopt;
  // Opened again to end the run with the reason the open failed for.
  if (code != platform::dos::kIoOk) f.Open(path, platform::dos::FileAccess::kRead);
  const std::int64_t size = f.Size();
  if (size > kMaxJsonBytes)
    FileError(kDiskReadError, path,
              "holds " + std::to_string(size) + " bytes, more than the " + std::to_string(kMaxJsonBytes) +
                  " a WWIV settings file could: not one WWIV wrote");
  std::string text(static_cast<std::size_t>(size), '\0');
  f.Read(std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size()));
  f.Close();
  return text;
}

Json ReadJson(const std::string& path, const std::string& text) {
  JsonReader reader(text);
  std::optional<Json> doc = reader.Document();
  if (!doc) FileError(kDiskReadError, path, "is not JSON as WWIV writes it (" + reader.Why() + ")");
  if (doc->kind != Json::Kind::kObject) FileError(kDiskReadError, path, "holds no JSON object, as WWIV writes it");
  // Both files WWIV 5 writes with "version": 1; another is another layout.
  const Json* version = doc->Member("version");
  if (!version || version->kind != Json::Kind::kNumber || version->text != "1")
    FileError(kDiskReadError, path,
              "is not of version 1, the one WWIV 5 writes (" +
                  (version ? "\"version\": " + version->text : std::string("no \"version\"")) + ")");
  return std::move(*doc);
}

std::string DataDirOf(std::string_view root) {
  const std::string configPath = JoinPath(root, "config.json");
  const std::optional<std::string> text = ReadSmallFile(configPath, true);
  if (!text) return JoinPath(root, kDefaultDataDir);
  const Json doc = ReadJson(configPath, *text);
  const Json* config = doc.Member("config");
  const Json* datadir = config ? config->Member("datadir") : nullptr;
  if (!datadir || datadir->kind != Json::Kind::kString || datadir->text.empty())
    FileError(kDiskReadError, configPath, "gives no \"datadir\" in its \"config\": the data directory is not known");
  return JoinPath(root, datadir->text);
}

// A directory's file name names a file in the data directory, and nothing else.
bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string_view::npos &&
         std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::vector<std::string> DirFileNames(const std::string& dataDir) {
  const std::string path = JoinPath(dataDir, "dirs.json");
  const Json doc = ReadJson(path, *ReadSmallFile(path, false));
  const Json* dirs = doc.Member("dirs");
  if (!dirs || dirs->kind != Json::Kind::kArray) FileError(kDiskReadError, path, "holds no \"dirs\" list");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < dirs->items.size(); ++i) {
    const Json* name = dirs->items[i].Member("filename");
    if (!name || name->kind != Json::Kind::kString || !IsPlainFileName(name->text))
      FileError(kDiskReadError, path,
                "directory " + std::to_string(i + 1) + " has no \"filename\" that names a file in the data directory");
    names.push_back(name->text);
  }
  return names;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// --- the day's figures ------------------------------------------------------

struct CivilDay {
  int year, month, day;
};

CivilDay DayBefore(CivilDay d) {
  using namespace std::chrono;
  const year_month_day y{sys_days{std::chrono::year{d.year} / static_cast<unsigned>(d.month) /
                                  static_cast<unsigned>(d.day)} -
                         days{1}};
  return {static_cast<int>(y.year()), static_cast<int>(static_cast<unsigned>(y.month())),
          static_cast<int>(static_cast<unsigned>(y.day()))};
}

// The date as WWIV writes it in status.dat and zlog.dat.
std::string WwivDate(CivilDay d) {
  auto two = [](int n) { return std::string{static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)}; };
  return two(d.month) + "/" + two(d.day) + "/" + two(d.year % 100);
}

bool IsWwivDate(std::string_view s) {
  if (s.size() != 8 || s[2] != '/' || s[5] != '/') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Seconds since 1970 of the local midnight beginning the day, in the process's zone.
std::int64_t LocalMidnight(CivilDay d, int plusDays) {
  std::tm tm{};
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day + plusDays;
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

struct Counters {
  std::uint16_t calls = 0;
  std::uint16_t uploads = 0;
};

struct StatusRecord {
  std::array<std::uint8_t, StatusLayout::kSize> bytes{};
  std::string_view Date1() const { return TextOf(bytes, StatusLayout::kDate1); }
  std::string_view Date2() const { return TextOf(bytes, StatusLayout::kDate2); }
  Counters Today() const {
    return {platform::dos::LoadLE<std::uint16_t>(bytes, StatusLayout::kCallsToday),
            platform::dos::LoadLE<std::uint16_t>(bytes, StatusLayout::kUploadsToday)};
  }
};

// A record file of a size known to the byte: anything else is another
// version of WWIV, or a file cut short.
void ReadWholeRecord(const std::string& path, std::span<std::uint8_t> out, std::string_view what) {
  platform::dos::RecordFile f;
  f.Open(path, platform::dos::FileAccess::kRead);
  const std::int64_t size = f.Size();
  if (size != static_cast<std::int64_t>(out.size()))
    FileError(kDiskReadError, path,
              "holds " + std::to_string(size) + " bytes where WWIV 5 writes " + std::string(what) + " of " +
                  std::to_string(out.size()) + ": a file of another WWIV version, or one cut short");
  f.Read(out);
  f.Close();
}

StatusRecord ReadStatus(const std::string& dataDir) {
  const std::string path = JoinPath(dataDir, "status.dat");
  StatusRecord s;
  ReadWholeRecord(path, s.bytes, "its status record");
  if (!IsWwivDate(s.Date1()))
    FileError(kDiskReadError, path, "holds no date MM/DD/YY at its start: not WWIV's status record");
  return s;
}

// zlog.dat's days, newest first, by date. A board whose day has never
// turned has none yet: WWIV makes the file at its first start of a day.
std::vector<std::pair<std::string, Counters>> ReadZlog(const std::string& dataDir, const StatusRecord& status) {
  const std::string path = JoinPath(dataDir, "zlog.dat");
  std::array<std::uint8_t, ZlogLayout::kSize * ZlogLayout::kDays> bytes{};
  if (status.Date2() == kNoDayYet) {
    platform::dos::RecordFile probe;
    if (probe.TryOpen(path, platform::dos::FileAccess::kRead) == platform::dos::kFileNotFound) return {};
  }
  ReadWholeRecord(path, bytes, "its 97 days of 21 bytes");
  std::vector<std::pair<std::string, Counters>> days;
  for (std::size_t i = 0; i < ZlogLayout::kDays; ++i) {
    const std::span<const std::uint8_t> rec = std::span(bytes).subspan(i * ZlogLayout::kSize, ZlogLayout::kSize);
    days.emplace_back(std::string(TextOf(rec, ZlogLayout::kDate)),
                      Counters{platform::dos::LoadLE<std::uint16_t>(rec, ZlogLayout::kCalls),
                               platform::dos::LoadLE<std::uint16_t>(rec, ZlogLayout::kUploads)});
  }
  return days;
}

// --- the file lists ---------------------------------------------------------

struct FileEntry {
  std::string name;  // as a caller types it: "KITWW1.ZIP"
  std::uint32_t daten = 0;
  std::uint32_t numbytes = 0;
};

// "NAME    .EXT" as WWIV pads it, without the padding.
std::string CallerName(std::string_view padded) {
  auto trimmed = [](std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
  };
  const std::size_t dot = padded.find('.');
  if (dot == std::string_view::npos) return std::string(trimmed(padded));
  const std::string_view ext = trimmed(padded.substr(dot + 1));
  std::string name(trimmed(padded.substr(0, dot)));
  if (!ext.empty()) name += "." + std::string(ext);
  return name;
}

// A file record of a .dir list as it is read: its name still padded.
struct FileRecord {
  std::span<const std::uint8_t> bytes;
  std::uint32_t Daten() const { return platform::dos::LoadLE<std::uint32_t>(bytes, UploadsLayout::kDaten); }
  std::uint32_t NumBytes() const { return platform::dos::LoadLE<std::uint32_t>(bytes, UploadsLayout::kNumBytes); }
  std::string Name() const { return CallerName(TextOf(bytes, UploadsLayout::kFileName)); }
};

// Hands `each` every file <dataDir>/<fileName>.dir lists, in the file's
// order, straight from the file's buffer: a directory of many files costs
// no copy of the records a caller does not need. A directory nobody has
// uploaded to has no .dir file yet: it lists nothing.
template <typename Each>
void ForEachFile(const std::string& dataDir, std::string_view fileName, Each&& each) {
  const std::string path = JoinPath(dataDir, std::string(fileName) + ".dir");
  platform::dos::RecordFile f;
  const int code = f.TryOpen(path, platform::dos::FileAccess::kRead);
  if (code == platform::dos::kFileNotFound) return;
  if (code != platform::dos::kIoOk) f.Open(path, platform::dos::FileAccess::kRead);
  const std::int64_t size = f.Size();
  constexpr auto kRecord = static_cast<std::int64_t>(UploadsLayout::kSize);
  if (size < kRecord || size % kRecord != 0)
    FileError(kDiskReadError, path,
              "holds " + std::to_string(size) +
                  " bytes, not a header and whole 144-byte file records as WWIV 5 writes them: a file of another "
                  "WWIV version, or one cut short");
  const std::uint64_t held = static_cast<std::uint64_t>(size / kRecord - 1);

  std::uint64_t listed = 0;
  std::uint64_t seen = 0;
  bool header = true;
  while (header || seen < listed) {
    const std::span<const std::uint8_t> block = f.ReadRecords(UploadsLayout::kSize);
    if (block.empty()) break;
    for (std::size_t at = 0; at < block.size() && (header || seen < listed); at += UploadsLayout::kSize) {
      const std::span<const std::uint8_t> rec = block.subspan(at, UploadsLayout::kSize);
      if (!header) {
        each(FileRecord{rec});
        ++seen;
        continue;
      }
      const std::uint32_t numbytes = platform::dos::LoadLE<std::uint32_t>(rec, UploadsLayout::kNumBytes);
      if (!TextOf(rec, UploadsLayout::kFileName).starts_with(UploadsLayout::kMarker))
        FileError(kDiskReadError, path, "does not begin with WWIV's |MARKER| header: not a WWIV 5 file list");
      // The count is trusted only as far as the file bears it out; records
      // past it are not files.
      if (numbytes > held)
        FileError(kDiskReadError, path,
                  "counts " + std::to_string(numbytes) + " files in its header but holds " + std::to_string(held));
      listed = numbytes;
      header = false;
    }
  }
  f.Close();
}

class WwivBoard final : public Board {
 public:
  explicit WwivBoard(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  BoardTotals Totals(const Moment& now) override {
    const CivilDay today{now.Local.year, now.Local.month, now.Local.day};
    const CivilDay yesterday = DayBefore(today);
    const StatusRecord status = ReadStatus(dataDir_);
    const auto zlog = ReadZlog(dataDir_, status);

    // The counters are WWIV's day, which turns when its start-of-day event
    // runs, not at midnight: each figure is taken from the record that bears
    // the day's date, and a day no record bears had nothing counted.
    auto countersOf = [&](CivilDay d) {
      const std::string date = WwivDate(d);
      if (status.Date1() == date) return status.Today();
      for (const auto& [day, c] : zlog)
        if (day == date) return c;
      return Counters{};
    };
    // Bytes WWIV keeps per file only: the day's are those of the files listed
    // now whose upload time falls in that local calendar day.
    const std::int64_t startYesterday = LocalMidnight(today, -1);
    const std::int64_t startToday = LocalMidnight(today, 0);
    const std::int64_t startTomorrow = LocalMidnight(today, 1);
    std::uint64_t bytesToday = 0;
    std::uint64_t bytesYesterday = 0;
    // The last 24 hours of each directory are kept on the way, for the
    // listing: its directory is then not read a second time.
    const std::vector<std::string>& dirs = Dirs();
    recent_.assign(dirs.size(), {});
    recentFrom_ = now.UnixSeconds - kSecondsPerDay;
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      ForEachFile(dataDir_, dirs[i], [&](const FileRecord& e) {
        const std::int64_t t = e.Daten();
        if (t >= startToday && t < startTomorrow) bytesToday += e.NumBytes();
        if (t >= startYesterday && t < startToday) bytesYesterday += e.NumBytes();
        if (t >= recentFrom_) recent_[i].push_back(RecentFile(e));
      });
    }
    auto figures = [](Counters c, std::uint64_t bytes) {
      return DayFigures{c.uploads, static_cast<std::uint16_t>(bytes / kBytesPerMB), c.calls};
    };
    return {figures(countersOf(today), bytesToday), figures(countersOf(yesterday), bytesYesterday)};
  }

  std::size_t UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) override {
    const std::vector<std::string>& dirs = Dirs();
    const auto dir = std::find_if(dirs.begin(), dirs.end(), [&](const std::string& d) { return SameNameIgnoringCase(d, area); });
    if (dir == dirs.end()) {
      std::string known;
      for (const std::string& d : dirs) known += (known.empty() ? "" : ", ") + d;
      FileError(platform::dos::kFileNotFound, JoinPath(dataDir_, "dirs.json"),
                "lists no directory with the file name \"" + std::string(area) + "\", the area the report lists (" +
                    (known.empty() ? "it lists none" : "it lists " + known) + ")");
    }
    std::vector<FileEntry> files;
    const auto at = static_cast<std::size_t>(dir - dirs.begin());
    if (at < recent_.size() && since.UnixSeconds >= recentFrom_) {
      for (const RecentFile& f : recent_[at])
        if (static_cast<std::int64_t>(f.daten) >= since.UnixSeconds)
          files.push_back({CallerName(TextOf(f.paddedName, {0, f.paddedName.size()})), f.daten, f.numbytes});
    } else {
      ForEachFile(dataDir_, *dir, [&](const FileRecord& e) {
        if (static_cast<std::int64_t>(e.Daten()) >= since.UnixSeconds)
          files.push_back({e.Name(), e.Daten(), e.NumBytes()});
      });
    }
    // Sorting a directory reorders its records and new files go in at the
    // top: the upload time alone gives the order, the position only among equals.
    std::stable_sort(files.begin(), files.end(), [](const FileEntry& a, const FileEntry& b) { return a.daten < b.daten; });
    for (const FileEntry& e : files) each(e.name);
    return files.size();
  }

 private:
  // dirs.json's directories, read once a run.
  const std::vector<std::string>& Dirs() {
    if (!dirs_) dirs_ = DirFileNames(dataDir_);
    return *dirs_;
  }

  // A file record of the last 24 hours as Totals read it: what the listing
  // needs of it, the name still padded.
  struct RecentFile {
    explicit RecentFile(const FileRecord& e) : daten(e.Daten()), numbytes(e.NumBytes()) {
      std::copy_n(e.bytes.begin() + UploadsLayout::kFileName.offset, paddedName.size(), paddedName.begin());
    }
    std::array<std::uint8_t, UploadsLayout::kFileName.width> paddedName{};
    std::uint32_t daten = 0;
    std::uint32_t numbytes = 0;
  };

  std::string dataDir_;
  std::optional<std::vector<std::string>> dirs_;
  // Each directory's files from recentFrom_ on, in its file's order, from
  // the last Totals.
  std::vector<std::vector<RecentFile>> recent_;
  std::int64_t recentFrom_ = 0;
};

}  // namespace

std::unique_ptr<Board> OpenWwivBoard(std::string_view root) { return std::make_unique<WwivBoard>(DataDirOf(root)); }

std::vector<std::string> WwivAreas(std::string_view root) { return DirFileNames(DataDirOf(root)); }

}  // namespace report
