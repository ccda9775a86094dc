/*
 * Turns "key = value" lines into a Board held in memory, then writes that board out as text
 * statistics and binary file indexes. Main starts from a board dated today, passes each argument
 * to ApplyLine, and calls WriteBoard once all of them are accepted and no earlier board stands in
 * the way. ApplyLine looks the key up in the kKeys table, whose functions change the shared Board,
 * so the order of lines can matter. The same table supplies the help text and the form quoted in
 * errors.
 */
#include "board/synchronet.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "board/words.h"
#include "platform/dos/bytes.h"

namespace board::synchronet {
namespace {

// fileidxrec_t, as the board reads it.
constexpr std::size_t kSidSize = 128;
// Byte offsets within a record: the size's low 32 bits at 0 and its next 16 at 4, the time at 16
// to 19, the name at 20 to 83. Bytes outside these fields stay zero.
constexpr std::size_t kSidSizeLow = 0;
constexpr std::size_t kSidSizeHigh = 4;
constexpr std::size_t kSidTime = 16;
constexpr std::size_t kSidName = 20;
constexpr std::size_t kSidNameLength = 64;
// csts.tab's lines are padded with tabs to this length, the line end included.
constexpr std::size_t kCstsLine = 128;
// Records written by one call: a million take a few calls a second's worth.
constexpr std::size_t kRecordsPerWrite = 8192;

// Gives a serial day count, so that subtracting days crosses month and year ends correctly.
std::chrono::sys_days DaysOf(const platform::pc::LocalTime& t) {
  using namespace std::chrono;
  return year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)};
}

// today, yesterday or today-N.
std::optional<std::chrono::year_month_day> Day(std::string_view word, const platform::pc::LocalTime& now) {
  int back = 0;
  if (word == "yesterday") {
    back = 1;
  } else if (word.starts_with("today-")) {
    if (!Number(word.substr(6), back)) return std::nullopt;
  } else if (word != "today") {
    return std::nullopt;
  }
  // With now at 2027-01-02, today-3 goes back through New Year to 2026-12-30.
  return std::chrono::year_month_day{DaysOf(now) - std::chrono::days{back}};
}

int YearOf(const std::chrono::year_month_day& d) { return static_cast<int>(d.year()); }
// A chrono month or day converts only to unsigned, hence the two casts.
int MonthOf(const std::chrono::year_month_day& d) { return static_cast<int>(static_cast<unsigned>(d.month())); }
int DayOf(const std::chrono::year_month_day& d) { return static_cast<int>(static_cast<unsigned>(d.day())); }

// now, now-N, now+N or seconds since 1970.
bool Time(std::string_view word, std::int64_t nowUnix, std::uint32_t& out) {
  std::int64_t t = 0;
  if (word == "now") {
    t = nowUnix;
  } else if (word.starts_with("now-") || word.starts_with("now+")) {
    std::int64_t d = 0;
    if (!Number(word.substr(4), d)) return false;
    // Index 3 holds the sign and the digits start at 4: with nowUnix 1000, "now-60" gives 940 and
    // "now+60" gives 1060.
    t = word[3] == '-' ? nowUnix - d : nowUnix + d;
  } else if (!Number(word, t)) {
    return false;
  }
  // The record stores the time in 32 unsigned bits, so a result outside 0 to 4294967295 is refused
  // rather than cut; out is then left unchanged.
  if (t < 0 || t > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(t);
  return true;
}

bool Counts(const std::vector<std::string>& w, std::size_t from, DayCounts& c) {
  if (w.size() != from + 3) return false;
  c.uploadBytes = w[from + 2];
  return Number(w[from], c.logons) && Number(w[from + 1], c.uploads);
}

bool WriteText(const std::string& path, const std::string& text, std::string& err) {
  // Binary mode keeps each line end a single byte, which the fixed line length of csts.tab depends
  // on.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // The result of fclose counts too, since buffered bytes may reach the disk only then.
  if (!f || std::fwrite(text.data(), 1, text.size(), f) != text.size() || std::fclose(f) != 0) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// As Synchronet writes dsts.ini: the root's Date, then [Today] and [Total],
// keys indented by a tab. Total is written with other counts, so a reader
// that takes the wrong section is seen.
std::string DailyStatsText(const DailyStats& s) {
  std::string text = "Date = " + s.date + "\nLastWrite = Fri Jan  1 00:00:00 2027 by logonstats\n\n";
  // Appends one section to text; the counters that DailyStats doesn't hold are written as 0.
  auto section = [&](std::string_view name, std::uint64_t logons, std::uint64_t uploads, std::string_view bytes) {
    text += "[" + std::string(name) + "]\n";
    text += "\tLogons = " + std::to_string(logons) + "\n\tTimeon = 0\n";
    text += "\tUploads = " + std::to_string(uploads) + "\n\tUploadB = " + std::string(bytes) + "\n";
    text += "\tDnloads = 0\n\tDnloadB = 0\n\tPosts = 0\n\tEmail = 0\n\tFeedback = 0\n\tNewUsers = 0\n\n";
  };
  section("Today", s.today.logons, s.today.uploads, s.today.uploadBytes);
  // With 5 logons today, [Total] shows 1005.
  section("Total", s.today.logons + 1000, s.today.uploads + 1000, "9G");
  return text;
}

// The heading's 81 characters get 46 tabs to make 127, and the line end makes 128. A line already
// longer than 127 is neither padded nor cut, so it would break the fixed length.
std::string PaddedLine(std::string line) {
  if (line.size() < kCstsLine - 1) line.append(kCstsLine - 1 - line.size(), '\t');
  return line + "\n";
}

std::string ClosedDaysText(const std::vector<ClosedDay>& days) {
  std::string text = PaddedLine("Date\tLogons\tTimeon\tUploads\tUploadB\tDnloads\tDnloadB\tPosts\tEmail\tFeedback\tNewUsers\t");
  // Days are written in the order given, without sorting. Each line carries the heading's eleven
  // columns, the last six always 0.
  for (const ClosedDay& d : days)
    text += PaddedLine(std::to_string(d.date) + "\t" + std::to_string(d.logons) + "\t" + std::to_string(d.timeon) +
                       "\t" + std::to_string(d.uploads) + "\t" + std::to_string(d.uploadBytes) + "\t0\t0\t0\t0\t0\t0\t");
  return text;
}

// The name of the i-th of a run of files: "f.zip", "f1.zip", "f2.zip" ...
std::string NameInRun(const std::string& name, std::uint64_t i) {
  if (i == 0) return name;
  // The number goes before the last dot only: "a.tar.gz" with i = 2 becomes "a.tar2.gz". Without a
  // dot it goes at the end.
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return name + std::to_string(i);
  return name.substr(0, dot) + std::to_string(i) + name.substr(dot);
}

bool WriteIndex(const std::string& path, const Area& area, std::string& err) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    err = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  // One buffer of 8192 records of 128 bytes, 1 MiB, reused for the whole file however many records
  // it gets.
  auto chunk = std::make_unique<std::uint8_t[]>(kRecordsPerWrite * kSidSize);
  std::size_t filled = 0;
  bool ok = true;
  // Once a write fails, ok stays false and later calls write nothing, but filled still returns to
  // 0 so that the loop can't run past the buffer.
  auto flush = [&] {
    ok = ok && std::fwrite(chunk.get(), kSidSize, filled, f) == filled;
    filled = 0;
  };
  for (const SidFiles& run : area.files) {
    for (std::uint64_t i = 0; i < run.count; ++i) {
      // The i-th record's time is the run's start plus i steps: from 1000 with step 60, record 2
      // gets 1120.
      const auto rec = SidRecord(NameInRun(run.name, i), static_cast<std::uint32_t>(run.time + i * run.step), run.size);
      std::memcpy(chunk.get() + filled * kSidSize, rec.data(), kSidSize);
      if (++filled == kRecordsPerWrite) flush();
    }
  }
  // Writes the last, partly filled buffer. With nothing in it, zero records are asked for and zero
  // written, so ok holds and an area without files gets an empty index.
  flush();
  // Filler bytes for an unfinished record: two records and a tail of 50 make a file of 306 bytes.
  // The tail key keeps this below 128, as more would read as a whole record.
  const std::string tail(area.tail, '\x01');
  ok = ok && std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  // fclose stands first in the expression so that the file is closed even when ok is already
  // false.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) err = "cannot write " + path + ": " + std::strerror(errno);
  return ok;
}

// One accepted key. ApplyLine checks the number of key words against `indexed` before it calls
// apply, so apply gets an empty index exactly when the key takes none. apply returns false for a
// bad value and may have changed the board by then.
struct KeyRule {
  std::string_view name;
  bool indexed;  // the key takes a word after it: a node number or an area code
  std::string_view form;
  std::string_view help;
  bool (*apply)(Board& b, const std::string& index, const std::vector<std::string>& value,
                const platform::pc::LocalTime& now, std::int64_t nowUnix);
};

// Help lists the keys in this order. The functions capture nothing, which lets them convert to
// plain pointers; anything they need must come through their parameters.
constexpr KeyRule kKeys[] = {
    {"date", false, "date = DAY | Mon DD YYYY", "the Date of every dsts.ini (default today)",
     [](Board& b, const std::string&, const std::vector<std::string>& v, const platform::pc::LocalTime& now, std::int64_t) {
       std::string date;
       // A single word must be a DAY. Several words are joined with single spaces and stored as
       // they stand, with no check that they form a date.
       if (v.size() == 1) {
         const auto d = Day(v[0], now);
         if (!d) return false;
         date = IniDate(YearOf(*d), MonthOf(*d), DayOf(*d));
       } else {
         for (const std::string& w : v) date += (date.empty() ? "" : " ") + w;
       }
       // A date or today line after no-dsts brings ctrl/dsts.ini back, so the later line wins.
       if (!b.system) b.system = DailyStats{};
       b.system->date = date;
       // Redates the nodes described so far; a node described later copies the system date itself,
       // so both orders give the same dates.
       for (auto& [n, s] : b.nodes) s.date = date;
       return !date.empty();
     }},
    {"today", false, "today = LOGONS UPLOADS UPLOADB", "ctrl/dsts.ini's [Today] (UPLOADB as written: 5, 2K, 1.5e+06K)",
     [](Board& b, const std::string&, const std::vector<std::string>& v, const platform::pc::LocalTime&, std::int64_t) {
       if (!b.system) b.system = DailyStats{};
       return Counts(v, 0, b.system->today);
     }},
    {"no-dsts", false, "no-dsts =", "writes no ctrl/dsts.ini",
     [](Board& b, const std::string&, const std::vector<std::string>& v, const platform::pc::LocalTime&, std::int64_t) {
       b.system.reset();
       return v.empty();
     }},
    {"node", true, "node N = LOGONS UPLOADS UPLOADB", "node<N>/dsts.ini's [Today], dated as ctrl/dsts.ini",
     [](Board& b, const std::string& index, const std::vector<std::string>& v, const platform::pc::LocalTime&,
        std::int64_t) {
       int n = 0;
       if (!Number(index, n) || n < 1 || n > 999) return false;
       // A second line for the same node replaces its counts instead of adding another node.
       DailyStats& s = b.nodes[n];
       s.date = b.system ? b.system->date : "";
       return Counts(v, 0, s.today);
     }},
    {"csts", false, "csts = DAY|YYYYMMDD LOGONS UPLOADS UPLOADB", "a line of ctrl/csts.tab, after those before",
     [](Board& b, const std::string&, const std::vector<std::string>& v, const platform::pc::LocalTime& now, std::int64_t) {
       if (v.size() != 4) return false;
       ClosedDay d;
       // A day word is tried first; otherwise the word is taken as a number such as 20270103,
       // without a check against the calendar.
       if (const auto day = Day(v[0], now))
         d.date = IsoDate(YearOf(*day), MonthOf(*day), DayOf(*day));
       else if (!Number(v[0], d.date))
         return false;
       if (!Number(v[1], d.logons) || !Number(v[2], d.uploads) || !Number(v[3], d.uploadBytes)) return false;
       b.closedDays.push_back(d);
       return true;
     }},
    {"no-csts", false, "no-csts =", "writes no ctrl/csts.tab",
     [](Board& b, const std::string&, const std::vector<std::string>& v, const platform::pc::LocalTime&, std::int64_t) {
       b.writeClosedDays = false;
       return v.empty();
     }},
    {"area", true, "area CODE =", "an area's .sid, empty until files are added",
     [](Board& b, const std::string& code, const std::vector<std::string>& v, const platform::pc::LocalTime&,
        std::int64_t) {
       // Looking the code up is what creates the area; one that already has files keeps them.
       b.areas[code];
       return v.empty();
     }},
    {"file", true, "file CODE = NAME TIME [BYTES]", "one record added to the area's .sid",
     [](Board& b, const std::string& code, const std::vector<std::string>& v, const platform::pc::LocalTime&,
        std::int64_t nowUnix) {
       // The defaults stand for what the line leaves out: one record, and a size of 0 when BYTES
       // is missing.
       SidFiles f;
       if (v.size() < 2 || v.size() > 3 || !Time(v[1], nowUnix, f.time)) return false;
       if (v.size() == 3 && !Number(v[2], f.size)) return false;
       f.name = v[0];
       b.areas[code].files.push_back(f);
       return true;
     }},
    {"files", true, "files CODE = COUNT FIRST STEP", "COUNT records from time FIRST, STEP seconds apart",
     [](Board& b, const std::string& code, const std::vector<std::string>& v, const platform::pc::LocalTime&,
        std::int64_t nowUnix) {
       // The run is named file.zip, file1.zip, file2.zip and so on. Numbering starts again with
       // each files line, so two lines for one area repeat names. A COUNT of 0 adds no records.
       SidFiles f{.name = "file.zip", .size = 1024};
       if (v.size() != 3 || !Number(v[0], f.count) || !Time(v[1], nowUnix, f.time) || !Number(v[2], f.step))
         return false;
       b.areas[code].files.push_back(f);
       return true;
     }},
    {"tail", true, "tail CODE = BYTES", "bytes of a record not yet whole at the end of the .sid",
     [](Board& b, const std::string& code, const std::vector<std::string>& v, const platform::pc::LocalTime&,
        std::int64_t) { return v.size() == 1 && Number(v[0], b.areas[code].tail) && b.areas[code].tail < kSidSize; }},
};

}  // namespace

// month must be 1 to 12, since 0 would index before the table. The remainders on day and year
// bound their widths, so the text fits its buffer.
std::string IniDate(int year, int month, int day) {
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[16];
  std::snprintf(text, sizeof text, "%s %02d %04d", kMonths[(month - 1) % 12], day % 100, year % 10000);
  return text;
}

std::uint32_t IsoDate(int year, int month, int day) {
  // 2027, 1 and 3 give 20270103, so comparing two results as numbers compares the dates.
  return static_cast<std::uint32_t>(year * 10000 + month * 100 + day);
}

std::array<std::uint8_t, 128> SidRecord(std::string_view name, std::uint32_t time, std::uint64_t size) {
  std::array<std::uint8_t, kSidSize> r{};
  // The size is split over two fields, 48 bits in all: 5368709120 bytes (5 GiB) is stored as
  // 0x40000000 here and 1 in the high field.
  platform::dos::StoreLE<std::uint32_t>(r, kSidSizeLow, static_cast<std::uint32_t>(size));
  platform::dos::StoreLE<std::uint16_t>(r, kSidSizeHigh, static_cast<std::uint16_t>(size >> 32));
  platform::dos::StoreLE<std::uint32_t>(r, kSidTime, time);
  // A name longer than 64 bytes is cut, and a shorter one is followed by the zeros the array
  // started with.
  std::memcpy(r.data() + kSidName, name.data(), std::min(name.size(), kSidNameLength));
  return r;
}

Board EmptyBoard(const platform::pc::LocalTime& now) {
  Board b;
  // Dereferencing is valid because a new Board starts with its system statistics present.
  b.system->date = IniDate(now.year, now.month, now.day);
  return b;
}

std::string ApplyLine(Board& b, std::string_view rawLine, const platform::pc::LocalTime& now, std::int64_t nowUnix) {
  const std::string line = Trim(rawLine);
  if (line.empty() || line[0] == '#') return {};
  // Only the first = divides the line, so "node 3 = 5 2 2K" gives the key words node and 3 and
  // three value words. With no = at all, the whole line counts as key, which lets the error below
  // quote the expected form.
  const std::size_t eq = line.find('=');
  const std::vector<std::string> key = Words(std::string_view(line).substr(0, eq));
  const std::vector<std::string> value =
      eq == std::string::npos ? std::vector<std::string>{} : Words(std::string_view(line).substr(eq + 1));
  if (key.empty()) return "missing key before = in: " + line;
  for (const KeyRule& r : kKeys) {
    if (r.name != key[0]) continue;
    if (eq == std::string::npos || key.size() != (r.indexed ? 2u : 1u))
      return "expected " + std::string(r.form) + ": " + line;
    // A refused value can leave b half changed, so a caller should give the board up, as Main
    // does.
    if (!r.apply(b, r.indexed ? key[1] : std::string{}, value, now, nowUnix)) return "bad value in: " + line;
    return {};
  }
  return "unknown key: " + key[0];
}

// Stops at the first file that fails and leaves those already written in place. Parts the board
// doesn't have are skipped, not deleted from the directory.
std::string WriteBoard(const Board& b) {
  namespace fs = std::filesystem;
  std::string err;
  std::error_code ec;
  const std::string ctrl = b.dir + "/ctrl";
  const std::string dirs = b.dir + "/data/dirs";
  // The error code isn't examined here: a directory that couldn't be made shows up as "cannot
  // write" when a file in it is opened.
  for (const std::string& d : {ctrl, dirs}) fs::create_directories(d, ec);
  if (b.system && !WriteText(ctrl + "/dsts.ini", DailyStatsText(*b.system), err)) return err;
  for (const auto& [n, s] : b.nodes) {
    const std::string node = b.dir + "/node" + std::to_string(n);
    fs::create_directories(node, ec);
    if (!WriteText(node + "/dsts.ini", DailyStatsText(s), err)) return err;
  }
  if (b.writeClosedDays && !WriteText(ctrl + "/csts.tab", ClosedDaysText(b.closedDays), err)) return err;
  for (const auto& [code, area] : b.areas)
    if (!WriteIndex(dirs + "/" + code + ".sid", area, err)) return err;
  return {};
}

std::string DescriptionHelp() {
  std::string help;
  for (const KeyRule& r : kKeys) help += "  " + std::string(r.form) + "\n      " + std::string(r.help) + "\n";
  return help;
}

// The files a board already there would lose: its statistics and any index.
std::vector<std::string> ExistingFiles(const std::string& dir) {
  std::vector<std::string> found;
  for (const char* name : {"ctrl/dsts.ini", "ctrl/csts.tab"})
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) found.emplace_back(name);
  std::error_code ec;
  // The error_code forms keep a missing data/dirs from throwing; ec is then set and the loop
  // doesn't run, which means no indexes found.
  for (std::filesystem::directory_iterator it(std::filesystem::path(dir) / "data/dirs", ec), end; !ec && it != end;
       it.increment(ec))
    if (it->path().extension() == ".sid") found.push_back("data/dirs/" + it->path().filename().string());
  return found;
}

int Main(std::vector<std::string> args) {
  constexpr int kUsageError = 2;
  // --force counts only as the first argument. After DIR it would go to ApplyLine and be refused
  // as an unknown key.
  const bool force = !args.empty() && args[0] == "--force";
  if (force) args.erase(args.begin());
  if (args.empty() || args[0].starts_with("-")) {
    std::fprintf(stderr, "daytally-board: --synchronet needs the sbbs DIR first\n");
    return kUsageError;
  }
  const platform::pc::LocalTime now = platform::pc::CurrentClock().Local();
  // Taken once, so that now means the same second in each line and runs given relative to it stay
  // aligned.
  const std::int64_t nowUnix =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  Board b = EmptyBoard(now);
  b.dir = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (std::string err = ApplyLine(b, args[i], now, nowUnix); !err.empty()) {
      std::fprintf(stderr, "daytally-board: %s (daytally-board --help lists the keys)\n", err.c_str());
      return kUsageError;
    }
  }
  // Checked after the lines are parsed and before anything is written, so a mistyped key is
  // reported first and a refusal leaves the directory untouched.
  if (const std::vector<std::string> existing = ExistingFiles(b.dir); !force && !existing.empty()) {
    std::fprintf(stderr, "daytally-board: not writing over the board already there (%s%s); give --force to replace it\n",
                 existing.front().c_str(), existing.size() > 1 ? " and more" : "");
    return 1;
  }
  if (std::string err = WriteBoard(b); !err.empty()) {
    std::fprintf(stderr, "daytally-board: %s\n", err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace board::synchronet
