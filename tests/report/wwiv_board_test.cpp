/*
 * Checks the report's WWIV reader against two kinds of board: files kept from a real run, and
 * boards made from the board tool's text lines. Each test fills a temporary directory, opens it
 * with OpenWwivBoard and asks for the totals at a given moment or the uploads of one area since
 * then. Calls and upload counts come from WWIV's own counters, while megabytes are added up from
 * the file lists by local day. The time zone is therefore fixed before any moment is worked out.
 * Files that cannot be read have to end the run with a code and a message naming them.
 */
#include "report/boards/wwiv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>

#include "board/wwiv.h"
#include "platform/dos/process.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using testsupport::ExitCodeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// The real run's moments (America/Denver): the upload of KITWW1.ZIP and its daten.
constexpr std::int64_t kUploadDaten = 1799078662;  // 2027-01-04 09:04:22 MST
const std::string kFixtures = DAYTALLY_SOURCE_DIR "/tests/data/boards/wwiv";

// Gives the moment both as seconds and as local time. The local part depends on the zone that
// SetUp has put in force, so call this only from inside a test. The C library counts years from
// 1900 and months from 0, hence the additions.
report::Moment MomentAt(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  localtime_r(&t, &tm);
  return {unix, {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0}};
}

void ExpectDay(const report::DayFigures& d, int files, int mb, int calls, const char* which) {
  EXPECT_EQ(d.Files, files) << which;
  EXPECT_EQ(d.MB, mb) << which;
  EXPECT_EQ(d.Calls, calls) << which;
}

class WwivBoardTest : public testsupport::FreshModules {
 protected:
  void SetUp() override {
    FreshModules::SetUp();
    const char* tz = std::getenv("TZ");
    // The value is copied at once, since setenv may overwrite the text getenv points to. An empty
    // optional records that TZ was not set at all, which TearDown restores by unsetting it.
    if (tz) oldTz_ = tz;
    setenv("TZ", "America/Denver", 1);
    // localtime_r is not bound to look at TZ again by itself, so the change is made known here.
    tzset();
    // All lines are gathered in one string, so a test can search for a file name and a reason
    // without knowing which line holds them.
    platform::dos::SetMessageSink([this](std::string_view l) { message += std::string(l) + "\n"; });
  }
  void TearDown() override {
    if (oldTz_) setenv("TZ", oldTz_->c_str(), 1); else unsetenv("TZ");
    tzset();
    platform::dos::SetMessageSink(nullptr);
    FreshModules::TearDown();
  }

  // The real run's WWIV directory, with `status` as its status.dat.
  void CopyRealBoard(const std::string& status = "status.dat", bool withZlog = true) {
    std::filesystem::create_directories(dir / "data");
    // copy_file throws if the target exists, so the directory must not hold an earlier copy of the
    // board.
    std::filesystem::copy_file(kFixtures + "/config.json", dir / "config.json");
    for (const char* f : {"dirs.json", "SYSOP.dir"}) std::filesystem::copy_file(kFixtures + "/" + f, dir / "data/" + f);
    if (withZlog) std::filesystem::copy_file(kFixtures + "/zlog.dat", dir / "data/zlog.dat");
    // Whichever fixture is chosen, it lands under the one name the reader looks for.
    std::filesystem::copy_file(kFixtures + "/" + status, dir / "data/status.dat");
  }

  // A board from the board tool's lines, now being `now`.
  void MakeBoard(const std::vector<std::string>& lines, std::int64_t now) {
    board::WwivBoard b;
    b.dir = dir.path();
    // Lines are applied in order, and an empty result means the line was accepted. The same moment
    // goes to the writer, so words such as now-1h and today agree with it.
    for (const std::string& l : lines) ASSERT_EQ(board::ApplyWwivLine(b, l, now), "") << l;
    ASSERT_EQ(board::WriteWwivBoard(b, now), "");
  }

  std::vector<std::string> Listed(std::int64_t since, std::string_view area, std::size_t* count = nullptr) {
    std::vector<std::string> names;
    // Opens the board anew and asks for nothing but the listing, so no totals have been read
    // before it. The count returned has to match the names delivered.
    const std::size_t n = report::OpenWwivBoard(dir.path())->UploadsSince(
        MomentAt(since), area, [&](std::string_view name) { names.emplace_back(name); });
    EXPECT_EQ(n, names.size());
    if (count) *count = n;
    return names;
  }

  TempDir dir;
  std::string message;
  std::optional<std::string> oldTz_;
};

TEST_F(WwivBoardTest, RealRunAfterTheStartOfDay) {
  CopyRealBoard();
  // Ten minutes after the upload, on Jan 4 at 09:14:22 local time. The status file bears that date
  // by then, so its counters are today's.
  const report::Moment now = MomentAt(kUploadDaten + 600);
  const report::BoardTotals t = report::OpenWwivBoard(dir.path())->Totals(now);
  // Calls 7-13 came after the start-of-day event; 13 is the caller number
  // (callernum1) and 65535 the old 16-bit one, neither a day's count.
  ExpectDay(t.Today, 1, 0, 7, "today");
  // zlog.dat's Jan 3 holds 6: the 09:00 call of Jan 4 came before the event.
  ExpectDay(t.Yesterday, 0, 0, 6, "yesterday");
  EXPECT_EQ(Listed(now.UnixSeconds - 86400, "SYSOP"), std::vector<std::string>{"KITWW1.ZIP"});
  EXPECT_EQ(Listed(now.UnixSeconds - 86400, "sysop"), std::vector<std::string>{"KITWW1.ZIP"}) << "area in any case";
  // Nobody uploaded to misc: WWIV has not made misc.dir.
  EXPECT_TRUE(Listed(now.UnixSeconds - 86400, "misc").empty());
  // An area is listed because dirs.json names it, even when it has no .dir file yet.
  EXPECT_EQ(report::WwivAreas(dir.path()), (std::vector<std::string>{"SYSOP", "misc"}));
}

TEST_F(WwivBoardTest, BeforeTheStartOfDayTheCountersStayYesterdays) {
  // status.dat still dated Jan 3 on the morning of Jan 4, and no zlog.dat yet.
  CopyRealBoard("status.before-beginday.dat", false);
  // Jan 4 at 09:00:22: the counters are still dated Jan 3, so their 5 calls are yesterday's and
  // today has none. No zlog.dat is needed for that answer.
  const report::BoardTotals jan4 = report::OpenWwivBoard(dir.path())->Totals(MomentAt(kUploadDaten - 240));
  ExpectDay(jan4.Today, 0, 0, 0, "Jan 4 before the event");
  ExpectDay(jan4.Yesterday, 0, 0, 5, "Jan 3 seen from Jan 4");
  // The same file read on Jan 3 itself.
  const report::BoardTotals jan3 = report::OpenWwivBoard(dir.path())->Totals(MomentAt(kUploadDaten - 72000));
  ExpectDay(jan3.Today, 0, 0, 5, "Jan 3");
  ExpectDay(jan3.Yesterday, 0, 0, 0, "Jan 2");
  // Days later, with no start of day since, no record bears either day.
  const report::BoardTotals later = report::OpenWwivBoard(dir.path())->Totals(MomentAt(kUploadDaten + 5 * 86400));
  ExpectDay(later.Today, 0, 0, 0, "days later");
  ExpectDay(later.Yesterday, 0, 0, 0, "days later");
}

TEST_F(WwivBoardTest, ToolWritesTheRealRunsOffsets) {
  // These lines repeat the real run's figures, so the files written can be laid beside the real
  // ones.
  MakeBoard({"date1 = 01/04/27", "date2 = 01/03/27", "calls_today = 7", "uploads_today = 1", "caller_number = 13",
             "zlog = 01/03/27:6:0", "dir = SYSOP", "dir = misc", "list = misc:none",
             "file = SYSOP:kitww1.zip:" + std::to_string(kUploadDaten) + ":54321"},
            kUploadDaten + 600);
  const std::string mine = ReadFile(dir / "data/status.dat"), real = ReadFile(kFixtures + "/status.dat");
  ASSERT_EQ(mine.size(), real.size());
  // Pairs of offset and width. Only these ranges of status.dat have to agree, though the whole
  // file must have the real one's length; zlog.dat is compared from end to end.
  for (auto [at, width] : {std::pair{0, 18}, {73, 4}, {83, 2}, {94, 4}})
    EXPECT_EQ(mine.substr(at, width), real.substr(at, width)) << "status.dat @" << at;
  EXPECT_EQ(ReadFile(dir / "data/zlog.dat"), ReadFile(kFixtures + "/zlog.dat"));
  const std::string list = ReadFile(dir / "data/SYSOP.dir"), realList = ReadFile(kFixtures + "/SYSOP.dir");
  ASSERT_EQ(list.size(), realList.size());
  // Records are 144 bytes long: 0 is the header and 144 the first file. Within each record three
  // ranges are compared.
  for (int at : {0, 144})
    for (auto [from, width] : {std::pair{0, 13}, {72, 9}, {136, 8}})
      EXPECT_EQ(list.substr(at + from, width), realList.substr(at + from, width)) << "SYSOP.dir @" << at + from;
  // The line "misc:none" asks for an area whose list does not exist, the state the real board was
  // in.
  EXPECT_FALSE(testsupport::Exists(dir / "data/misc.dir"));
}

TEST_F(WwivBoardTest, BoardToolWritesABoardTheReaderReads) {
  testsupport::RunOptions o;
  o.binary = DAYTALLY_BOARD_BINARY;
  // The files line gives area, count, first time, seconds between files and bytes: two files of
  // one byte, the first an hour ago and the second a minute later.
  o.args = {"--wwiv", dir.path(), "calls_today=4", "uploads_today=2", "files=UP:2:now-1h:60:1", "dir=misc"};
  const testsupport::RunResult r = testsupport::Run(o);
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Read after the tool has finished, so the 24 hours are counted from a clock no earlier than the
  // tool's.
  const std::int64_t now = std::time(nullptr);
  EXPECT_EQ(Listed(now - 86400, "UP"), (std::vector<std::string>{"F0000001.ZIP", "F0000002.ZIP"}));
  EXPECT_EQ(report::WwivAreas(dir.path()), (std::vector<std::string>{"UP", "misc"}));
  o.args = {"--wwiv", dir.path()};
  // The second run finds the board the first one made and must end with code 1.
  EXPECT_EQ(testsupport::Run(o).exitCode, 1) << "a board already there is kept";
}

TEST_F(WwivBoardTest, MegabytesAreTheLocalDaysFilesOverEveryDirectory) {
  // 2027-01-04 00:00:00 MST; the day's bytes are the files' numbytes by daten.
  constexpr std::int64_t kMidnight = 1799046000;
  // Noon of the day, so that the file uploaded an hour before lies well inside it.
  const std::int64_t now = kMidnight + 12 * 3600;
  MakeBoard({"date1 = 01/04/27", "calls_today = 3", "uploads_today = 2", "zlog = 01/03/27:4:5",
             "file = A:ONE.ZIP:" + std::to_string(kMidnight) + ":700000",           // today's first second
             "file = B:TWO.ZIP:now-1h:700000",                                       // another directory
             "file = A:OLD.ZIP:" + std::to_string(kMidnight - 1) + ":2097152",      // yesterday's last second
             "file = B:OLDER.ZIP:" + std::to_string(kMidnight - 86400) + ":1048576",  // yesterday's first
             "file = B:GONE.ZIP:" + std::to_string(kMidnight - 86401) + ":99999999"},  // the day before
            now);
  const report::BoardTotals t = report::OpenWwivBoard(dir.path())->Totals(MomentAt(now));
  // Files and calls are WWIV's counters, which count two uploads today where
  // the lists hold two, and five yesterday where they hold two.
  ExpectDay(t.Today, 2, 1, 3, "today");
  // Both edges of the day count: 2097152 + 1048576 bytes are exactly 3 MB. The file one second
  // older than that day's midnight is left out.
  ExpectDay(t.Yesterday, 5, 3, 4, "yesterday");
}

TEST_F(WwivBoardTest, MegabytesWrapAsTheCountersDo) {
  const std::int64_t now = kUploadDaten;
  // 16385 files of 4 GiB less a byte: 67,112,959 MB, 4095 modulo 65536.
  MakeBoard({"date1 = today", "calls_today = 65535", "files = A:16385:now-1h:0:4294967295"}, now);
  const report::BoardTotals t = report::OpenWwivBoard(dir.path())->Totals(MomentAt(now));
  ExpectDay(t.Today, 0, 4095, 65535, "today");
}

// The names come back oldest first, whatever order the list is in. BRAVO and DELTA share a second
// and keep their order in the list. CHARLIE lies exactly on the edge and is listed, while FOXTROT,
// one second older, is not.
TEST_F(WwivBoardTest, ListingIsInUploadOrderFromTheDayBefore) {
  const std::int64_t now = kUploadDaten;
  const std::string edge = std::to_string(now - 86400);
  // As a sort by name leaves them, not as uploaded; two share a second.
  MakeBoard({"file = UP:ALPHA.ZIP:now-10m:1", "file = UP:BRAVO.ZIP:now-3h:1", "file = UP:CHARLIE.ZIP:" + edge + ":1",
             "file = UP:DELTA.ZIP:now-3h:1", "file = UP:ECHO.ZIP:now-25h:1",
             "file = UP:FOXTROT.ZIP:" + std::to_string(now - 86401) + ":1", "file = UP:README:now-1m:1",
             "dir = EMPTY", "header_count = EMPTY:0", "dir = NONE", "list = NONE:none"},
            now);
  std::size_t count = 0;
  EXPECT_EQ(Listed(now - 86400, "UP", &count),
            (std::vector<std::string>{"CHARLIE.ZIP", "BRAVO.ZIP", "DELTA.ZIP", "ALPHA.ZIP", "README"}));
  EXPECT_EQ(count, 5u);
  EXPECT_TRUE(Listed(now - 86400, "EMPTY").empty()) << "a header alone";
  EXPECT_TRUE(Listed(now - 86400, "NONE").empty()) << "no .dir yet";
}

// The listing after the day's figures comes from the records those read,
// and lists as a board that read only the listing would: the same files, in
// the same order, to the second of the edge; an earlier moment than the
// figures' last 24 hours reads the directory again.
TEST_F(WwivBoardTest, ListingAfterTheTotalsIsTheListingWithout) {
  const std::int64_t now = kUploadDaten;
  MakeBoard({"file = UP:ALPHA.ZIP:now-10m:1", "file = UP:BRAVO.ZIP:now-3h:1",
             "file = UP:CHARLIE.ZIP:" + std::to_string(now - 86400) + ":1", "file = UP:DELTA.ZIP:now-3h:1",
             "file = UP:ECHO.ZIP:now-25h:1", "file = UP:FOXTROT.ZIP:" + std::to_string(now - 86401) + ":1",
             "file = OTHER:GOLF.ZIP:now-1h:1", "dir = NONE", "list = NONE:none"},
            now);
  // The edge of the last 24 hours, a moment inside them and one before them. Only the third must
  // bring back ECHO at 25 hours and FOXTROT one second past the edge, which the records kept from
  // the totals need not hold.
  for (const std::int64_t since : {now - 86400, now - 3600, now - 30 * 3600}) {
    for (const std::string_view area : {"UP", "OTHER", "NONE"}) {
      SCOPED_TRACE(std::to_string(now - since) + " seconds back, " + std::string(area));
      // A new board for each pair, so that what it remembers comes from this one call of Totals.
      const std::unique_ptr<report::Board> b = report::OpenWwivBoard(dir.path());
      b->Totals(MomentAt(now));
      std::vector<std::string> names;
      const std::size_t n = b->UploadsSince(MomentAt(since), area, [&](std::string_view name) { names.emplace_back(name); });
      EXPECT_EQ(n, names.size());
      // Listed opens a board that has read no totals, which makes it the measure for this one.
      EXPECT_EQ(names, Listed(since, area));
    }
  }
}

TEST_F(WwivBoardTest, ConfigJsonNamesTheDataDirectory) {
  // The board is written below db/, so the 9 calls are found only if the reader takes the
  // directory's name from config.json.
  MakeBoard({"datadir = db", "calls_today = 9", "file = X:A.ZIP:now:1"}, kUploadDaten);
  EXPECT_EQ(report::OpenWwivBoard(dir.path())->Totals(MomentAt(kUploadDaten)).Today.Calls, 9);
  // Without config.json the data directory is data/ beside it.
  std::filesystem::remove(dir / "config.json");
  std::filesystem::rename(dir / "db", dir / "data");
  EXPECT_EQ(report::WwivAreas(dir.path()), std::vector<std::string>{"X"});
}

// Each case copies the real board whole, damages one file and reads it. Code 2 stands for a file
// or area that is not there, 5 for a FIFO and 100 for contents that do not fit. Lengths are exact:
// zlog.dat must hold 97 * 21 = 2037 bytes, so 2016 is refused although it is 96 whole days.
TEST_F(WwivBoardTest, FilesItCannotReadEndTheRunNamingThem) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> damage;
    int code;
    const char* file;
    const char* reason;
    bool listing = false;  // the fault shows in UploadsSince, not Totals
  } cases[] = {
      {"no status.dat", [](const TempDir& d) { std::filesystem::remove(d / "data/status.dat"); }, 2, "status.dat", ""},
      {"short status.dat", [](const TempDir& d) { std::filesystem::resize_file(d / "data/status.dat", 150); }, 100,
       "status.dat", "holds 150 bytes where WWIV 5 writes its status record of 151"},
      {"longer status.dat", [](const TempDir& d) { std::filesystem::resize_file(d / "data/status.dat", 152); }, 100,
       "status.dat", "another WWIV version"},
      {"status.dat undated", [](const TempDir& d) { WriteFileBytes(d / "data/status.dat", std::string(151, 'x')); },
       100, "status.dat", "no date MM/DD/YY"},
      {"FIFO for status.dat",
       [](const TempDir& d) {
         // mkfifo fails on a name in use, so the copied file is removed first.
         std::filesystem::remove(d / "data/status.dat");
         ::mkfifo((d / "data/status.dat").c_str(), 0644);
       },
       5, "status.dat", ""},
      {"short zlog.dat", [](const TempDir& d) { std::filesystem::resize_file(d / "data/zlog.dat", 2016); }, 100,
       "zlog.dat", "97 days of 21 bytes"},
      {"no zlog.dat after a day ended", [](const TempDir& d) { std::filesystem::remove(d / "data/zlog.dat"); }, 2,
       "zlog.dat", ""},
      {"part of a record", [](const TempDir& d) { std::filesystem::resize_file(d / "data/SYSOP.dir", 200); }, 100,
       "SYSOP.dir", "whole 144-byte file records"},
      {"no header", [](const TempDir& d) { WriteFileBytes(d / "data/SYSOP.dir", std::string(288, '\0')); }, 100,
       "SYSOP.dir", "|MARKER| header"},
      {"hostile count",
       [](const TempDir& d) {
         // The count fills the last four bytes of the 144-byte header. All bits set make it
         // 4294967295 while the list has one file, so the reader has to hold it against the file's
         // length before using it.
         std::string list = ReadFile(d / "data/SYSOP.dir");
         list.replace(140, 4, "\xff\xff\xff\xff");
         WriteFileBytes(d / "data/SYSOP.dir", list);
       },
       100, "SYSOP.dir", "counts 4294967295 files in its header but holds 1", true},
      {"dirs.json cut", [](const TempDir& d) { std::filesystem::resize_file(d / "data/dirs.json", 100); }, 100,
       "dirs.json", "is not JSON as WWIV writes it (line 6: a string without"},
      {"dirs.json of another version",
       [](const TempDir& d) { WriteFileBytes(d / "data/dirs.json", R"({"version": 2, "dirs": []})"); }, 100,
       "dirs.json", "\"version\": 2"},
      {"a filename that leaves the data directory",
       [](const TempDir& d) {
         // The name would lead out of the data directory, so the entry is treated as having no
         // file name, with the same message as one that lacks it.
         WriteFileBytes(d / "data/dirs.json", R"({"version": 1, "dirs": [{"filename": "../SYSOP"}]})");
       },
       100, "dirs.json", "directory 1 has no \"filename\""},
      {"an area dirs.json lacks",
       [](const TempDir& d) {
         WriteFileBytes(d / "data/dirs.json", R"({"version": 1, "dirs": [{"filename": "misc"}]})");
       },
       2, "dirs.json", "lists no directory with the file name \"SYSOP\"", true},
      {"deeply nested dirs.json",
       [](const TempDir& d) { WriteFileBytes(d / "data/dirs.json", std::string(100000, '[')); }, 100, "dirs.json",
       "nested deeper than 32"},
      {"config.json without datadir",
       [](const TempDir& d) { WriteFileBytes(d / "config.json", R"({"version": 1, "config": {}})"); }, 100,
       "config.json", "gives no \"datadir\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The whole directory goes, not just the damaged file: some cases leave a file missing or of
    // another kind, and copying over existing files would throw.
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    CopyRealBoard();
    c.damage(dir);
    message.clear();
    // The case before ended its run, so the process state is put back to its start. The sink is
    // set after that, so the message of this case is caught.
    platform::dos::ProcessReset();
    platform::dos::SetMessageSink([this](std::string_view l) { message += std::string(l) + "\n"; });
    // Opening the board is part of the guarded run, since a damaged file may already end it there.
    const int code = ExitCodeOf([&] {
      auto b = report::OpenWwivBoard(dir.path());
      if (c.listing)
        b->UploadsSince(MomentAt(kUploadDaten - 86400), "SYSOP", [](std::string_view) {});
      else
        b->Totals(MomentAt(kUploadDaten));
    });
    EXPECT_EQ(code, c.code);
    EXPECT_NE(message.find(c.file), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

}  // namespace
