// Bad input on the real door: each row a board written by our tool, spoilt one
// way, the door run on it as a board runs it, and what must come of it. Every
// row also holds the door to ending by itself with no sanitizer report, and to
// leaving each file it does not own exactly as it was: only the node's drop
// file, the listing and the capture file may change, and the drop file only
// as the row says.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::WriteFileBytes;
using Limits = std::numeric_limits<std::int32_t>;

using testsupport::kNow;
constexpr std::int32_t kMB = 1048576;
const std::string kSquare = "\xE2\x96\xA0";  // the CP437 0xFE square as stderr shows it

// What becomes of the node's drop file.
enum class Drop {
  kUntouched,    // the door ended before shutdown: the file is as the board left it
  kWrittenBack,  // its first 1453 bytes come back with only the time changed
};

// The board a row runs on, and the file operations rows spoil it with.
struct Board {
  std::string dir;

  std::string operator/(const std::string& name) const { return dir + "/" + name; }
  void Write(const std::string& name, const std::string& bytes) const { WriteFileBytes(*this / name, bytes); }
  void Remove(const std::string& name) const { ::unlink((*this / name).c_str()); }
  void Resize(const std::string& name, std::size_t size) const {
    ASSERT_EQ(::truncate((*this / name).c_str(), static_cast<off_t>(size)), 0) << name;
  }
  void Patch(const std::string& name, std::size_t offset, const std::string& bytes) const {
    std::string s = ReadFile(*this / name);
    s.replace(offset, bytes.size(), bytes);
    Write(name, s);
  }
};

// Bytes that stay the same from run to run and from library to library.
std::string RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

std::string Image(std::span<const std::uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

// Random bytes for the node configuration, its two directories put back so
// the rest of the record is what the door meets.
std::string RandomConfig(const std::string& dir) {
  doorkit::BbsConfigRecord cfg;
  const std::string bytes = RandomBytes(cfg.kSize, 7);
  std::copy(bytes.begin(), bytes.end(), cfg.bytes.begin());
  cfg.SetDataDirectory(dir);
  cfg.SetLogDirectory(dir);
  return Image(cfg.bytes);
}

// Random bytes for the drop file of a local caller with an hour to go.
std::string RandomDrop() {
  doorkit::DoorInfoRecord drop;
  const std::string bytes = RandomBytes(drop.kSize, 11);
  std::copy(bytes.begin(), bytes.end(), drop.bytes.begin());
  drop.SetLocalMode(true);
  drop.SetTimeAllowedSecs(3600);
  return Image(drop.bytes);
}

// One upload record, its fields written as given.
std::string UploadRecord(const std::string& path, const std::string& date, const std::string& time,
                         std::int32_t conference) {
  std::array<std::uint8_t, 151> rec{};
  platform::dos::WriteCountedField(rec, 0x00, 61, path);
  platform::dos::WriteCountedField(rec, 0x3D, 9, date);
  platform::dos::WriteCountedField(rec, 0x46, 9, time);
  platform::dos::StoreLE<std::int32_t>(rec, 0x8D, conference);
  return Image(rec);
}

// The totals row of the box as a plain-text caller receives it.
std::string TotalsRow(const char* today, const char* mb, const char* calls, const char* yfiles,
                      const char* ymb, const char* ycalls) {
  return std::string(" | Today: ") + today + " Files " + mb + " MB's " + calls + " Calls   Y'Day: " + yfiles +
         " Files " + ymb + " MB's " + ycalls + " Calls |";
}
const std::string kBoardTotals = TotalsRow("002", "003", "001", "005", "006", "004");

using BoardShape = std::function<void(board::Board&)>;
using Spoil = std::function<void(const Board&)>;
// SYSTEM for the board in `dir`; nullopt leaves it unset.
using SystemValue = std::function<std::optional<std::string>(const std::string& dir)>;

std::optional<std::string> TheBoard(const std::string& dir) { return dir; }
// More of the door's environment, for the board in `dir`.
using MoreEnv = std::function<std::map<std::string, std::string>(const std::string& dir)>;

struct Row {
  const char* input;                        // what is wrong
  BoardShape shape = nullptr;               // the board before it is written
  Spoil spoil = nullptr;                    // what is done to its files after
  std::vector<std::string> args = {"1"};    // the door's arguments
  SystemValue system = TheBoard;
  MoreEnv env = nullptr;
  int exitCode = 0;
  std::string says = {};                    // part of what the door writes on its console
  std::vector<std::string> shows = {};      // parts of what the caller is sent
  std::vector<std::string> hides = {};      // what the caller is not sent
  Drop drop = Drop::kWrittenBack;
  std::optional<std::string> listing = std::nullopt;  // MIDDLE.PCB left behind, nullopt: none
  int node = 1;                             // whose drop file and capture file
  const char* boardName = "board";          // the board directory's name
  const char* now = kNow;                   // the clock at the door's start
  std::vector<std::string> checks = {};     // parts of what daytally --check says of it
};

// The node configuration's data or log directory set to `dir`.
void SetConfigDirectory(const Board& b, bool data, const std::string& dir) {
  doorkit::BbsConfigRecord cfg;
  const std::string bytes = ReadFile(b / "CONFIG.1");
  std::copy_n(bytes.begin(), cfg.kSize, cfg.bytes.begin());
  if (data) {
    cfg.SetDataDirectory(dir);
  } else {
    cfg.SetLogDirectory(dir);
  }
  b.Write("CONFIG.1", Image(cfg.bytes));
}

std::string RuntimeError(int code) { return "Runtime error " + std::to_string(code) + " at "; }

const Row kRows[] = {
    // The node argument.
    {.input = "no argument", .args = {},
     .says = "Usage  : DOORNAME <Node Number>\nusage: daytally NODE (daytally --help tells more)\n", .drop = Drop::kUntouched},
    {.input = "node 0", .args = {"0"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node 256", .args = {"256"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node -1", .args = {"-1"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node 7x", .args = {"7x"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node 99999999999", .args = {"99999999999"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node empty", .args = {""}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node --1", .args = {"--1"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node +-1", .args = {"+-1"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node $-1", .args = {"$-1"}, .says = "Invalid Node Number!", .drop = Drop::kUntouched},
    {.input = "node of 81 characters", .args = {std::string(79, ' ') + "12"}, .says = "Invalid Node Number!",
     .drop = Drop::kUntouched},
    {.input = "node $0A", .shape = [](board::Board& b) { b.node = 10; }, .args = {"$0A"}, .shows = {"GOOD.ZIP"},
     .node = 10},
    {.input = "node 255", .shape = [](board::Board& b) { b.node = 255; }, .args = {"255"}, .shows = {"GOOD.ZIP"},
     .node = 255},
    {.input = "node +3", .shape = [](board::Board& b) { b.node = 3; }, .args = {"+3"}, .shows = {"GOOD.ZIP"},
     .node = 3},
    {.input = "node 01", .args = {"01"}, .shows = {"GOOD.ZIP", kBoardTotals}},
    {.input = "node \" 1\"", .args = {" 1"}, .shows = {"GOOD.ZIP", kBoardTotals}},
    {.input = "several arguments", .args = {"1", "2"}, .shows = {"GOOD.ZIP"}},

    // SYSTEM.
    {.input = "SYSTEM unset", .system = [](const std::string&) { return std::optional<std::string>(); },
     .says = "Example: SET SYSTEM=C:\\BBS\\\ndaytally: SYSTEM is not set: give the board directory, which holds "
             "CONFIG.1, as in SYSTEM=/srv/bbs daytally 1\n",
     .drop = Drop::kUntouched},
    {.input = "SYSTEM empty", .system = [](const std::string&) { return std::optional<std::string>(""); },
     .says = "Example: SET SYSTEM=C:\\BBS\\\ndaytally: SYSTEM is empty: give the board directory", .drop = Drop::kUntouched},
    // Cut to 80 characters this would be the board itself, and the door would
    // read and write back its files for a board it was not given.
    {.input = "SYSTEM of 200 characters",
     .system = [](const std::string& dir) {
       std::string s = dir + std::string(80 - dir.size(), '/') + "elsewhere";
       return std::optional<std::string>(s + std::string(200 - s.size(), 'x'));
     },
     .says = kSquare + " SYSTEM is 200 characters long; the door holds at most 80.", .drop = Drop::kUntouched},
    {.input = "SYSTEM of 80 characters",
     .system = [](const std::string& dir) { return std::optional<std::string>(dir + std::string(80 - dir.size(), '/')); },
     .shows = {"GOOD.ZIP"}},
    // The way to a board deeper than that: a drive letter for its directory.
    {.input = "SYSTEM B:\\ with DOOR_DRIVE_B at a board past 80 characters",
     .system = [](const std::string&) { return std::optional<std::string>("B:\\"); },
     .env = [](const std::string& dir) { return std::map<std::string, std::string>{{"DOOR_DRIVE_B", dir}}; },
     .shows = {"GOOD.ZIP"}, .boardName = "a-board-directory-whose-own-name-takes-its-path-well-past-eighty-characters"},
    {.input = "SYSTEM with spaces", .shows = {"GOOD.ZIP"}, .boardName = "my board"},
    {.input = "SYSTEM with ..",
     .system = [](const std::string& dir) { return std::optional<std::string>(dir + "/../board"); },
     .shows = {"GOOD.ZIP"}},
    {.input = "SYSTEM naming a file",
     .system = [](const std::string& dir) { return std::optional<std::string>(dir + "/DAYTALLY.CFG"); },
     .says = "File Not Found: ", .drop = Drop::kUntouched},

    // The node configuration.
    {.input = "CONFIG missing", .spoil = [](const Board& b) { b.Remove("CONFIG.1"); }, .says = "File Not Found: ",
     .drop = Drop::kUntouched},
    {.input = "CONFIG empty", .spoil = [](const Board& b) { b.Resize("CONFIG.1", 0); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "CONFIG cut short", .spoil = [](const Board& b) { b.Resize("CONFIG.1", 9999); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "CONFIG longer than its record", .spoil = [](const Board& b) { b.Resize("CONFIG.1", 12000); },
     .shows = {"GOOD.ZIP", kBoardTotals}},
    {.input = "CONFIG random bytes, directories kept",
     .spoil = [](const Board& b) { b.Write("CONFIG.1", RandomConfig(b.dir)); }, .shows = {"GOOD.ZIP"}},
    {.input = "CONFIG random bytes", .spoil = [](const Board& b) { b.Write("CONFIG.1", RandomBytes(10000, 5)); },
     .says = "File Not Found: ", .drop = Drop::kUntouched},
    {.input = "CONFIG length bytes past their slots",
     .spoil =
         [](const Board& b) {
           for (std::size_t at : {doorkit::BbsConfigRecord::kComVectorText.offset, doorkit::BbsConfigRecord::kComBaseText.offset,
                                  doorkit::BbsConfigRecord::kSysopMacros})
             b.Patch("CONFIG.1", at, "\xFF");
         },
     .shows = {"GOOD.ZIP"}},

    // The drop file.
    {.input = "KVDOOR missing", .spoil = [](const Board& b) { b.Remove("KVDOOR.1"); }, .says = "File Not Found: ",
     .drop = Drop::kUntouched},
    {.input = "KVDOOR empty", .spoil = [](const Board& b) { b.Resize("KVDOOR.1", 0); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "KVDOOR cut short", .spoil = [](const Board& b) { b.Resize("KVDOOR.1", 1452); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "KVDOOR longer than its record", .spoil = [](const Board& b) { b.Resize("KVDOOR.1", 2000); },
     .shows = {"GOOD.ZIP"}},
    {.input = "KVDOOR random bytes, local", .spoil = [](const Board& b) { b.Write("KVDOOR.1", RandomDrop()); },
     .shows = {"GOOD.ZIP"}},
    {.input = "KVDOOR length bytes past their slots",
     .spoil =
         [](const Board& b) {
           for (std::size_t at : {doorkit::DoorInfoRecord::kUserName.offset, doorkit::DoorInfoRecord::kUserSecondLine.offset,
                                  doorkit::DoorInfoRecord::kConferenceAccess.offset, doorkit::DoorInfoRecord::kGraphicsMode.offset})
             b.Patch("KVDOOR.1", at, "\xFF");
         },
     .shows = {"GOOD.ZIP"}},
    {.input = "time allowed 2147483647", .shape = [](board::Board& b) { b.timeAllowedSecs = Limits::max(); },
     .shows = {"GOOD.ZIP"}},
    {.input = "time allowed -2147483648", .shape = [](board::Board& b) { b.timeAllowedSecs = Limits::min(); },
     .shows = {"GOOD.ZIP"}},

    // The node statistics.
    {.input = "BBS1.DAT missing", .spoil = [](const Board& b) { b.Remove("BBS1.DAT"); },
     .shows = {TotalsRow("000", "000", "000", "000", "000", "000")}},
    {.input = "BBS1.DAT empty", .spoil = [](const Board& b) { b.Resize("BBS1.DAT", 0); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "BBS1.DAT cut short", .spoil = [](const Board& b) { b.Resize("BBS1.DAT", 349); }, .exitCode = 100,
     .says = RuntimeError(100), .drop = Drop::kUntouched},
    {.input = "BBS1.DAT longer than its record", .spoil = [](const Board& b) { b.Resize("BBS1.DAT", 1000); },
     .shows = {kBoardTotals}},
    {.input = "BBS1.DAT random bytes", .spoil = [](const Board& b) { b.Write("BBS1.DAT", RandomBytes(350, 3)); },
     .shows = {"GOOD.ZIP"}},
    // Passed over by the visit, so the check warns of each.
    {.input = "BBS1.DAT a FIFO",
     .spoil = [](const Board& b) {
       b.Remove("BBS1.DAT");
       ASSERT_EQ(::mkfifo((b / "BBS1.DAT").c_str(), 0644), 0);
     },
     .shows = {TotalsRow("000", "000", "000", "000", "000", "000")},
     .checks = {"BBS1.DAT): not a regular file (a FIFO); node 1 adds nothing to the day's totals; put the node's "
                "350-byte statistics file in its place"}},
    {.input = "BBS1.DAT a link to nothing",
     .spoil = [](const Board& b) {
       b.Remove("BBS1.DAT");
       ASSERT_EQ(::symlink((b / "GONE.DAT").c_str(), (b / "BBS1.DAT").c_str()), 0);
     },
     .shows = {TotalsRow("000", "000", "000", "000", "000", "000")},
     .checks = {"GONE.DAT, which does not exist; node 1 adds nothing to the day's totals; point the link at the node's "
                "statistics file, or remove it"}},
    {.input = "NodeCount 255, three statistics files",
     .shape =
         [](board::Board& b) {
           b.nodeCount = 255;
           b.stats[128] = {1, 1, kMB, 1, 1, kMB};
           b.stats[255] = {1, 1, kMB, 1, 1, kMB};
         },
     .shows = {TotalsRow("004", "005", "003", "007", "008", "006")}},

    // The upload log.
    {.input = "UPLOAD.DAT missing", .spoil = [](const Board& b) { b.Remove("UPLOAD.DAT"); }, .exitCode = 2,
     .says = RuntimeError(2), .drop = Drop::kUntouched, .listing = ""},
    {.input = "UPLOAD.DAT empty", .spoil = [](const Board& b) { b.Resize("UPLOAD.DAT", 0); },
     .shows = {"Start Uploading Today"}},
    {.input = "UPLOAD.DAT cut short in its last record",
     .spoil = [](const Board& b) { b.Write("UPLOAD.DAT", ReadFile(b / "UPLOAD.DAT") + std::string(100, 'x')); },
     .shows = {"GOOD.ZIP"}},
    {.input = "UPLOAD.DAT random bytes", .spoil = [](const Board& b) { b.Write("UPLOAD.DAT", RandomBytes(151 * 100, 9)); },
     .checks = {"UPLOAD.DAT): no record has its date written MM-DD-YY"}},
    // A board that writes its dates another way: seven recent uploads, none listed.
    {.input = "UPLOAD.DAT dated with slashes",
     .spoil =
         [](const Board& b) {
           std::string log;
           // The first of them yesterday, 23 hours ago: it is the date the check quotes.
           for (int i = 0; i < 7; ++i)
             log += UploadRecord("C:\\UP\\NEW" + std::to_string(i) + ".ZIP", i == 0 ? "06/14/24" : "06/15/24",
                                 i == 0 ? "11:00:00" : "09:00:00", 1);
           b.Write("UPLOAD.DAT", log);
         },
     .shows = {"Start Uploading Today"},
     .checks = {"UPLOAD.DAT): no record has its date written MM-DD-YY (the first says \"06/14/24\"), so no upload is "
                "listed as one of the last 24 hours; the board must write the upload log's dates as MM-DD-YY"}},
    // Day first: 13 to 31 is no month, and its uploads are never listed.
    {.input = "UPLOAD.DAT dated DD-MM-YY",
     .spoil =
         [](const Board& b) {
           b.Write("UPLOAD.DAT", UploadRecord("C:\\UP\\DAY1.ZIP", "06-06-24", "09:00:00", 1) +
                                     UploadRecord("C:\\UP\\DAY2.ZIP", "15-06-24", "09:00:00", 1));
         },
     .shows = {"Start Uploading Today"},
     .checks = {"UPLOAD.DAT): a record is dated \"15-06-24\", which has no month first: DD-MM-YY? Its uploads are "
                "never listed as ones of the last 24 hours; the board must write the upload log's dates as MM-DD-YY"}},
    // One record dated another way among dated ones is no board that writes its dates so.
    {.input = "UPLOAD.DAT with its last record dated with slashes",
     .spoil =
         [](const Board& b) {
           b.Write("UPLOAD.DAT", ReadFile(b / "UPLOAD.DAT") + UploadRecord("C:\\UP\\ODD.ZIP", "06/15/24", "09:30:00", 1));
         },
     .shows = {"GOOD.ZIP"}},
    // A directory the node configuration names that is not there: the hint
    // names the field and where the drive is.
    {.input = "CONFIG data directory missing",
     .spoil = [](const Board& b) { SetConfigDirectory(b, true, b / "GONE"); },
     .says = "File Not Found: ", .drop = Drop::kUntouched,
     .checks = {"GONE does not exist: the data directory field of CONFIG.1 gives "}},
    {.input = "CONFIG log directory C:\\PCB\\LOGS, drive C: unset",
     .shape = [](board::Board& b) { b.captureOn = false; },
     .spoil = [](const Board& b) { SetConfigDirectory(b, false, "C:\\PCB\\LOGS"); },
     .exitCode = 2, .says = RuntimeError(2), .drop = Drop::kUntouched, .listing = "",
     .checks = {"; the directory /PCB/LOGS does not exist: the log directory field of CONFIG.1 gives C:\\PCB\\LOGS, and "
                "C: is / here (DOOR_DRIVE_C is not set); correct the field with the board's setup, or set DOOR_DRIVE_C to "
                "the directory that is drive C:\n"}},
    // Conferences, dates and times that match nothing; once the start record
    // is found, later records of the conference are listed whatever their date.
    {.input = "UPLOAD.DAT garbage conferences, dates and times",
     .spoil =
         [](const Board& b) {
           b.Write("UPLOAD.DAT", UploadRecord("WRAPPED.ZIP", "06-14-24", "11:00:00", 257) +
                                     UploadRecord("NEGATIVE.ZIP", "06-14-24", "11:00:00", -1) +
                                     UploadRecord("LOWEST.ZIP", "06-14-24", "11:00:00", Limits::min()) +
                                     UploadRecord("LONGDATE.ZIP", "06-14-2024", "11:00:00", 1) +
                                     UploadRecord("NODATE.ZIP", "", "11:00:00", 1) +
                                     UploadRecord("BADDATE.ZIP", "99-99-99", "11:00:00", 1) +
                                     UploadRecord("START.ZIP", "06-14-24", "99:99:99", 1) +
                                     UploadRecord("LATER.ZIP", "\x01\x02", "", 1) +
                                     UploadRecord("OTHER.ZIP", "06-14-24", "11:00:00", 2));
         },
     .shows = {"START.ZIP     LATER.ZIP"},
     .hides = {"WRAPPED", "NEGATIVE", "LOWEST", "LONGDATE", "NODATE", "BADDATE", "OTHER"}},
    {.input = "UPLOAD.DAT length bytes past their slots",
     .spoil =
         [](const Board& b) {
           std::string rec = UploadRecord("C:\\FILES\\" + std::string(51, 'A'), "06-14-24", "11:00:00", 1);
           rec[0x00] = rec[0x3D] = rec[0x46] = '\xFF';
           b.Write("UPLOAD.DAT", rec);
         },
     .shows = {"AAAAAAAA      "}},
    // The pause byte would stop every caller's screen at a pause prompt (this
    // run would wait until killed); the @-words would clear or recolour it.
    {.input = "upload names with control bytes and colour codes",
     .spoil =
         [](const Board& b) {
           b.Write("UPLOAD.DAT", UploadRecord("C:\\UP\\A\x01" "B.ZIP", "06-14-24", "11:00:00", 1) +
                                     UploadRecord("C:\\UP\\@CLS@.ZIP", "06-14-24", "11:00:00", 1) +
                                     UploadRecord("C:\\UP\\@X4F.ZIP", "06-14-24", "11:00:00", 1));
         },
     .shows = {"A_B.ZIP       _CLS_.ZIP     _X4F.ZIP"}, .hides = {"\x1b[2J", "\x01", "@"}},
    // A sparse log past 2^31 bytes, its only record at the end: read through
    // in the time its bytes take, with positions past 32 bits.
    // The listing's window: the last 24 hours, whatever the calendar.
    {.input = "UPLOAD.DAT with the conference's uploads made today only",
     .shape = [](board::Board& s) {
       s.uploads = {{"C:\\UP\\EARLY.ZIP", "06-14-24", "09:00:00", 1}, {"C:\\UP\\TODAY.ZIP", "06-15-24", "08:00:00", 1}};
     },
     .shows = {"TODAY.ZIP"}, .hides = {"EARLY.ZIP"}},
    {.input = "a run on the first day of a month",
     .shape = [](board::Board& s) { s.uploads = {{"C:\\UP\\LEAPDAY.ZIP", "02-29-24", "11:00:00", 1}}; },
     .shows = {"LEAPDAY.ZIP"}, .now = "2024-03-01 10:00:00"},
    {.input = "UPLOAD.DAT of 2 GB, sparse",
     .spoil =
         [](const Board& b) {
           constexpr off_t kHoles = (off_t{1} << 31) / 151 * 151 + 151 * 100;
           const int fd = ::open((b / "UPLOAD.DAT").c_str(), O_WRONLY | O_TRUNC);
           ASSERT_GE(fd, 0);
           const std::string rec = UploadRecord("C:\\UP\\FAR.ZIP", "06-14-24", "11:00:00", 1);
           ASSERT_EQ(::pwrite(fd, rec.data(), rec.size(), kHoles), static_cast<ssize_t>(rec.size()));
           ::close(fd);
         },
     .shows = {"FAR.ZIP"}},

    // The door's own files, left over from earlier runs.
    {.input = "MIDDLE.PCB left over, random bytes", .spoil = [](const Board& b) { b.Write("MIDDLE.PCB", RandomBytes(3000, 17)); },
     .shows = {"GOOD.ZIP"}},
    // Kept up to its last 128 bytes, where a 1Ah may end it.
    {.input = "KVCAP1.CAP left over, random bytes", .spoil = [](const Board& b) { b.Write("KVCAP1.CAP", RandomBytes(3000, 19)); },
     .shows = {RandomBytes(3000, 19).substr(0, 3000 - 128), "GOOD.ZIP"}},

    // The door's settings.
    {.input = "DAYTALLY.CFG missing", .spoil = [](const Board& b) { b.Remove("DAYTALLY.CFG"); }, .exitCode = 2,
     .says = RuntimeError(2), .drop = Drop::kUntouched},
    {.input = "DAYTALLY.CFG empty", .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", ""); }, .listing = ""},
    // Read as text up to its first 1Ah: here the first line's 36 bytes are the
    // title and the end of the text comes before a number, so conference 0.
    {.input = "DAYTALLY.CFG random bytes", .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", RandomBytes(500, 13)); },
     .listing = ""},
    {.input = "DAYTALLY.CFG with NUL bytes",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", std::string("Fi\0les\r\n\0\0" "1\0\r\nY\0\r\nN\r\nN\r\n", 24)); },
     .shows = {std::string("Conference: Fi\0les ", 19), "GOOD.ZIP"}},
    {.input = "DAYTALLY.CFG lines of 10,000 characters",
     .spoil =
         [](const Board& b) {
           b.Write("DAYTALLY.CFG", std::string(10000, 'T') + "\r\n" + std::string(10000, ' ') + "1" +
                                       std::string(10000, ' ') + "x\r\n" + "Y" + std::string(10000, 'y') + "\r\n" +
                                       "N" + std::string(10000, 'n') + "\r\nN" + std::string(10000, 'n') + "\r\n");
         },
     .shows = {"Conference: " + std::string(36, 'T') + "    |", "GOOD.ZIP"}},
    {.input = "DAYTALLY.CFG number of 10,000 digits",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n" + std::string(10000, '1') + "\r\nY\r\nN\r\nN\r\n"); },
     .exitCode = 106, .says = RuntimeError(106), .drop = Drop::kUntouched},
    {.input = "DAYTALLY.CFG title line only", .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n"); },
     .listing = ""},
    {.input = "DAYTALLY.CFG conference 257",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n257\r\nY\r\nN\r\nN\r\n"); }, .shows = {"GOOD.ZIP"}},
    {.input = "DAYTALLY.CFG conference -255",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n-255\r\nY\r\nN\r\nN\r\n"); }, .shows = {"GOOD.ZIP"}},
    {.input = "DAYTALLY.CFG conference not a number",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\none\r\nY\r\nN\r\nN\r\n"); }, .exitCode = 106,
     .says = RuntimeError(106), .drop = Drop::kUntouched},
    {.input = "DAYTALLY.CFG conference --1",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n--1\r\nY\r\nN\r\nN\r\n"); }, .exitCode = 106,
     .says = RuntimeError(106), .drop = Drop::kUntouched},
    {.input = "DAYTALLY.CFG conference $-1",
     .spoil = [](const Board& b) { b.Write("DAYTALLY.CFG", "Files\r\n$-1\r\nY\r\nN\r\nN\r\n"); }, .exitCode = 106,
     .says = RuntimeError(106), .drop = Drop::kUntouched},
};

using testsupport::Snapshot;

std::string TestName(const testing::TestParamInfo<std::size_t>& info) {
  std::string name = std::to_string(info.param) + "_";
  for (const char* p = kRows[info.param].input; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    name += std::isalnum(c) ? static_cast<char>(c) : '_';
  }
  return name;
}

class BadInputTest : public ::testing::TestWithParam<std::size_t> {
 protected:
  // The row's board, written and spoilt.
  Board Spoilt(const Row& row) {
    const Board b{root / row.boardName};
    board::Board shape = testsupport::EmptyBoard(b.dir);
    shape.captureOn = true;
    shape.graphicsMode = "ASC";
    shape.settingsLines = {"Files", "1", "Y", "N", "N"};
    shape.stats[1] = {1, 2, 3 * kMB, 4, 5, 6 * kMB};
    shape.uploads.push_back({"C:\\UP\\GOOD.ZIP", "06-14-24", "11:00:00", 1});
    if (row.shape) row.shape(shape);
    EXPECT_EQ(board::WriteBoard(shape), "");
    if (row.spoil) row.spoil(b);
    return b;
  }

  // The door as the board starts it for the row; `check` puts --check first.
  static testsupport::RunOptions Started(const Row& row, const Board& b, bool check = false) {
    testsupport::RunOptions o;
    if (check) o.args.push_back("--check");
    o.args.insert(o.args.end(), row.args.begin(), row.args.end());
    o.cwd = b.dir;
    o.fakeTime = row.now;
    if (auto system = row.system(b.dir)) o.env["SYSTEM"] = *system;
    if (row.env) o.env.merge(row.env(b.dir));
    return o;
  }

  testsupport::TempDir root;
};

TEST_P(BadInputTest, EndsAsItShouldAndLeavesOtherFilesAlone) {
  const Row& row = kRows[GetParam()];
  const Board b = Spoilt(row);
  ASSERT_FALSE(HasFailure());

  const std::string dropName = "KVDOOR." + std::to_string(row.node);
  const std::string captureName = "KVCAP" + std::to_string(row.node) + ".CAP";
  const auto before = Snapshot(root.path());
  const std::string dropBefore = ReadFile(b / dropName);

  const testsupport::RunResult r = testsupport::Run(Started(row, b));

  EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
  for (const char* report : {"AddressSanitizer", "LeakSanitizer", "runtime error:"})
    EXPECT_EQ(r.err.find(report), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(row.says), std::string::npos) << "wanted: " << row.says << "\ngot: " << r.err;
  const std::string sent = ReadFile(b / captureName);
  for (const std::string& s : row.shows) EXPECT_NE(sent.find(s), std::string::npos) << s << "\nsent:\n" << sent;
  for (const std::string& s : row.hides) EXPECT_EQ(sent.find(s), std::string::npos) << s << "\nsent:\n" << sent;

  const std::string dropAfter = ReadFile(b / dropName);
  if (row.drop == Drop::kUntouched) {
    EXPECT_EQ(dropAfter, dropBefore);
  } else {
    ASSERT_EQ(dropAfter.size(), doorkit::DoorInfoRecord::kSize);
    std::string expected = dropBefore.substr(0, doorkit::DoorInfoRecord::kSize);
    expected.replace(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4, dropAfter.substr(doorkit::DoorInfoRecord::kTimeAllowedSecs, 4));
    EXPECT_EQ(dropAfter, expected) << "the drop file came back with more than its time changed";
    // The run takes some seconds of the caller's time (more on a loaded
    // machine, as the 2 GB scan shows), never a wrap to the other end.
    doorkit::DoorInfoRecord was, back;
    std::copy_n(dropBefore.begin(), was.kSize, was.bytes.begin());
    std::copy_n(dropAfter.begin(), back.kSize, back.bytes.begin());
    EXPECT_LE(back.TimeAllowedSecs(), was.TimeAllowedSecs());
    EXPECT_GE(std::int64_t{back.TimeAllowedSecs()}, std::max<std::int64_t>(Limits::min(), std::int64_t{was.TimeAllowedSecs()} - 60));
  }

  if (row.listing) {
    EXPECT_EQ(ReadFile(b / "MIDDLE.PCB"), *row.listing);
  } else {
    EXPECT_FALSE(testsupport::Exists(b / "MIDDLE.PCB"));
  }
  auto after = Snapshot(root.path());
  const std::string boardPrefix = std::string(row.boardName) + "/";
  for (const auto& [name, state] : before) {
    if (name == boardPrefix + dropName || name == boardPrefix + captureName || name == boardPrefix + "MIDDLE.PCB") continue;
    const auto it = after.find(name);
    EXPECT_TRUE(it != after.end() && it->second == state) << name << " was changed or removed";
  }
  // The node's lock stays, empty, for the next visit.
  const std::string lockName = boardPrefix + ".daytally." + std::to_string(row.node) + ".lock";
  for (const auto& [name, state] : after) {
    const bool ownFile = name == boardPrefix + "MIDDLE.PCB" || name == boardPrefix + captureName ||
                         (name == lockName && state.size == 0);
    EXPECT_TRUE(before.count(name) || ownFile) << name << " was left behind";
  }
}

// daytally --check on the row's board agrees with the visit: ready where the
// visit runs through, a problem naming the file the visit's end names where it
// does not; and it writes nothing.
TEST_P(BadInputTest, CheckSaysWhatTheVisitWouldMeetAndWritesNothing) {
  const Row& row = kRows[GetParam()];
  const Board b = Spoilt(row);
  ASSERT_FALSE(HasFailure());
  const auto before = Snapshot(root.path());
  testsupport::RunOptions o = Started(row, b, true);
  o.env["DOOR_LOG"] = root / "door.log";  // a visit would append to it; the check must not
  const testsupport::RunResult check = testsupport::Run(o);
  EXPECT_EQ(Snapshot(root.path()), before) << "the check changed the board";
  EXPECT_EQ(check.err, "");
  const std::string node = row.args.empty() ? "(none given)" : row.args.front();
  for (const std::string& part : row.checks) EXPECT_NE(check.out.find(part), std::string::npos) << part << "\nin:\n" << check.out;
  if (row.drop == Drop::kWrittenBack) {
    EXPECT_EQ(check.exitCode, 0) << check.out;
    if (row.checks.empty()) {
      EXPECT_EQ(check.out, "node " + node + ": ready\n");
    } else {
      EXPECT_TRUE(check.out.ends_with("node " + node + ": ready, " + std::to_string(row.checks.size()) +
                                      (row.checks.size() == 1 ? " warning\n" : " warnings\n")))
          << check.out;
    }
    return;
  }
  EXPECT_EQ(check.exitCode, 1) << check.out;
  EXPECT_TRUE(check.out.ends_with(" problem\n") || check.out.ends_with(" problems\n")) << check.out;
  // The file the visit's own end names (by its name: a directory of random
  // bytes shows differently once its control bytes have acted on a line).
  const testsupport::RunResult visit = testsupport::Run(Started(row, b));
  const std::size_t named = visit.err.find(" (DOS path ");
  if (named == std::string::npos) return;
  const std::string file = visit.err.substr(0, named).substr(visit.err.rfind('/', named));
  EXPECT_NE(check.out.find(file + " (DOS path "), std::string::npos) << "wanted " << file << " in:\n" << check.out;
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInputTest, testing::Range<std::size_t>(0, std::size(kRows)), TestName);

// The sysop's PgUp and PgDn on a drop file's time near the top of its range:
// the time is held there, where it used to wrap to a visit that ended at once.
TEST(BadInputKeysTest, PgUpAndPgDnNearTheTopOfTheTimeHoldItThere) {
  testsupport::TempDir dir;
  board::Board b = testsupport::EmptyBoard(dir.path());
  b.settingsLines = {"Files", "1", "Y", "Y", "N"};
  b.timeAllowedSecs = Limits::max() - 100;
  ASSERT_EQ(board::WriteBoard(b), "");
  testsupport::PtyScreen door(
      testsupport::DoorOnPty(dir.path(), 25, {{"TERM", "xterm"}}, std::string("@") + kNow));
  ASSERT_TRUE(door.WaitForText("Smack", std::chrono::seconds(30)));
  // PgDn, then PgUp twice: down by 300, up by 300, then up against the top.
  door.SendKeys("\x1b[6~\x1b[5~\x1b[5~\r");
  EXPECT_EQ(door.WaitForExit(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  doorkit::DoorInfoRecord back;
  const std::string bytes = ReadFile(dir / "KVDOOR.1");
  ASSERT_EQ(bytes.size(), back.kSize);
  std::copy(bytes.begin(), bytes.end(), back.bytes.begin());
  EXPECT_GE(back.TimeAllowedSecs(), Limits::max() - 5);
}

}  // namespace
