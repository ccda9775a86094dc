/*
 * Turns a line-based description into a Board and writes that as the files a door reads.
 * ApplyDescription hands lines to ApplyLine, which looks up the key in the kKeys table and calls
 * that rule's function to store the value; SampleBoard builds its uploads the same way. WriteBoard
 * fills the records and writes them, and ExistingBoardFiles tells which of those files are already
 * on disk. DescriptionHelp prints the same table, so a key added there is parsed and documented
 * together. ApplyLine, ApplyDescription and WriteBoard return an empty string on success and the
 * error text otherwise.
 */
#include "board/board.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/words.h"
#include "doorkit/records.h"
#include "report/boards/native_records.h"

namespace board {
namespace {

// Also the exclusive upper limit of upload_tail: a tail of this length would be one more whole
// record.
constexpr std::size_t kUploadRecordSize = report::UploadRecord::kSize;

// Values may carry bytes that a text file cannot: \e is ESC, \xHH any byte, \\ a backslash.
std::string Unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    if (c == 'e') {
      out += '\x1b';
    } else if (c == 'x' && i + 2 < s.size()) {
      unsigned v = 0;
      // Both characters after the x must be hex digits: from_chars has to stop exactly at i + 3.
      // \x1B gives one byte 1Bh, while for \x1Z it stops one short and the text is kept as typed.
      auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + std::min(s.size(), i + 3), v, 16);
      if (ec == std::errc{} && p == s.data() + i + 3) {
        out += static_cast<char>(v);
        i += 2;
      } else {
        out += "\\x";
      }
    } else if (c == '\\') {
      out += '\\';
    } else {
      // An unknown escape keeps its backslash, so C:\FILES\A.ZIP can be typed as it is. A path
      // with \e, or with \x and two hex digits, needs that backslash doubled.
      out += '\\';
      out += c;
    }
  }
  return out;
}

// The last two decimal digits of a number that is not negative: 7 gives "07", 2026 gives "26".
std::string Two(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}

// Days since 1970-01-01, so that the day before is a plain subtraction.
std::int64_t DaysOf(const platform::pc::LocalTime& t) {
  using namespace std::chrono;
  return sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}}
      .time_since_epoch()
      .count();
}

// Back from a day count to MM-DD-YY. The calendar types handle month and year ends: the day before
// January 1, 2026 comes out as 12-31-25.
std::string DateOfDays(std::int64_t days) {
  using namespace std::chrono;
  year_month_day d{sys_days{std::chrono::days{days}}};
  return Two(static_cast<int>(static_cast<unsigned>(d.month()))) + "-" +
         Two(static_cast<int>(static_cast<unsigned>(d.day()))) + "-" + Two(static_cast<int>(d.year()));
}

// Only the exact words today and yesterday are resolved; other text goes into the record as typed,
// so a description can also hold dates that are not valid.
std::string ResolveDate(std::string_view word, const platform::pc::LocalTime& now) {
  if (word == "today") return DateOfDays(DaysOf(now));
  if (word == "yesterday") return DateOfDays(DaysOf(now) - 1);
  return std::string(word);
}

std::string ResolveTime(std::string_view word, const platform::pc::LocalTime& now) {
  if (word.substr(0, 3) != "now") return std::string(word);
  // Worked out in seconds of the day, so the seconds of `now` survive a shift by whole minutes.
  int secs = now.hour * 3600 + now.minute * 60 + now.second;
  if (word.size() > 3) {
    int minutes = 0;
    // The number starts after "now" and the sign; a closing m is left out of the range but is not
    // required. Without a number, minutes stays 0.
    std::from_chars(word.data() + 4, word.data() + word.size() - (word.back() == 'm' ? 1 : 0), minutes);
    secs += (word[3] == '-' ? -minutes : minutes) * 60;
  }
  // The result stays within the day, because the date is a separate word that is not moved along.
  // At 01:00:00, now-90m is -1800 seconds and becomes 00:00:00, not 23:30:00 of the day before.
  secs = std::clamp(secs, 0, 86399);
  return Two(secs / 3600) + ":" + Two(secs / 60 % 60) + ":" + Two(secs % 60);
}

// The result tells whether the word was recognised, and `out` receives its meaning. The words are
// matched in lower case only, and `out` is left alone when none fits.
bool Bool(std::string_view s, bool& out) {
  if (s == "1" || s == "yes" || s == "on" || s == "true") return out = true, true;
  if (s == "0" || s == "no" || s == "off" || s == "false") return out = false, true;
  return false;
}

std::string SettingLine(Board& b, std::size_t index, std::string_view value) {
  // Lines have their meaning by position, so a gap is filled with empty lines: setting index 3
  // when two lines exist adds an empty third one first.
  if (b.settingsLines.size() <= index) b.settingsLines.resize(index + 1);
  b.settingsLines[index] = std::string(value);
  return {};
}

bool WriteFile(const std::string& path, const void* data, std::size_t size, std::string& err) {
  // Binary mode keeps the bytes as given, and truncation drops what an earlier, longer file held.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) err = "cannot write " + path + ": " + std::strerror(errno);
  return static_cast<bool>(out);
}

// The directories a board's files go into, made absolute: the records name
// them, and the door may run from any working directory.
struct BoardDirs {
  std::string board;
  std::string data;
  std::string log;
};

std::string Absolute(const std::string& dir) {
  // An absolute path is returned exactly as given, without normalising. An empty one stays empty,
  // so that it does not turn into the working directory.
  if (dir.empty() || dir.front() == '/') return dir;
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(dir, ec);
  if (ec) return dir;
  // Normalising removes "." and ".." but keeps a trailing slash, which the loop below strips while
  // leaving a lone "/" alone. In /work, ./x/../demo/ becomes /work/demo.
  std::string text = p.lexically_normal().string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// WriteBoard and ExistingBoardFiles both get their directories here, so they agree on where a file
// belongs. Data and log directories that are not set fall back to the board's own.
BoardDirs DirsOf(const Board& b) {
  BoardDirs d;
  d.board = Absolute(b.dir);
  d.data = b.dataDirectory.empty() ? d.board : Absolute(b.dataDirectory);
  d.log = b.logDirectory.empty() ? d.board : Absolute(b.logDirectory);
  return d;
}

// A directory the record cannot hold whole would name another directory.
std::optional<std::string> TooLongForRecord(const BoardDirs& d) {
  // Only these two directories are stored in the configuration record; the board's own directory
  // is not, so its length is not checked.
  const std::pair<const std::string*, doorkit::StringSlot> fields[] = {
      {&d.data, doorkit::BbsConfigRecord::kDataDirectory}, {&d.log, doorkit::BbsConfigRecord::kLogDirectory}};
  for (const auto& [dir, slot] : fields) {
    // The text may take one byte less than the slot and never more than 255 characters: a slot of
    // 81 has room for 80, one of 300 for 255. The length measured is that of the absolute path, so
    // a short relative name can still be refused.
    const std::size_t room = std::min<std::size_t>(slot.slot - 1, 255);
    if (dir->size() > room)
      return *dir + ": too long for the board's configuration (" + std::to_string(dir->size()) + " characters, at most " +
             std::to_string(room) + ")";
  }
  return std::nullopt;
}

// The files WriteBoard writes, each as a directory and a name.
std::vector<std::pair<std::string, std::string>> BoardFiles(const Board& b, const BoardDirs& d) {
  // This list has to name the same files as the writing code in WriteBoard; a file added there
  // belongs here too. Names are in upper case because ExistingBoardFiles looks them up in that
  // form.
  std::vector<std::pair<std::string, std::string>> files;
  // The caller's node gets its files even when it lies above the board's node count: node 5 on a
  // board of 3 nodes gives files 1 to 5.
  for (int n = 1; n <= std::max(b.nodeCount, b.node); ++n) {
    files.emplace_back(d.board, "CONFIG." + std::to_string(n));
    files.emplace_back(d.data, "KVDOOR." + std::to_string(n));
  }
  for (const auto& entry : b.stats) files.emplace_back(d.data, "BBS" + std::to_string(entry.first) + ".DAT");
  files.emplace_back(d.log, "UPLOAD.DAT");
  if (b.writeSettings) files.emplace_back(d.board, "DAYTALLY.CFG");
  return files;
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string Upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

// Returns the paths as they are spelled on disk, in the order of BoardFiles, for those files that
// WriteBoard would write.
std::vector<std::string> ExistingBoardFiles(const Board& b) {
  const BoardDirs dirs = DirsOf(b);
  // The door finds its files whatever their case, so a config.1 counts as CONFIG.1.
  std::map<std::string, std::map<std::string, std::string>> present;
  std::vector<std::string> found;
  for (const auto& [dir, name] : BoardFiles(b, dirs)) {
    // Each directory is listed once and the listing reused, as the three directories are often the
    // same one.
    auto [it, fresh] = present.try_emplace(dir);
    if (fresh) {
      // A directory that is missing or cannot be opened counts as empty, which is the normal case
      // for a board not yet written.
      std::error_code ec;
      for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        it->second.emplace(Upper(entry.path().filename().string()), entry.path().string());
    }
    if (auto hit = it->second.find(name); hit != it->second.end()) {
      found.push_back(hit->second);
      // Taking the entry out ensures that a file is reported once at most.
      it->second.erase(hit);
    }
  }
  return found;
}

// Builds an example board with three nodes. Its upload dates and times are relative to `now`, so
// the same call gives other records at another moment.
Board SampleBoard(const platform::pc::LocalTime& now) {
  Board b;
  b.nodeCount = 3;
  b.stats[1] = {12, 5, 3 * 1048576 + 100, 9, 4, 2 * 1048576};
  b.stats[2] = {7, 2, 1048575, 11, 6, 5 * 1048576 + 7};
  b.stats[3] = {3, 1, 1048576, 2, 0, 0};
  b.macros[0] = "@X0EThanks for calling, the sysop is here!";
  b.macros[1] = "@X0AYou have a few minutes left.";
  b.settingsLines = {"Main Board", "1", "Y", "Y", "N"};
  // Yesterday's uploads lie on both sides of the present time of day, one before it and four after
  // it. Early in the day, today's entries that reach back past midnight are all set to 00:00:00.
  const char* lines[] = {
      "upload = yesterday now-120m 1 C:\\FILES\\OLDNEWS.TXT",
      "upload = yesterday now+1m 1 C:\\FILES\\doom2wad.zip",
      "upload = yesterday now+2m 2 C:\\FILES\\OTHER.ARJ",
      "upload = yesterday now+3m 1 C:\\FILES\\readme.txt",
      "upload = yesterday now+10m 1 D:\\UPLOADS\\PKZ204G.EXE",
      "upload = today now-300m 1 D:\\UPLOADS\\TELIX322.ZIP",
      "upload = today now-200m 2 D:\\UPLOADS\\QMODEM.ZIP",
      "upload = today now-100m 1 D:\\UPLOADS\\ansiart.lzh",
      "upload = today now-50m 1 D:\\UPLOADS\\FD204.ZIP",
      "upload = today now-10m 1 D:\\UPLOADS\\BWAVE.ZIP",
  };
  // The result is not looked at, so a mistyped line here would simply be left out of the sample.
  for (const char* l : lines) ApplyLine(b, l, now);
  return b;
}

namespace {

// What a key is given: nothing, a value after "=", and whether a number N
// follows the key's name ("macro 3 = ...", "no_stats 2").
enum class Takes { kNothing, kValue };

// What a rule's function works with. It holds references to ApplyLine's arguments and locals, so
// it is valid only during the call.
struct KeyContext {
  Board& b;
  int index;                // the N after the key's name, when it takes one
  const std::string& value; // the value after "=", escapes undone
  const platform::pc::LocalTime& now;
};

// One key of the description language. ApplyLine checks the key's shape from `indexed` and `takes`
// before it calls `apply`, which judges the value and returns false to refuse it. `form` serves
// both the help and the error messages.
struct KeyRule {
  std::string_view name;
  bool indexed;
  Takes takes;
  std::string_view form;  // how the help shows the key
  std::string_view help;
  bool (*apply)(const KeyContext& c);
};

bool U8(const std::string& value, std::uint8_t& out) {
  // Read into a wider type first, so that 256 is refused and not wrapped to 0; `out` changes only
  // on success.
  unsigned v = 0;
  if (!Number(value, v) || v > 255) return false;
  out = static_cast<std::uint8_t>(v);
  return true;
}

bool ApplyUpload(const KeyContext& c) {
  std::vector<std::string> w = Words(c.value);
  Upload up;
  // The word count is tested first, which makes the indexing after it valid. More than four words
  // are accepted, since a path may contain spaces.
  if (w.size() < 4 || !Number(w[2], up.conference)) return false;
  up.date = ResolveDate(w[0], c.now);
  up.time = ResolveTime(w[1], c.now);
  // Finds where the path starts in the unsplit value, so that its spaces are kept. Each search
  // begins after the word before it, so a conference number is not found inside the time: in
  // "today 11:10:00 1 C:\MY FILE.ZIP" the time ends at 14, the 1 is found at 15 and the path at
  // 17.
  std::size_t at = c.value.find(w[3], c.value.find(w[2], c.value.find(w[1]) + w[1].size()) + w[2].size());
  up.path = c.value.substr(at);
  c.b.uploads.push_back(up);
  return true;
}

bool ApplyFiller(const KeyContext& c) {
  std::vector<std::string> w = Words(c.value);
  std::size_t count = 0;
  Upload up;
  // Exactly five words, so unlike in upload, the path here cannot contain spaces.
  if (w.size() != 5 || !Number(w[0], count) || !Number(w[3], up.conference)) return false;
  up.date = ResolveDate(w[1], c.now);
  up.time = ResolveTime(w[2], c.now);
  up.path = w[4];
  // A count of 0 is accepted and adds nothing.
  c.b.uploads.insert(c.b.uploads.end(), count, up);
  return true;
}

bool ApplyStats(const KeyContext& c) {
  std::vector<std::string> w = Words(c.value);
  // The figures are collected in a local first, so a bad number leaves the node's earlier entry as
  // it was. A complete line replaces that entry.
  NodeStats s;
  if (c.index < 1 || w.size() != 6 || !Number(w[0], s.todayCalls) || !Number(w[1], s.todayFiles) ||
      !Number(w[2], s.todayBytes) || !Number(w[3], s.yesterdayCalls) || !Number(w[4], s.yesterdayFiles) ||
      !Number(w[5], s.yesterdayBytes))
    return false;
  c.b.stats[c.index] = s;
  return true;
}

bool ApplySettingsLines(const KeyContext& c) {
  // Replaces the whole list, including lines set before by title, conference and the like; such
  // keys given later change the new list.
  c.b.settingsLines.clear();
  std::size_t start = 0;
  // Empty pieces count as lines, so "A||B" gives three. Escapes are already undone at this point,
  // so a bar written as \x7C splits too.
  for (std::size_t bar; (bar = c.value.find('|', start)) != std::string::npos; start = bar + 1)
    c.b.settingsLines.push_back(c.value.substr(start, bar - start));
  // The piece after the last bar is always added, so an empty value gives one empty line.
  c.b.settingsLines.push_back(c.value.substr(start));
  return true;
}

// `Line` is the zero-based index. As a template argument it needs no place in KeyContext, and each
// instance fits the plain function pointer in KeyRule.
template <std::size_t Line>
bool ApplySettingLine(const KeyContext& c) {
  SettingLine(c.b, Line, c.value);
  return true;
}

constexpr Takes V = Takes::kValue;
constexpr Takes None = Takes::kNothing;

// Every key the tool knows, in the order the help lists them.
constexpr KeyRule kKeys[] = {
    {"node", false, V, "node = N", "the caller's node (files for nodes 1 to N)",
     [](const KeyContext& c) { return Number(c.value, c.b.node) && c.b.node >= 1 && c.b.node <= 255; }},
    {"nodes", false, V, "nodes = N", "the board's number of nodes",
     [](const KeyContext& c) { return Number(c.value, c.b.nodeCount) && c.b.nodeCount >= 0 && c.b.nodeCount <= 255; }},
    {"data_dir", false, V, "data_dir = DIR", "drop files and statistics (default: DIR)",
     [](const KeyContext& c) { return c.b.dataDirectory = c.value, true; }},
    {"log_dir", false, V, "log_dir = DIR", "UPLOAD.DAT's directory (default: DIR)",
     [](const KeyContext& c) { return c.b.logDirectory = c.value, true; }},
    {"com_port", false, V, "com_port = N", "the caller's port, 1 for COM1",
     [](const KeyContext& c) { return U8(c.value, c.b.comPort); }},
    {"com_irq", false, V, "com_irq = N", "the port's IRQ (0: the driver's default)",
     [](const KeyContext& c) { return U8(c.value, c.b.comIrq); }},
    {"com_base", false, V, "com_base = TEXT", "the port's base address, as $3F8",
     [](const KeyContext& c) { return c.b.comBase = c.value, true; }},
    {"com_vector", false, V, "com_vector = TEXT", "the port's interrupt vector as text",
     [](const KeyContext& c) { return c.b.comVector = c.value, true; }},
    {"status_fg", false, V, "status_fg = 0..255", "the status bar's text colour",
     [](const KeyContext& c) { return U8(c.value, c.b.statusForeground); }},
    {"status_bg", false, V, "status_bg = 0..255", "the status bar's background colour",
     [](const KeyContext& c) { return U8(c.value, c.b.statusBackground); }},
    {"paged_fg", false, V, "paged_fg = 0..255", "the name's colour while the sysop is paged",
     [](const KeyContext& c) { return U8(c.value, c.b.pagedForeground); }},
    {"local_no_colour", false, V, "local_no_colour = yes|no", "the board's no-colour switch",
     [](const KeyContext& c) { return Bool(c.value, c.b.localNoColour); }},
    {"macro", true, V, "macro N = TEXT", "the sysop's macro N, 1 to 20",
     [](const KeyContext& c) {
       // The description counts macros from 1 and the array from 0, so the range check also guards
       // the index below.
       if (c.index < 1 || c.index > 20) return false;
       c.b.macros[static_cast<std::size_t>(c.index - 1)] = c.value;
       return true;
     }},
    {"user", false, V, "user = TEXT", "the caller's name",
     [](const KeyContext& c) { return c.b.userName = c.value, true; }},
    {"second_line", false, V, "second_line = TEXT", "the caller's second line (city)",
     [](const KeyContext& c) { return c.b.userSecondLine = c.value, true; }},
    {"access", false, V, "access = TEXT", "the caller's conference access",
     [](const KeyContext& c) { return c.b.conferenceAccess = c.value, true; }},
    {"security", false, V, "security = 0..255", "the caller's security level",
     [](const KeyContext& c) { return U8(c.value, c.b.securityLevel); }},
    {"ul_count", false, V, "ul_count = N", "the caller's uploads",
     [](const KeyContext& c) { return Number(c.value, c.b.uploadCount); }},
    {"dl_count", false, V, "dl_count = N", "the caller's downloads",
     [](const KeyContext& c) { return Number(c.value, c.b.downloadCount); }},
    {"ul_amount", false, V, "ul_amount = AMOUNT", "the caller's upload amount",
     [](const KeyContext& c) { return Number(c.value, c.b.uploadAmount); }},
    {"dl_amount", false, V, "dl_amount = AMOUNT", "the caller's download amount",
     [](const KeyContext& c) { return Number(c.value, c.b.downloadAmount); }},
    {"time_allowed", false, V, "time_allowed = SECONDS", "the caller's time",
     [](const KeyContext& c) { return Number(c.value, c.b.timeAllowedSecs); }},
    {"status_bar", false, V, "status_bar = yes|no", "the status bar on",
     [](const KeyContext& c) { return Bool(c.value, c.b.statusBarOn); }},
    {"capture", false, V, "capture = yes|no", "capture on from the start",
     [](const KeyContext& c) { return Bool(c.value, c.b.captureOn); }},
    {"flag_s", false, V, "flag_s = yes|no", "the S switch",
     [](const KeyContext& c) { return Bool(c.value, c.b.flagS); }},
    {"flag_c", false, V, "flag_c = yes|no", "the C switch",
     [](const KeyContext& c) { return Bool(c.value, c.b.flagC); }},
    {"flag_f", false, V, "flag_f = yes|no", "the F switch",
     [](const KeyContext& c) { return Bool(c.value, c.b.flagF); }},
    {"paged", false, V, "paged = yes|no", "the caller has paged the sysop",
     [](const KeyContext& c) { return Bool(c.value, c.b.sysopPaged); }},
    {"graphics", false, V, "graphics = ANS|ASC", "ANS for an ANSI caller, else plain text",
     [](const KeyContext& c) { return c.b.graphicsMode = c.value, true; }},
    {"local", false, V, "local = yes|no", "no: a caller on a line (see DOOR_COM<n>)",
     [](const KeyContext& c) { return Bool(c.value, c.b.localMode); }},
    {"baud", false, V, "baud = N", "the line speed in the drop file",
     [](const KeyContext& c) { return Number(c.value, c.b.baudRate); }},
    {"drop_size", false, V, "drop_size = BYTES", "the drop file's size (at least its record)",
     [](const KeyContext& c) {
       // WriteBoard resizes the record's bytes to this size, so a smaller value would cut the
       // record off.
       return Number(c.value, c.b.dropFileSize) && c.b.dropFileSize >= doorkit::DoorInfoRecord::kSize;
     }},
    {"stats", true, V, "stats N = CALLS FILES BYTES YCALLS YFILES YBYTES", "node N's figures, today and yesterday",
     ApplyStats},
    {"no_stats", true, None, "no_stats N", "no statistics file for node N",
     [](const KeyContext& c) { return c.b.stats.erase(c.index), true; }},
    {"upload", false, V, "upload = DATE TIME CONFERENCE PATH",
     "one upload; DATE: today, yesterday, or any other\n"
     "text, written as given: the door lists only\n"
     "MM-DD-YY (12-31-26), --check warns of others;\n"
     "TIME: HH:MM:SS, now, now-Nm or now+Nm", ApplyUpload},
    {"filler", false, V, "filler = COUNT DATE TIME CONFERENCE PATH", "COUNT identical uploads", ApplyFiller},
    {"clear_uploads", false, None, "clear_uploads", "no uploads so far",
     [](const KeyContext& c) { return c.b.uploads.clear(), true; }},
    {"upload_tail", false, V, "upload_tail = 0..150", "bytes after the last upload record",
     [](const KeyContext& c) {
       // The tail must stay shorter than a record, so that it is never a complete one.
       std::size_t n = 0;
       if (!Number(c.value, n) || n >= kUploadRecordSize) return false;
       c.b.uploadLogTail = n;
       return true;
     }},
    {"settings", false, V, "settings = yes|no", "write DAYTALLY.CFG",
     [](const KeyContext& c) { return Bool(c.value, c.b.writeSettings); }},
    {"title", false, V, "title = TEXT", "DAYTALLY.CFG line 1: the conference title", ApplySettingLine<0>},
    {"conference", false, V, "conference = TEXT", "line 2: the conference number", ApplySettingLine<1>},
    {"always_show", false, V, "always_show = TEXT", "line 3: Y shows the screen without uploads", ApplySettingLine<2>},
    {"pause_at_end", false, V, "pause_at_end = TEXT", "line 4: N ends without the key prompt", ApplySettingLine<3>},
    {"clear_screen", false, V, "clear_screen = TEXT", "line 5: Y clears the caller's screen first",
     ApplySettingLine<4>},
    {"settings_lines", false, V, "settings_lines = L1|L2|...", "DAYTALLY.CFG's lines, all of them",
     ApplySettingsLines},
};

}  // namespace

// Applies one line of a description to the board. Blank lines and lines whose first visible
// character is # succeed without effect; a # further on is part of the text.
std::string ApplyLine(Board& b, std::string_view rawLine, const platform::pc::LocalTime& now) {
  std::string line = Trim(rawLine);
  if (line.empty() || line[0] == '#') return {};
  // Only the first = separates key and value; later ones belong to the value. Without one, the
  // whole line is the key.
  std::size_t eq = line.find('=');
  std::string key = Trim(std::string_view(line).substr(0, eq));
  // Trimmed before the escapes are undone, so blanks at either end of a value can be kept by
  // writing them as \x20.
  std::string value = eq == std::string::npos ? std::string{} : Unescape(Trim(std::string_view(line).substr(eq + 1)));
  std::vector<std::string> keyWords = Words(key);
  if (keyWords.empty()) return "missing key before = in: " + line;
  const KeyRule* rule = nullptr;
  for (const KeyRule& r : kKeys)
    if (r.name == keyWords[0]) rule = &r;
  if (!rule) return "unknown key: " + keyWords[0];
  int index = 0;
  if (rule->indexed) {
    // Only the shape is checked here, a name and one number; which numbers are allowed is up to
    // the rule, such as 1 to 20 for macro.
    if (keyWords.size() != 2 || !Number(keyWords[1], index)) return "expected " + std::string(rule->form) + ": " + line;
  } else if (keyWords.size() != 1) {
    return "expected " + std::string(rule->form) + ": " + line;
  }
  // The = itself is what is required: "title =" is accepted and sets an empty text.
  if (rule->takes == Takes::kValue && eq == std::string::npos) return "expected " + std::string(rule->form) + ": " + line;
  if (rule->takes == Takes::kNothing && !value.empty()) return std::string(rule->name) + " takes no value: " + line;
  // After a refusal the board may already hold the new value: node, for one, is stored before its
  // range is checked.
  if (!rule->apply(KeyContext{b, index, value, now})) return "bad value for " + key + ": " + value;
  return {};
}

// Applies the lines in order and stops at the first error; what the lines before it changed stays
// in the board. All of them share one `now`, so their relative times fit together.
std::string ApplyDescription(Board& b, std::string_view text, const platform::pc::LocalTime& now) {
  std::istringstream in{std::string(text)};
  int n = 0;
  for (std::string line; std::getline(in, line);) {
    // Blank and comment lines are counted too, so the number in an error matches the text as an
    // editor shows it.
    ++n;
    if (std::string err = ApplyLine(b, line, now); !err.empty()) return "line " + std::to_string(n) + ": " + err;
  }
  return {};
}

// Writes the board's files over those of the same name and stops at the first failure, leaving the
// files already written. It deletes nothing: after no_stats or settings = no, a file from an
// earlier run stays on disk.
std::string WriteBoard(const Board& b) {
  std::string err;
  const BoardDirs dirs = DirsOf(b);
  const std::string& dataDir = dirs.data;
  const std::string& logDir = dirs.log;
  // Checked before the directories are created, so a refused board leaves nothing behind.
  if (auto tooLong = TooLongForRecord(dirs)) return *tooLong;
  for (const std::string* dir : {&dirs.board, &dirs.data, &dirs.log}) {
    std::error_code ec;
    // The error code is not used: if a directory cannot be made, the first write into it fails and
    // reports the path.
    std::filesystem::create_directories(*dir, ec);
  }

  for (int n = 1; n <= std::max(b.nodeCount, b.node); ++n) {
    doorkit::BbsConfigRecord cfg;
    cfg.SetDataDirectory(dataDir);
    cfg.SetLogDirectory(logDir);
    cfg.SetComPortNumber(b.comPort);
    cfg.SetComIrq(b.comIrq);
    cfg.SetComBaseText(b.comBase);
    cfg.SetComVectorText(b.comVector);
    // The record holds the count in one byte. The nodes key keeps it within 0 to 255; code that
    // fills a Board directly has to do the same.
    cfg.SetNodeCount(static_cast<std::uint8_t>(b.nodeCount));
    cfg.SetStatusForeground(b.statusForeground);
    cfg.SetStatusBackground(b.statusBackground);
    cfg.SetPagedForeground(b.pagedForeground);
    cfg.SetLocalNoColour(b.localNoColour);
    // The record's macros are numbered from 1, the board's array from 0.
    for (int m = 1; m <= 20; ++m) cfg.SetSysopMacro(m, b.macros[static_cast<std::size_t>(m - 1)]);
    if (!WriteFile(dirs.board + "/CONFIG." + std::to_string(n), cfg.bytes.data(), cfg.bytes.size(), err)) return err;

    doorkit::DoorInfoRecord drop;
    drop.SetUserName(b.userName);
    drop.SetUserSecondLine(b.userSecondLine);
    drop.SetConferenceAccess(b.conferenceAccess);
    drop.SetSecurityLevel(b.securityLevel);
    drop.SetUploadCount(b.uploadCount);
    drop.SetDownloadCount(b.downloadCount);
    drop.SetUploadAmount(b.uploadAmount);
    drop.SetDownloadAmount(b.downloadAmount);
    drop.SetTimeAllowedSecs(b.timeAllowedSecs);
    drop.SetStatusBarOn(b.statusBarOn);
    drop.SetCaptureOn(b.captureOn);
    drop.SetFlagS(b.flagS);
    drop.SetFlagC(b.flagC);
    drop.SetFlagF(b.flagF);
    drop.SetSysopPaged(b.sysopPaged);
    drop.SetGraphicsMode(b.graphicsMode);
    drop.SetLocalMode(b.localMode);
    drop.SetBaudRate(b.baudRate);
    std::vector<std::uint8_t> dropBytes(drop.bytes.begin(), drop.bytes.end());
    // Zeros fill the file from the end of the record up to the wanted size.
    dropBytes.resize(b.dropFileSize, 0);
    if (!WriteFile(dataDir + "/KVDOOR." + std::to_string(n), dropBytes.data(), dropBytes.size(), err)) return err;
  }

  // Only nodes with an entry get a statistics file, whatever the node count is.
  for (const auto& [n, s] : b.stats) {
    report::NodeStatsRecord rec;
    rec.SetTodayCalls(s.todayCalls);
    rec.SetTodayFiles(s.todayFiles);
    rec.SetTodayBytes(s.todayBytes);
    rec.SetYesterdayCalls(s.yesterdayCalls);
    rec.SetYesterdayFiles(s.yesterdayFiles);
    rec.SetYesterdayBytes(s.yesterdayBytes);
    if (!WriteFile(dataDir + "/BBS" + std::to_string(n) + ".DAT", rec.bytes.data(), rec.bytes.size(), err)) return err;
  }

  std::vector<std::uint8_t> log;
  // The extra record leaves room for the tail, which upload_tail keeps shorter than that, so the
  // buffer need not grow again.
  log.reserve(b.uploads.size() * kUploadRecordSize + kUploadRecordSize);
  // Records follow the order in which the uploads were added, without sorting by date.
  for (const Upload& u : b.uploads) {
    report::UploadRecord rec;
    rec.SetPath(u.path);
    rec.SetDate(u.date);
    rec.SetTime(u.time);
    rec.SetConference(u.conference);
    log.insert(log.end(), rec.bytes.begin(), rec.bytes.end());
  }
  // Zero bytes after the last whole record, so the file's length is no longer a multiple of the
  // record size. Unset and 0 both add nothing.
  if (b.uploadLogTail) log.resize(log.size() + *b.uploadLogTail, 0);
  // Written even without uploads, as an empty file.
  if (!WriteFile(logDir + "/UPLOAD.DAT", log.data(), log.size(), err)) return err;

  if (b.writeSettings) {
    std::string cfg;
    // Each line ends in CR LF, the last one included.
    for (const std::string& l : b.settingsLines) cfg += l + "\r\n";
    if (!WriteFile(dirs.board + "/DAYTALLY.CFG", cfg.data(), cfg.size(), err)) return err;
  }
  return {};
}

// Lists the keys in table order, with the form on the left and its explanation starting after 29
// characters.
std::string DescriptionHelp() {
  std::string help;
  constexpr std::size_t kFormWidth = 26;
  // 2 blanks before the form, 26 for the form and 1 after it: 29, the indent for further lines of
  // an explanation.
  const std::string indent(2 + kFormWidth + 1, ' ');
  for (const KeyRule& r : kKeys) {
    std::string form(r.form);
    // A form of 26 characters or more gets a line of its own. The 28 blanks after the line break
    // and the one added below bring its explanation to the same column as the others.
    form += form.size() < kFormWidth ? std::string(kFormWidth - form.size(), ' ') : "\n" + std::string(2 + kFormWidth, ' ');
    std::string text(r.help);
    // The step goes past the line break and the blanks just inserted, so the search resumes at the
    // next line's text.
    for (std::size_t nl = 0; (nl = text.find('\n', nl)) != std::string::npos; nl += indent.size() + 1)
      text.insert(nl + 1, indent);
    help.append("  ").append(form).append(" ").append(text).append("\n");
  }
  help += "Values may use \\e for ESC, \\xHH for any byte and \\\\ for a backslash.\n";
  return help;
}

}  // namespace board
