// The ENiGMA½ board read from its databases: the real run's figures in the
// board's zone and in UTC, the day's and the 24 hours' edges, a board that is
// being written and one that is locked, and what may be found at a
// database's name instead of a database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "board/enigma.h"
#include "platform/dos/process.h"
#include "platform/pc/clock.h"
#include "report/boards/enigma.h"
#include "support/door_run.h"
#include "support/fresh_modules.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::TempDir;

// Tests copy these databases into a TempDir and open the copies, so a test that locks or alters a
// database leaves the next one the same starting data.
const std::string kRealRun = std::string(DAYTALLY_SOURCE_DIR) + "/tests/data/boards/enigma/db";

// A writer of the test's own on one of the board's databases.
class Writer {
 public:
  // sqlite3_open creates a file that is not there yet, which the "an empty database" case below
  // relies on. A constructor cannot return early, so a failure is recorded with EXPECT and not
  // ASSERT.
  explicit Writer(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db_), SQLITE_OK); }
  // Closing rolls back a transaction left open and drops its locks, so a test that needs a lock
  // must keep its Writer alive.
  ~Writer() { sqlite3_close(db_); }
  void Exec(const std::string& sql) {
    // SQLite sets this only on an error, and the text is then the caller's to free. On success it
    // stays null, hence the guard in the message; sqlite3_free accepts null.
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }

 private:
  sqlite3* db_ = nullptr;
};

// Gives each test a fixed zone, a clock moved by hand and a message sink that gathers text in
// message_. The zone belongs to the whole process, so the one found at the start is put back at
// the end.
class EnigmaBoardTest : public testsupport::FreshModules {
 protected:
  void SetUp() override {
    FreshModules::SetUp();
    // An optional keeps an unset TZ apart from one set to an empty string, so that TearDown can
    // restore either.
    if (const char* tz = std::getenv("TZ")) savedZone_ = tz;
    Zone("America/Denver");
    platform::dos::SetMessageSink([this](std::string_view line) { message_ += std::string(line) + "\n"; });
    platform::pc::SetClock(&clock_);
  }
  void TearDown() override {
    // The clock is a member of the fixture, so it is detached here, before the fixture and the
    // clock with it are destroyed.
    platform::pc::SetClock(nullptr);
    FreshModules::TearDown();
    if (savedZone_) {
      setenv("TZ", savedZone_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Changing TZ alone does not reach the C library's stored zone. Without this call localtime_r
    // could go on using the test's zone.
    tzset();
  }

  // Must come before At or DayBefore in a test, since both turn local time into instants, or back,
  // by the zone then in force.
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

  // The real run's databases, copied: SQLite makes its -wal and -shm files beside them.
  std::string RealRun() {
    std::filesystem::create_directories(dir_ / "db");
    // copy_file throws when the target exists, so RealRun can be called once per test. What it
    // returns is the install folder, not the db folder inside it.
    for (const char* name : {"file.sqlite3", "system.sqlite3"})
      std::filesystem::copy_file(kRealRun + "/" + name, dir_ / "db" + "/" + name);
    return dir_.path();
  }

  // A moment given as a local time in the process's zone.
  static report::Moment At(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so January 2027 is stored as 127 and 0.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // A negative value has mktime work out whether daylight saving applies. 12:55 on 3 January in
    // Denver is seven hours behind UTC and so becomes 19:55 UTC.
    t.tm_isdst = -1;
    const std::time_t unix = std::mktime(&t);
    return {static_cast<std::int64_t>(unix), {year, month, day, hour, minute, second, 0}};
  }
  // The report's "since": 24 hours before `now`.
  static report::Moment DayBefore(const report::Moment& now) {
    // The day is taken off the instant, and the local form is then worked out from the result.
    // Across a daylight saving change the local hour would therefore differ from that of `now`,
    // while the span stays 86,400 seconds.
    const std::time_t unix = static_cast<std::time_t>(now.UnixSeconds - 86400);
    std::tm t{};
    localtime_r(&unix, &t);
    return {now.UnixSeconds - 86400, {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, 0}};
  }

  static std::vector<std::string> Listing(report::Board& board, const report::Moment& since, std::string_view area) {
    std::vector<std::string> names;
    // Each name is copied out of its view during the callback. The returned count is checked
    // against the number of callbacks, so every test that lists also tests that the two agree.
    const std::size_t n = board.UploadsSince(since, area, [&](std::string_view name) { names.emplace_back(name); });
    EXPECT_EQ(n, names.size());
    return names;
  }

  // Runs `f`, which must end the run; its exit code, with the message in message_.
  int Ends(const std::function<void()>& f) {
    // Cleared first, so a later check of the text cannot be met by a message from an earlier run.
    // A caller has to check message_ before it calls Ends again.
    message_.clear();
    return testsupport::ExitCodeOf(f);
  }

  TempDir dir_;
  platform::pc::ManualClock clock_{{2027, 1, 3, 12, 55, 0, 0}};
  std::string message_;
  std::optional<std::string> savedZone_;
};

// A failure is reported at these lines and not at the caller's, so look at the values to tell
// today's check from yesterday's.
void ExpectDay(const report::DayFigures& got, std::uint16_t files, std::uint16_t mb, std::uint16_t calls) {
  EXPECT_EQ(got.Files, files);
  EXPECT_EQ(got.MB, mb);
  EXPECT_EQ(got.Calls, calls);
}

TEST_F(EnigmaBoardTest, RealRunInTheBoardsZone) {
  auto board = report::OpenEnigmaBoard(RealRun());
  const report::Moment now = At(2027, 1, 3, 12, 55, 0);
  const report::BoardTotals t = board->Totals(now);
  // The scan's five files count with the three uploads: 2,072,318 bytes, one whole MB.
  ExpectDay(t.Today, 8, 1, 15);
  // The late session on the set clock: LATEUP.TXT (19 bytes) and two logins.
  ExpectDay(t.Yesterday, 1, 0, 2);

  const report::Moment since = DayBefore(now);
  // LATEUP.TXT has the highest id but the earliest time: the time orders.
  EXPECT_THAT(Listing(*board, since, "dt_uploads"),
              ElementsAre("LATEUP.TXT", "DTFIX1.BIN", "big_zero.dat", "readme.txt", "KITUP1.ZIP", "kitnotes.txt"));
  EXPECT_THAT(Listing(*board, since, "dt_utils"),
              ElementsAre("UTIL-A.EXE", "long file name with spaces.txt", "J0RGTOOL.EXE"));
  EXPECT_THAT(report::EnigmaAreas(dir_.path()), ElementsAre("dt_uploads", "dt_utils"));
}

TEST_F(EnigmaBoardTest, RealRunInUtcMovesTheLateSessionToToday) {
  Zone("UTC");
  auto board = report::OpenEnigmaBoard(RealRun());
  // The same instant as 12:55 in Denver, so only the place of midnight differs from the test
  // above.
  const report::Moment now = At(2027, 1, 3, 19, 55, 0);
  const report::BoardTotals t = board->Totals(now);
  // The late upload falls at 06:31:02 UTC on 3 January, so today gains its file and two logins: 8
  // + 1 = 9 and 15 + 2 = 17. Its 19 bytes do not bring the sum to a second megabyte.
  ExpectDay(t.Today, 9, 1, 17);
  ExpectDay(t.Yesterday, 0, 0, 0);
  // The 24 hours are the same instants in any zone.
  EXPECT_EQ(Listing(*board, DayBefore(now), "dt_uploads").size(), 6u);
}

TEST_F(EnigmaBoardTest, ListingAtTheEdgeOfTheDay) {
  auto board = report::OpenEnigmaBoard(RealRun());
  // LATEUP.TXT went up at 2027-01-02 23:31:02.479 local, 06:31:02 UTC.
  struct Edge {
    const char* what;
    report::Moment since;
    std::size_t listed;
  };
  // The start is inclusive and given in whole seconds. 23:31:02 stands for 23:31:02.000, which is
  // before the upload's .479, so the file is listed; from 23:31:03 it drops out and 6 names become
  // 5.
  const Edge edges[] = {
      {"a second before", At(2027, 1, 2, 23, 31, 1), 6},
      {"the upload's own second", At(2027, 1, 2, 23, 31, 2), 6},
      {"a second after", At(2027, 1, 2, 23, 31, 3), 5},
      {"after every upload", At(2027, 1, 3, 12, 48, 19), 0},
  };
  for (const Edge& e : edges) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(Listing(*board, e.since, "dt_uploads").size(), e.listed);
  }
  // An area with no upload since, and one the board does not have.
  EXPECT_TRUE(Listing(*board, At(2027, 1, 3, 12, 51, 0), "dt_utils").empty());
  // An unknown area gives an empty listing and does not end the run.
  EXPECT_TRUE(Listing(*board, At(2027, 1, 1, 0, 0, 0), "no_such_area").empty());
}

TEST_F(EnigmaBoardTest, BoardOfTheToolCountsWholeMegabytesAndWraps) {
  board::EnigmaBoard b;
  b.dir = dir_.path();
  const report::Moment now = At(2027, 1, 3, 12, 0, 0);
  // Uses the same zone and date as `now`, so the times below can be placed to the second on either
  // side of the day's edge.
  const std::int64_t midnight = At(2027, 1, 3, 0, 0, 0).UnixSeconds;
  // Two files just under a megabyte each make one: the bytes are added, then divided.
  b.files.push_back({"dt_uploads", "A.ZIP", 1048575, board::EnigmaTime(midnight)});
  // Together 2,097,150 bytes, which divide to 1 MB; dividing each file first would give 0. A.ZIP,
  // at midnight exactly, belongs to today.
  b.files.push_back({"dt_uploads", "B.ZIP", 1048575, board::EnigmaTime(midnight + 60)});
  // 65,537 MB wrap to 1, as the board's 16-bit counters do; a second before midnight is yesterday.
  b.files.push_back({"dt_uploads", "HUGE.ISO", 65537ull * 1048576 + 5, board::EnigmaTime(midnight - 1)});
  // The board's own areas are no uploads.
  b.files.push_back({"system_temporary_download", "batch.zip", 5 << 20, board::EnigmaTime(midnight + 10)});
  b.files.push_back({"system_message_attachment", "pic.gif", 5 << 20, board::EnigmaTime(midnight + 20)});
  // 65,537 logins wrap to 1. Each gets its own millisecond, the last at 65.536 seconds after
  // midnight, so they are all distinct and all today's.
  for (int k = 0; k < 65537; ++k) b.logins.push_back(board::EnigmaTime(midnight + k / 1000, k % 1000));
  // One second before yesterday began, so yesterday's calls must come out as 0.
  b.logins.push_back(board::EnigmaTime(midnight - 86401));  // the day before yesterday
  // An empty string means the board was written; otherwise the text is shown in the failure.
  ASSERT_EQ(board::WriteEnigmaBoard(b), "");

  auto board = report::OpenEnigmaBoard(dir_.path());
  const report::BoardTotals t = board->Totals(now);
  ExpectDay(t.Today, 2, 1, 1);
  ExpectDay(t.Yesterday, 1, 1, 0);
  // HUGE.ISO was added last but carries the earliest time, so it comes first. The files of the two
  // system areas stay out of the day's figures, and those areas out of the list of areas below.
  EXPECT_THAT(Listing(*board, DayBefore(now), "dt_uploads"), ElementsAre("HUGE.ISO", "A.ZIP", "B.ZIP"));
  EXPECT_THAT(report::EnigmaAreas(dir_.path()), ElementsAre("dt_uploads"));
}

TEST_F(EnigmaBoardTest, WriterInWalModeHoldsNoReaderUp) {
  auto board = report::OpenEnigmaBoard(RealRun());
  const report::Moment now = At(2027, 1, 3, 12, 55, 0);
  ExpectDay(board->Totals(now).Today, 8, 1, 15);
  Writer files(dir_ / "db/file.sqlite3");
  Writer system(dir_ / "db/system.sqlite3");
  // Takes the write lock at once and not at the first INSERT, so the reads below run beside a
  // writer that really holds it.
  files.Exec("BEGIN IMMEDIATE");
  files.Exec(
      "INSERT INTO file (area_tag, file_sha256, file_name, storage_tag, upload_timestamp) "
      "VALUES ('dt_uploads', 'x', 'NEW.ZIP', 'dt_uploads', '2027-01-03T12:54:00.000-07:00')");
  // last_insert_rowid() is the row this same connection has just inserted, which ties the size to
  // NEW.ZIP. A file without a byte_size would end the run, so both rows have to be in one
  // transaction.
  files.Exec("INSERT INTO file_meta VALUES (last_insert_rowid(), 'byte_size', '1048576')");
  system.Exec("BEGIN IMMEDIATE");
  system.Exec(
      "INSERT INTO system_event_log (timestamp, log_name, log_value) "
      "VALUES ('2027-01-03T12:54:00.000-07:00', 'user_login_history', '{}')");
  // What is not committed is not read, and nothing was waited for.
  const std::int64_t before = clock_.MonotonicMicros();
  ExpectDay(board->Totals(now).Today, 8, 1, 15);
  EXPECT_EQ(Listing(*board, DayBefore(now), "dt_uploads").size(), 6u);
  // The test's clock is moved by hand, so an unchanged reading shows that no wait was run on it.
  EXPECT_EQ(clock_.MonotonicMicros(), before);
  files.Exec("COMMIT");
  system.Exec("COMMIT");
  // The same board object sees the new rows, so it may not hold an old snapshot between calls.
  // 2,072,318 + 1,048,576 = 3,120,894 bytes, which is 2 whole MB.
  ExpectDay(board->Totals(now).Today, 9, 2, 16);
  EXPECT_EQ(Listing(*board, DayBefore(now), "dt_uploads").back(), "NEW.ZIP");
}

TEST_F(EnigmaBoardTest, LockedDatabaseEndsTheRunNamingItWithinTheWait) {
  struct Lock {
    const char* what;
    std::vector<std::string> sql;
  };
  // In WAL mode BEGIN EXCLUSIVE alone still lets readers in, so the first case also sets the
  // exclusive locking mode, and does so before the database is first used. With a rollback journal
  // the exclusive transaction is enough to shut readers out.
  const Lock locks[] = {
      {"a writer in WAL mode's exclusive locking", {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE"}},
      {"a rollback-journal writer", {"PRAGMA journal_mode=DELETE", "BEGIN EXCLUSIVE"}},
  };
  for (const Lock& l : locks) {
    SCOPED_TRACE(l.what);
    TempDir dir;
    std::filesystem::create_directories(dir / "db");
    std::filesystem::copy_file(kRealRun + "/system.sqlite3", dir / "db/system.sqlite3");
    std::filesystem::copy_file(kRealRun + "/file.sqlite3", dir / "db/file.sqlite3");
    // Has to outlive the call to Totals below: closing the connection would release the lock.
    Writer w(dir / "db/file.sqlite3");
    for (const std::string& sql : l.sql) w.Exec(sql);
    auto board = report::OpenEnigmaBoard(dir.path());
    const std::int64_t start = clock_.MonotonicMicros();
    EXPECT_EQ(Ends([&] { board->Totals(At(2027, 1, 3, 12, 55, 0)); }), 5);
    const std::int64_t waited = clock_.MonotonicMicros() - start;
    // Measured on the manual clock, so the test itself does not take two seconds. The wait must
    // last the full 2 seconds the message speaks of and may overrun by 0.1 at most.
    EXPECT_GE(waited, 2'000'000);
    EXPECT_LE(waited, 2'100'000);
    EXPECT_THAT(message_, HasSubstr(dir.path() + "/db/file.sqlite3: locked by another program for more than 2 seconds"));
    // Ends has just ended a run, so the process state is reset before the next case, and the sink
    // is installed again after it.
    platform::dos::ProcessReset();
    platform::dos::SetMessageSink([this](std::string_view line) { message_ += std::string(line) + "\n"; });
  }
}

TEST_F(EnigmaBoardTest, StopSignalEndsTheWaitForALock) {
  char prog[] = "daytally";
  char* argv[] = {prog, nullptr};
  // Has to come before the raise below: by default SIGTERM would kill the test program itself.
  platform::dos::ProcessInit(1, argv);
  platform::dos::SetMessageSink([](std::string_view) {});
  auto board = report::OpenEnigmaBoard(RealRun());
  Writer w(dir_ / "db/system.sqlite3");
  w.Exec("PRAGMA locking_mode=EXCLUSIVE");
  w.Exec("BEGIN EXCLUSIVE");
  // The signal is already pending when the read meets the lock, so the wait has to notice a stop
  // that came before it began.
  std::raise(SIGTERM);
  EXPECT_EQ(Ends([&] { board->Totals(At(2027, 1, 3, 12, 55, 0)); }), 128 + SIGTERM);
  // Far below the 2 seconds a lock is otherwise waited for. The reading is absolute and not a
  // difference, so it relies on the manual clock starting near zero.
  EXPECT_LT(clock_.MonotonicMicros(), 100'000);
}

TEST_F(EnigmaBoardTest, WhatIsAtTheNameInsteadOfADatabase) {
  struct Case {
    const char* what;
    std::function<void(const std::string& db)> make;  // given the db folder, with system.sqlite3 in place
    int code;
    const char* reason;
  };
  // A sound database, so the symbolic link case can fail only because of the link and not because
  // of what it points to.
  const std::string elsewhere = dir_ / "elsewhere.sqlite3";
  std::filesystem::copy_file(kRealRun + "/file.sqlite3", elsewhere);
  const Case cases[] = {
      {"no file", [](const std::string&) {}, 2, "No such file or directory"},
      {"a file of text", [](const std::string& db) { testsupport::WriteFileBytes(db + "/file.sqlite3", "FILES.BBS\r\n"); },
       100, "not an SQLite database"},
      {"an empty database",
       [](const std::string& db) { Writer(db + "/file.sqlite3").Exec("CREATE TABLE other (x)"); }, 100,
       "not the database the board keeps there (SQLite: no such table: file)"},
      {"a symbolic link",
       [&](const std::string& db) { ASSERT_EQ(symlink(elsewhere.c_str(), (db + "/file.sqlite3").c_str()), 0); }, 5,
       "a symbolic link, which the door does not follow"},
      {"a FIFO", [](const std::string& db) { ASSERT_EQ(mkfifo((db + "/file.sqlite3").c_str(), 0600), 0); }, 5,
       "not a regular file (a FIFO)"},
      {"a directory", [](const std::string& db) { std::filesystem::create_directory(db + "/file.sqlite3"); }, 5,
       "not a regular file (a directory)"},
  };
  // Opening the board stands outside Ends: a bad file must not end the run until the board is
  // read. The listing and the list of areas are then both tried, as each must give the same exit
  // code.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir install;
    std::filesystem::create_directories(install / "db");
    std::filesystem::copy_file(kRealRun + "/system.sqlite3", install / "db/system.sqlite3");
    c.make(install / "db");
    auto board = report::OpenEnigmaBoard(install.path());
    EXPECT_EQ(Ends([&] { board->UploadsSince(At(2027, 1, 2, 12, 0, 0), "dt_uploads", [](std::string_view) {}); }),
              c.code);
    EXPECT_THAT(message_, HasSubstr(install.path() + "/db/file.sqlite3: " + c.reason));
    EXPECT_EQ(Ends([&] { report::EnigmaAreas(install.path()); }), c.code);
    platform::dos::ProcessReset();
    platform::dos::SetMessageSink([this](std::string_view line) { message_ += std::string(line) + "\n"; });
  }
  // A link on the way to the install folder is the sysop's and is followed.
  const std::string installLink = dir_ / "enigma";
  // RealRun fills dir_ only here, after the loop, whose cases each use a folder of their own.
  ASSERT_EQ(symlink(RealRun().c_str(), installLink.c_str()), 0);
  EXPECT_THAT(report::EnigmaAreas(installLink), ElementsAre("dt_uploads", "dt_utils"));
}

TEST_F(EnigmaBoardTest, RowsTheBoardWouldNotWriteEndTheRun) {
  struct Case {
    const char* what;
    const char* sql;
    const char* reason;
  };
  // Each statement spoils one row of a good copy. A missing size ends the run like an unreadable
  // one and is not taken as 0 bytes.
  const Case cases[] = {
      {"an upload time that is no time", "UPDATE file SET upload_timestamp='soon' WHERE file_id=7",
       "file 7 has the upload time \"soon\", which is no date and time"},
      {"a size that is no number", "UPDATE file_meta SET meta_value='12k' WHERE file_id=6",
       "file 6 has the byte_size \"12k\", which is no number of bytes"},
      {"a negative size", "UPDATE file_meta SET meta_value='-5' WHERE file_id=6",
       "file 6 has the byte_size \"-5\", which is no number of bytes"},
      {"no size", "DELETE FROM file_meta WHERE file_id=6", "file 6 has no byte_size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir install;
    std::filesystem::create_directories(install / "db");
    for (const char* name : {"file.sqlite3", "system.sqlite3"})
      std::filesystem::copy_file(kRealRun + "/" + name, install / "db/" + name);
    // The temporary Writer closes at the end of this statement, so the change is committed and no
    // lock is left when the board reads.
    Writer(install / "db/file.sqlite3").Exec(c.sql);
    auto board = report::OpenEnigmaBoard(install.path());
    EXPECT_EQ(Ends([&] { board->Totals(At(2027, 1, 3, 12, 55, 0)); }), 100);
    EXPECT_THAT(message_, HasSubstr("/db/file.sqlite3: " + std::string(c.reason)));
    platform::dos::ProcessReset();
    platform::dos::SetMessageSink([this](std::string_view line) { message_ += std::string(line) + "\n"; });
  }
}

TEST_F(EnigmaBoardTest, ReadingLeavesTheDatabasesAsTheyWere) {
  const std::string install = RealRun();
  // Taken before anything has opened the copies. The board below is destroyed at the end of its
  // block, so the second snapshot is taken with its connections closed.
  const auto before = testsupport::Snapshot(install + "/db");
  {
    auto board = report::OpenEnigmaBoard(install);
    board->Totals(At(2027, 1, 3, 12, 55, 0));
    board->UploadsSince(At(2027, 1, 2, 12, 0, 0), "dt_uploads", [](std::string_view) {});
  }
  auto after = testsupport::Snapshot(install + "/db");
  // SQLite's -wal and -shm files, which the board itself opens, may be made beside them.
  for (const char* companion : {"file.sqlite3-wal", "file.sqlite3-shm", "system.sqlite3-wal", "system.sqlite3-shm"})
    after.erase(companion);
  EXPECT_EQ(after, before);
}

}  // namespace

namespace {

TEST(EnigmaBoardToolTest, WritesABoardTheReaderCountsAndKeepsIt) {
  TempDir dir;
  testsupport::RunOptions o;
  o.binary = DAYTALLY_BOARD_BINARY;
  o.env["TZ"] = "America/Denver";
  o.fakeTime = "2027-01-03 12:55:00";
  // Three files of 700,000 bytes make 2,100,000, just over the 2,097,152 of 2 MB. The upload_log
  // line gives the same three files and bytes, and the expected 3 files show that they are not
  // counted twice.
  o.args = {"--enigma", dir.path(), "files = 3 dt_uploads 700000 now-2h 60", "logins = 4 now-1h",
            "upload_log = now-2h 3 2100000"};
  testsupport::RunResult run = testsupport::Run(o);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(testsupport::Run(o).exitCode, 1);  // a board already there is left alone

  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer from getenv. After this, `saved` serves only
  // to tell whether TZ was set.
  const std::string savedZone = saved ? saved : "";
  setenv("TZ", "America/Denver", 1);
  tzset();
  auto board = report::OpenEnigmaBoard(dir.path());
  // The instant is left at 0 and only the local form is filled in, so this also checks that the
  // day comes from the local date.
  const report::BoardTotals t = board->Totals({0, {2027, 1, 3, 12, 55, 0, 0}});
  if (saved) {
    setenv("TZ", savedZone.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  EXPECT_EQ(t.Today.Files, 3);
  EXPECT_EQ(t.Today.MB, 2);
  EXPECT_EQ(t.Today.Calls, 4);
}

}  // namespace
