/*
 * Turns KEY=VALUE settings into a board description in memory, then writes that description out as
 * binary records and JSON. The command line entry point reads the clock once, passes each setting
 * through a table of rules that parse it and change the board, and touches the disk after all
 * arguments are accepted. Records start as zero-filled buffers, and text and numbers are placed in
 * them at fixed offsets, so a field nobody sets stays zero. Applying a setting and writing the
 * board both report failure as a text that is empty on success.
 */
#include "board/wwiv.h"

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "board/words.h"

namespace board {
namespace {

// The offsets of a real WWIV 5.9 board's records (statusrec 151 bytes,
// zlogrec 21, uploadsrec 144), the same the reader takes them from.
constexpr std::size_t kStatusSize = 151;
// Dates take 9 bytes and log names 13, ending zero included, which gives the first offsets: 0, 9,
// 18, 27, then 27 + 13 = 40 and 40 + 13 = 53.
constexpr std::size_t kStatusDate1 = 0, kStatusDate2 = 9, kStatusDate3 = 18, kStatusLog1 = 27, kStatusLog2 = 40,
                      kStatusGfileDate = 53, kStatusUsers = 71, kStatusCallerNum16 = 73, kStatusCallsToday = 75,
                      kStatusUploadsToday = 83, kStatusCallerNum32 = 94;
constexpr std::size_t kZlogSize = 21, kZlogDays = 97, kZlogCalls = 11, kZlogUploads = 19;
// The name takes 13 bytes and the description 59, so the date starts at 72; the two 4-byte numbers
// at 136 and 140 end the record at 144.
constexpr std::size_t kUploadSize = 144, kUploadDescription = 13, kUploadDate = 72, kUploadDaten = 136,
                      kUploadNumBytes = 140;
constexpr std::string_view kMarker = "|MARKER|";
constexpr std::string_view kNoDay = "00/00/00";

using Bytes = std::vector<char>;

// Copies at most width - 1 characters, so the last byte keeps the buffer's zero and ends the
// string. Longer text is cut; the caller must keep the whole field inside the buffer.
void PutText(Bytes& b, std::size_t at, std::string_view s, std::size_t width) {
  for (std::size_t i = 0; i < s.size() && i + 1 < width; ++i) b[at + i] = s[i];
}
// The type of `v` decides how many bytes are written, lowest first: a 16-bit 0x1234 becomes 34 12.
template <typename T>
void PutLE(Bytes& b, std::size_t at, T v) {
  for (std::size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * i)) & 0xFF);
}

// Keeps empty parts, so "A::5" gives three and an empty string gives one. The rules below depend
// on that when they check the number of fields.
std::vector<std::string> Split(std::string_view s, char by) {
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t next = s.find(by, at);
    parts.emplace_back(s.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) return parts;
    at = next + 1;
  }
}

std::tm LocalOf(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

// The day is the one in the machine's local time zone. tm_year counts from 1900, so 2025 is 125
// and 125 % 100 gives 25.
std::string DateOf(std::int64_t unix) {
  const std::tm tm = LocalOf(unix);
  char text[32];
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_year % 100);
  return text;
}

// Tests the layout, not the calendar. The fixed eight characters matter because the log name is
// later cut out of the date by position.
bool IsDate(std::string_view s) {
  if (s.size() != 8 || s[2] != '/' || s[5] != '/') return false;
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// `out` changes only when the date is accepted; the comma expressions assign and then yield true.
bool Date(std::string_view s, std::int64_t now, std::string& out) {
  if (s == "today") return out = DateOf(now), true;
  if (s == "yesterday") return out = DateOf(now - 86400), true;
  return IsDate(s) && (out = std::string(s), true);
}

// Seconds since 1970, or now with an offset in seconds, minutes, hours or days.
bool Time(std::string_view s, std::int64_t now, std::int64_t& out) {
  if (Number(s, out)) return true;
  if (!s.starts_with("now")) return false;
  s.remove_prefix(3);
  if (s.empty()) return out = now, true;
  // A sign, at least one digit and a unit make three characters the shortest offset.
  if ((s[0] != '-' && s[0] != '+') || s.size() < 3) return false;
  static constexpr std::pair<char, std::int64_t> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
  std::int64_t n = 0;
  // For "now-2d" the rest is "-2d": the middle "2" is the count and the last character the unit,
  // giving now - 2 * 86400. An offset without a unit, such as "now-30", matches no unit and is
  // refused.
  if (!Number(s.substr(1, s.size() - 2), n)) return false;
  for (auto [unit, seconds] : kUnits)
    if (s.back() == unit) return out = now + (s[0] == '-' ? -n : n) * seconds, true;
  return false;
}

// Adds the directory on first mention, so settings for it can come in any order and need no `dir`
// line before them. The reference points into b.dirs and is good until another directory is added.
WwivDir& DirNamed(WwivBoard& b, std::string_view filename) {
  for (WwivDir& d : b.dirs)
    if (d.filename == filename) return d;
  b.dirs.push_back({std::string(filename), {}, true, std::nullopt});
  return b.dirs.back();
}

// "NAME.EXT" as WWIV stores it: "NAME    .EXT", upper case.
std::string Padded(std::string_view name) {
  // "ab.zip" becomes "AB      .ZIP", 12 characters. A name whose parts do not fit 8 and 3 is cut
  // to 12 characters instead, with its case unchanged.
  const std::size_t dot = name.find('.');
  std::string base(name.substr(0, dot));
  std::string ext(dot == std::string_view::npos ? "" : name.substr(dot + 1));
  if (base.size() > 8 || ext.size() > 3) return std::string(name.substr(0, 12));
  base.resize(8, ' ');
  ext.resize(3, ' ');
  std::string s = base + "." + ext;
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// `form` serves both as the help line and as the text of the error when `apply` returns false.
// `apply` gets the trimmed value and the current time.
struct KeyRule {
  std::string_view name;
  std::string_view form;
  std::function<bool(WwivBoard&, std::string_view, std::int64_t)> apply;
};

// The one list of settings: lookup and help both walk it, so a new key needs just a new row here.
const KeyRule kKeys[] = {
    {"config", "config = yes|no: whether config.json is written",
     [](WwivBoard& b, std::string_view v, std::int64_t) {
       return (v == "yes" || v == "no") && (b.writeConfig = v == "yes", true);
     }},
    {"datadir", "datadir = PATH: config.json's data directory",
     [](WwivBoard& b, std::string_view v, std::int64_t) { return !v.empty() && (b.dataDir = v, true); }},
    {"date1", "date1 = DATE: the day status.dat counts",
     [](WwivBoard& b, std::string_view v, std::int64_t now) { return Date(v, now, b.date1); }},
    {"date2", "date2 = DATE|00/00/00: the day before it",
     [](WwivBoard& b, std::string_view v, std::int64_t now) {
       std::string d;
       return (v == kNoDay || Date(v, now, d)) && (b.date2 = v == kNoDay ? std::string(kNoDay) : d, true);
     }},
    {"calls_today", "calls_today = N: status.dat's callstoday",
     [](WwivBoard& b, std::string_view v, std::int64_t) { return Number(v, b.callsToday); }},
    {"uploads_today", "uploads_today = N: status.dat's uptoday",
     [](WwivBoard& b, std::string_view v, std::int64_t) { return Number(v, b.uploadsToday); }},
    {"caller_number", "caller_number = N: status.dat's 32-bit caller number",
     [](WwivBoard& b, std::string_view v, std::int64_t) { return Number(v, b.callerNumber); }},
    {"zlog", "zlog = DATE:CALLS:UPLOADS | none: one more (older) day of zlog.dat, or no zlog.dat",
     [](WwivBoard& b, std::string_view v, std::int64_t now) {
       // This stops the file, not the days: those given are still kept, and the newest can still
       // supply date2.
       if (v == "none") return b.writeZlog = false, true;
       const auto p = Split(v, ':');
       WwivDay d;
       // Counts are parsed straight into 16-bit fields, so 70000 or a negative number is refused
       // rather than wrapped. The day is added only once all three parts are good.
       if (p.size() != 3 || !Date(p[0], now, d.date) || !Number(p[1], d.calls) || !Number(p[2], d.uploads)) return false;
       b.zlog.push_back(d);
       return true;
     }},
    {"dir", "dir = FILENAME: a directory in dirs.json",
     [](WwivBoard& b, std::string_view v, std::int64_t) { return !v.empty() && (DirNamed(b, v), true); }},
    {"file", "file = FILENAME:NAME.EXT:TIME:BYTES: one more record in FILENAME.dir",
     [](WwivBoard& b, std::string_view v, std::int64_t now) {
       const auto p = Split(v, ':');
       WwivFile f;
       if (p.size() != 4 || p[0].empty() || p[1].empty() || !Time(p[2], now, f.daten) || !Number(p[3], f.bytes))
         return false;
       f.name = p[1];
       DirNamed(b, p[0]).files.push_back(f);
       return true;
     }},
    {"files", "files = FILENAME:N:TIME:STEP:BYTES: N records FILE0001.ZIP ... from TIME, STEP seconds apart",
     [](WwivBoard& b, std::string_view v, std::int64_t now) {
       const auto p = Split(v, ':');
       std::uint32_t n = 0, bytes = 0;
       std::int64_t t = 0, step = 0;
       if (p.size() != 5 || p[0].empty() || !Number(p[1], n) || !Time(p[2], now, t) || !Number(p[3], step) ||
           !Number(p[4], bytes))
         return false;
       WwivDir& d = DirNamed(b, p[0]);
       // Record i gets t + step * i: a start of 1000 and a step of 60 give 1000, 1060, 1120.
       // Numbering goes on from the records already in the directory, so repeated lines do not
       // reuse a number.
       for (std::uint32_t i = 0; i < n; ++i) {
         char name[16];
         // The letter, up to ten digits of a 32-bit number, ".ZIP" and the ending zero fill the 16
         // bytes exactly.
         std::snprintf(name, sizeof name, "F%07u.ZIP", static_cast<unsigned>(d.files.size() + 1));
         d.files.push_back({name, t + step * static_cast<std::int64_t>(i), bytes});
       }
       return true;
     }},
    {"list", "list = FILENAME:none: no FILENAME.dir, as before a directory's first upload",
     [](WwivBoard& b, std::string_view v, std::int64_t) {
       const auto p = Split(v, ':');
       return p.size() == 2 && p[1] == "none" && (DirNamed(b, p[0]).writeList = false, true);
     }},
    {"header_count", "header_count = FILENAME:N: the count FILENAME.dir's header gives",
     [](WwivBoard& b, std::string_view v, std::int64_t) {
       const auto p = Split(v, ':');
       std::uint32_t n = 0;
       return p.size() == 2 && Number(p[1], n) && (DirNamed(b, p[0]).headerCount = n, true);
     }},
};

// Escapes quotes and backslashes, so C:\BBS is written as "C:\\BBS"; other characters pass through
// as they are.
std::string JsonString(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A failed open leaves the stream in a failed state, so the test after the write catches it too.
// Binary mode keeps record bytes that look like line ends unchanged.
bool Write(const std::string& path, std::string_view bytes, std::string& err) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) err = "cannot write " + path + ": " + std::strerror(errno);
  return static_cast<bool>(out);
}

// Shared by the writer and the check for an existing board, so that both look in the same place:
// "bbs" with "data" gives "bbs/data", while an absolute path stands alone.
std::string DataDirPath(const WwivBoard& b) {
  return b.dataDir.starts_with('/') ? b.dataDir : b.dir + "/" + b.dataDir;
}

}  // namespace

// Blank lines and lines starting with # are accepted and change nothing. Lines act in the order
// given: a repeated zlog, file or files adds records, while a repeated single value replaces the
// earlier one.
std::string ApplyWwivLine(WwivBoard& b, std::string_view rawLine, std::int64_t nowUnix) {
  const std::string line = Trim(rawLine);
  if (line.empty() || line[0] == '#') return {};
  // The first = divides the line, so a value may contain more of them.
  const std::size_t eq = line.find('=');
  if (eq == std::string::npos) return "expected KEY = VALUE: " + line;
  const std::string key = Trim(std::string_view(line).substr(0, eq));
  const std::string value = Trim(std::string_view(line).substr(eq + 1));
  for (const KeyRule& r : kKeys)
    if (r.name == key) return r.apply(b, value, nowUnix) ? std::string{} : "expected " + std::string(r.form) + ": " + line;
  return "unknown key for a WWIV board: " + key;
}

// Stops at the first failure, leaving the files already written in place.
std::string WriteWwivBoard(const WwivBoard& b, std::int64_t nowUnix) {
  std::string err;
  const std::string data = DataDirPath(b);
  std::error_code ec;
  std::filesystem::create_directories(data, ec);
  if (ec) return "cannot make " + data + ": " + ec.message();

  if (b.writeConfig &&
      !Write(b.dir + "/config.json",
             "{\n    \"version\": 1,\n    \"config\": {\n        \"systemname\": \"daytally test board\",\n"
             "        \"datadir\": " + JsonString(b.dataDir) + ",\n        \"dloadsdir\": \"dloads\",\n"
             "        \"max_dirs\": 128\n    }\n}",
             err))
    return err;

  // Must be eight characters, since the log name is cut from it: "03/09/25" gives "250309.log".
  // Both sources here, DateOf and the date rules, keep to that.
  const std::string date1 = b.date1.empty() ? DateOf(nowUnix) : b.date1;
  const std::string date2 = b.date2 ? *b.date2 : b.zlog.empty() ? std::string(kNoDay) : b.zlog.front().date;
  Bytes status(kStatusSize, '\0');
  PutText(status, kStatusDate1, date1, 9);
  PutText(status, kStatusDate2, date2, 9);
  PutText(status, kStatusDate3, kNoDay, 9);
  // The sysop log's name is YYMMDD.log of the day.
  PutText(status, kStatusLog1, date1.substr(6, 2) + date1.substr(0, 2) + date1.substr(3, 2) + ".log", 13);
  PutText(status, kStatusLog2, "000000.log", 13);
  PutText(status, kStatusGfileDate, date1, 9);
  PutLE<std::uint16_t>(status, kStatusUsers, 2);
  PutLE<std::uint16_t>(status, kStatusCallerNum16, 0xFFFF);
  // The member's type sets the field's width, two bytes here and four for the caller number;
  // changing a type in WwivBoard changes the bytes written.
  PutLE(status, kStatusCallsToday, b.callsToday);
  PutLE(status, kStatusUploadsToday, b.uploadsToday);
  PutLE(status, kStatusCallerNum32, b.callerNumber);
  if (!Write(data + "/status.dat", {status.data(), status.size()}, err)) return err;

  if (b.writeZlog) {
    // The file has its full 97 * 21 = 2037 bytes however few days are given. Unused days stay
    // zero, and days past the 97th are left out.
    Bytes zlog(kZlogSize * kZlogDays, '\0');
    for (std::size_t i = 0; i < b.zlog.size() && i < kZlogDays; ++i) {
      PutText(zlog, i * kZlogSize, b.zlog[i].date, 9);
      PutLE(zlog, i * kZlogSize + kZlogCalls, b.zlog[i].calls);
      PutLE(zlog, i * kZlogSize + kZlogUploads, b.zlog[i].uploads);
    }
    if (!Write(data + "/zlog.dat", {zlog.data(), zlog.size()}, err)) return err;
  }

  std::string dirs = "{\n    \"version\": 1,\n    \"dirs\": [";
  for (std::size_t i = 0; i < b.dirs.size(); ++i) {
    const WwivDir& d = b.dirs[i];
    dirs += std::string(i ? "," : "") + "\n        {\n            \"name\": " + JsonString(d.filename) +
            ",\n            \"filename\": " + JsonString(d.filename) + ",\n            \"path\": " +
            JsonString("dloads/" + d.filename + "/") + ",\n            \"acs\": \"\",\n            \"maxfiles\": 50,\n"
            "            \"mask\": 0,\n            \"area_tags\": [],\n            \"conf\": \"\"\n        }";
    // The directory's dirs.json entry is already added by now, so it is listed even without a file
    // list.
    if (!d.writeList) continue;
    // Record 0 is the header, hence the extra record and the k + 1 below: the third file, k = 2,
    // starts at 3 * 144 = 432.
    Bytes list(kUploadSize * (d.files.size() + 1), '\0');
    PutText(list, 0, kMarker, 13);
    // In the header this field holds the number of records, where a file's record has its size.
    PutLE<std::uint32_t>(list, kUploadNumBytes, d.headerCount.value_or(static_cast<std::uint32_t>(d.files.size())));
    std::int64_t newest = 0;
    for (std::size_t k = 0; k < d.files.size(); ++k) {
      const WwivFile& f = d.files[k];
      const std::size_t at = (k + 1) * kUploadSize;
      PutText(list, at, Padded(f.name), 13);
      PutText(list, at + kUploadDescription, "daytally test upload", 59);
      PutText(list, at + kUploadDate, DateOf(f.daten), 9);
      PutLE(list, at + kUploadDaten, static_cast<std::uint32_t>(f.daten));
      PutLE(list, at + kUploadNumBytes, f.bytes);
      newest = std::max(newest, f.daten);
    }
    // Waits for the loop, as the header carries the newest time of all the files, whatever their
    // order; with no files it is 0.
    PutLE(list, kUploadDaten, static_cast<std::uint32_t>(newest));
    if (!Write(data + "/" + d.filename + ".dir", {list.data(), list.size()}, err)) return err;
  }
  dirs += "\n    ]\n}";
  // Written last because its entries are gathered in the same loop that writes the file lists.
  if (!Write(data + "/dirs.json", dirs, err)) return err;
  return {};
}

std::string WwivHelp() {
  std::string text;
  for (const KeyRule& r : kKeys) text += "  " + std::string(r.form) + "\n";
  return text;
}

int WwivToolMain(const std::vector<std::string>& args) {
  constexpr int kUsageError = 2;
  constexpr int kWriteError = 1;
  // Read once, so that all relative times and default dates in a run count from the same moment.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  WwivBoard b;
  bool force = false;
  for (const std::string& a : args) {
    std::string err;
    if (a == "-h" || a == "--help") {
      std::cout << "usage: daytally-board --wwiv [--force] DIR [KEY=VALUE ...]\n\n"
                   "Writes a WWIV 5 board's config.json, status.dat, zlog.dat, dirs.json and .dir\n"
                   "file lists into DIR. Times are seconds since 1970 or now, now-N, now+N (N in\n"
                   "s, m, h or d); dates MM/DD/YY, today or yesterday.\n\nkeys:\n"
                << WwivHelp();
      return 0;
    }
    // The first argument without a leading dash is the directory and later ones are settings;
    // --force may stand anywhere.
    if (a == "--force") {
      force = true;
    } else if (b.dir.empty() && !a.starts_with("-")) {
      b.dir = a;
    } else if (a.starts_with("-")) {
      err = "unknown option " + a;
    } else {
      err = ApplyWwivLine(b, a, now);
    }
    if (!err.empty()) {
      std::cerr << "daytally-board: " << err << " (daytally-board --wwiv --help lists the keys)\n";
      return kUsageError;
    }
  }
  if (b.dir.empty()) {
    std::cerr << "daytally-board: no directory given (daytally-board --wwiv --help lists the keys)\n";
    return kUsageError;
  }
  std::error_code ec;
  // Comes after all settings are read, because datadir may move the place to look. status.dat
  // marks an existing board since it is written for every board, unlike config.json and zlog.dat.
  if (!force && std::filesystem::exists(DataDirPath(b) + "/status.dat", ec)) {
    std::cerr << "daytally-board: not writing over the WWIV board already in " << b.dir
              << "; give --force to replace it\n";
    return kWriteError;
  }
  if (const std::string err = WriteWwivBoard(b, now); !err.empty()) {
    std::cerr << "daytally-board: " << err << "\n";
    return kWriteError;
  }
  return 0;
}

}  // namespace board
