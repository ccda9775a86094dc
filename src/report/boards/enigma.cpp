#include "report/boards/enigma.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/dos/files.h"
#include "platform/dos/process.h"
#include "platform/pc/clock.h"

namespace report {
namespace {

// The two databases below the install directory (ENiGMA½'s core/database.js).
constexpr std::string_view kFileBase = "db/file.sqlite3";
constexpr std::string_view kSystemLog = "db/system.sqlite3";

// A database another program keeps locked (a writer in exclusive mode, a
// rollback-journal writer committing) is asked again for this long, in steps
// that each look for a stop signal; then the run ends naming it. In WAL mode,
// the board's own mode, a writer never holds a reader up.
constexpr std::int64_t kLockedWaitMicros = 2'000'000;
constexpr std::int64_t kLockedStepMicros = 10'000;
// SQLite's virtual-machine steps between two looks for a stop signal during
// a query: a scan of a large file base still ends soon after one comes.
constexpr int kStopLookSteps = 10'000;

constexpr std::uint64_t kBytesPerMB = 1'048'576;

// The figures of a day as the screen shows them come from the board's
// records, not its counters: the file table for files and bytes (every file
// the board holds, however it came, without its own internal areas) and the
// login history for calls. ENiGMA½'s running totals count abandoned and
// rejected transfers, and its upload log rows count only interactive uploads
// and outlive the files removed since. The internal areas hold message
// attachments and files put together for a download.
//
// A day's rows are found by their local date, which costs a conversion a row;
// only rows within a day of the two days (no zone is further from UTC) are
// converted. A row whose time is no time has no local date and is met too.
constexpr char kDayFilesQuery[] = R"(
SELECT file_id, DATE(upload_timestamp, 'localtime'), upload_timestamp,
       (SELECT meta_value FROM file_meta m
         WHERE m.file_id = f.file_id AND m.meta_name = 'byte_size' ORDER BY m.rowid LIMIT 1)
  FROM (SELECT file_id, upload_timestamp, julianday(upload_timestamp) AS jd
          FROM file
         WHERE area_tag NOT IN ('system_message_attachment', 'system_temporary_download')) AS f
 WHERE jd IS NULL
    OR (jd >= julianday(?2) - 1 AND jd < julianday(?1) + 2 AND DATE(upload_timestamp, 'localtime') IN (?1, ?2)))";

// One row a login, its value the user and session (system_event_log).
constexpr char kDayCallsQuery[] = R"(
SELECT day, COUNT(*), MIN(timestamp)
  FROM (SELECT timestamp, DATE(timestamp, 'localtime') AS day, julianday(timestamp) AS jd
          FROM system_event_log WHERE log_name = 'user_login_history')
 WHERE jd IS NULL OR (jd >= julianday(?2) - 1 AND jd < julianday(?1) + 2 AND day IN (?1, ?2))
 GROUP BY day)";

// Upload times are local times with their offset; DATETIME() makes them UTC
// to the second. Files added together share a time, so the id keeps the
// order they were added in; a row whose time is no time comes first.
constexpr char kUploadsQuery[] = R"(
SELECT file_id, file_name, upload_timestamp, DATETIME(upload_timestamp) IS NULL
  FROM file
 WHERE area_tag = ?1
   AND (DATETIME(upload_timestamp) IS NULL OR DATETIME(upload_timestamp) >= DATETIME(?2, 'unixepoch'))
 ORDER BY julianday(upload_timestamp), file_id)";

constexpr char kAreasQuery[] = R"(
SELECT DISTINCT area_tag FROM file
 WHERE area_tag NOT IN ('system_message_attachment', 'system_temporary_download')
 ORDER BY area_tag)";

// What SQLite's failure means to the sysop, and the DOS error it ends the run with.
struct SqliteFailure {
  int code;
  int ioError;
  std::string_view reason;
};
constexpr SqliteFailure kFailures[] = {
    {SQLITE_NOTADB, platform::dos::kDiskReadError, "not an SQLite database, which the board keeps there"},
    {SQLITE_CORRUPT, platform::dos::kDiskReadError, "damaged: SQLite finds the database malformed"},
    {SQLITE_ERROR, platform::dos::kDiskReadError, "not the database the board keeps there"},
    {SQLITE_SCHEMA, platform::dos::kDiskReadError, "not the database the board keeps there"},
    {SQLITE_CANTOPEN, platform::dos::kAccessDenied,
     "cannot be opened to read (in WAL mode SQLite needs the -wal and -shm files beside it, or the right to make "
     "them)"},
    {SQLITE_IOERR, platform::dos::kDiskReadError, "cannot be read"},
    {SQLITE_NOMEM, platform::dos::kHeapOverflow, "too large to read in the memory there is"},
    {SQLITE_BUSY, platform::dos::kAccessDenied,
     "locked by another program for more than 2 seconds, so no figures were read from it"},
    {SQLITE_LOCKED, platform::dos::kAccessDenied,
     "locked by another program for more than 2 seconds, so no figures were read from it"},
};

const SqliteFailure& FailureOf(int code) {
  for (const SqliteFailure& f : kFailures)
    if (f.code == (code & 0xFF)) return f;
  static constexpr SqliteFailure kOther{0, platform::dos::kDiskReadError, "cannot be read by SQLite"};
  return kOther;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty()) path = ".";
  if (path.back() != '/' && path.back() != '\\') path += '/';
  path += name;
  return path;
}

std::string DayText(std::int64_t daysSince1970) {
  using namespace std::chrono;
  const year_month_day d{sys_days{days{daysSince1970}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                static_cast<unsigned>(d.day()));
  return text;
}

std::int64_t DaysOf(const platform::pc::LocalTime& t) {
  using namespace std::chrono;
  return sys_days{year{t.year} / month{static_cast<unsigned>(t.month)} / day{static_cast<unsigned>(t.day)}}
      .time_since_epoch()
      .count();
}

std::string ColumnText(sqlite3_stmt* s, int column) {
  const unsigned char* text = sqlite3_column_text(s, column);
  if (!text) return {};
  return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_column_bytes(s, column))};
}

// byte_size as ENiGMA½ writes it: the decimal digits of the size.
std::optional<std::uint64_t> ByteCount(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// Bytes added up as whole megabytes and what is left of one, so that the
// megabytes are exact modulo 65536 however many bytes there are.
struct ByteTally {
  std::uint64_t megabytes = 0;
  std::uint64_t rest = 0;
  void Add(std::uint64_t bytes) {
    megabytes += bytes / kBytesPerMB;
    rest += bytes % kBytesPerMB;
    megabytes += rest / kBytesPerMB;
    rest %= kBytesPerMB;
  }
};

// One of the board's databases, opened to read only, never written, and
// asked only through Query, which waits out another program's lock and takes
// a stop signal.
class Database {
 public:
  Database(std::string_view installDir, std::string_view name) : dosPath_(JoinPath(installDir, name)) { Open(); }
  ~Database() { sqlite3_close_v2(db_); }
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  using Step = std::function<void(sqlite3_stmt*)>;
  // Runs `sql` with `bind`'s values, handing each row to `row`. A query
  // another program's lock or a stop signal cut short is run again from its
  // start, after `restart`, so `row` sees every row of one whole run.
  void Query(std::string_view sql, const Step& bind, const Step& row, const std::function<void()>& restart);

  [[noreturn]] void Fail(int ioError, std::string_view reason) const {
    platform::dos::FileError(ioError, dosPath_, reason);
  }

 private:
  void Open();
  int RunOnce(std::string_view sql, const Step& bind, const Step& row);
  [[noreturn]] void FailSqlite(int code) const;
  static int LookForStop(void* self);

  std::string dosPath_;
  sqlite3* db_ = nullptr;
  std::string sqliteMessage_;  // SQLite's own words for the last failure
  bool stopLooks_ = true;      // false once a stop signal was seen but not taken
};

void Database::Open() {
  // The directories on the way are the sysop's, and a link among them is
  // followed now, once; at the database's own name only a regular file is
  // taken, looked at without following a link there and without an open
  // that could wait (a FIFO), before SQLite opens it.
  const std::string host = platform::dos::HostPath(dosPath_);
  std::filesystem::path file(host);
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::canonical(file.parent_path().empty() ? "." : file.parent_path(), ec);
  const std::string real = ec ? host : (dir / file.filename()).string();
  const platform::dos::RegularLook look = platform::dos::LookForRegularFile(real);
  if (look.link) Fail(look.code, "a symbolic link, which the door does not follow to a board's database");
  if (look.code != platform::dos::kIoOk) Fail(look.code, look.reason);

  const int flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX;
  if (int rc = sqlite3_open_v2(real.c_str(), &db_, flags, nullptr); rc != SQLITE_OK) {
    sqliteMessage_ = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    FailSqlite(rc);
  }
  // The last reader to close a WAL database would otherwise try to fold the
  // log into it; a schema from outside runs none of its functions' side effects.
  sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_progress_handler(db_, kStopLookSteps, &Database::LookForStop, this);
}

int Database::LookForStop(void* self) {
  return static_cast<Database*>(self)->stopLooks_ && platform::dos::PendingStopSignal() != 0 ? 1 : 0;
}

void Database::FailSqlite(int code) const {
  const SqliteFailure& f = FailureOf(code);
  std::string reason(f.reason);
  if (!sqliteMessage_.empty()) reason += " (SQLite: " + sqliteMessage_ + ")";
  Fail(f.ioError, reason);
}

int Database::RunOnce(std::string_view sql, const Step& bind, const Step& row) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, &sqlite3_finalize);
  if (rc == SQLITE_OK) {
    bind(raw);
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) row(raw);
  }
  if (rc != SQLITE_DONE) sqliteMessage_ = sqlite3_errmsg(db_);
  return rc;
}

void Database::Query(std::string_view sql, const Step& bind, const Step& row, const std::function<void()>& restart) {
  platform::pc::Clock& clock = platform::pc::CurrentClock();
  const std::int64_t giveUp = clock.MonotonicMicros() + kLockedWaitMicros;
  stopLooks_ = true;
  for (;;) {
    restart();
    const int rc = RunOnce(sql, bind, row) & 0xFF;
    if (rc == SQLITE_DONE) return;
    if (rc == SQLITE_INTERRUPT) {
      // Taken here, outside SQLite: the stop ends the run, or the door goes on
      // and the query runs again. A signal that cannot be taken yet stops
      // cutting this query short.
      const int before = platform::dos::PendingStopSignal();
      platform::dos::CheckStopSignal();
      if (before != 0 && platform::dos::PendingStopSignal() == before) stopLooks_ = false;
      continue;
    }
    if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || clock.MonotonicMicros() >= giveUp) FailSqlite(rc);
    clock.Sleep(kLockedStepMicros);
    platform::dos::CheckStopSignal();
  }
}

void BindDays(sqlite3_stmt* s, const std::string& today, const std::string& yesterday) {
  sqlite3_bind_text(s, 1, today.data(), static_cast<int>(today.size()), SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 2, yesterday.data(), static_cast<int>(yesterday.size()), SQLITE_TRANSIENT);
}

std::uint16_t Wrapped(std::uint64_t n) { return static_cast<std::uint16_t>(n & 0xFFFF); }

class EnigmaBoard final : public Board {
 public:
  explicit EnigmaBoard(std::string_view installDir) : installDir_(installDir) {}

  BoardTotals Totals(const Moment& now) override {
    const std::int64_t days = DaysOf(now.Local);
    const std::string today = DayText(days);
    const std::string yesterday = DayText(days - 1);
    BoardTotals totals;
    AddFiles(today, yesterday, totals);
    AddCalls(today, yesterday, totals);
    return totals;
  }

  std::size_t UploadsSince(const Moment& since, std::string_view area, const UploadSink& each) override {
    Database& db = Files();
    std::vector<std::string> names;
    db.Query(
        kUploadsQuery,
        [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 1, area.data(), static_cast<int>(area.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(s, 2, since.UnixSeconds);
        },
        [&](sqlite3_stmt* s) {
          const std::int64_t id = sqlite3_column_int64(s, 0);
          if (sqlite3_column_int(s, 3) != 0)
            db.Fail(platform::dos::kDiskReadError, "file " + std::to_string(id) + " has the upload time \"" +
                                                  ColumnText(s, 2) + "\", which is no date and time");
          if (sqlite3_column_type(s, 1) == SQLITE_NULL)
            db.Fail(platform::dos::kDiskReadError, "file " + std::to_string(id) + " has no name");
          names.push_back(ColumnText(s, 1));
        },
        [&] { names.clear(); });
    // Handed over once the database is let go: the report may take its time.
    for (const std::string& name : names) each(name);
    return names.size();
  }

 private:
  Database& Files() {
    if (!files_) files_ = std::make_unique<Database>(installDir_, kFileBase);
    return *files_;
  }
  Database& System() {
    if (!system_) system_ = std::make_unique<Database>(installDir_, kSystemLog);
    return *system_;
  }

  void AddFiles(const std::string& today, const std::string& yesterday, BoardTotals& totals) {
    Database& db = Files();
    std::uint64_t files[2] = {0, 0};
    ByteTally bytes[2];
    db.Query(
        kDayFilesQuery, [&](sqlite3_stmt* s) { BindDays(s, today, yesterday); },
        [&](sqlite3_stmt* s) {
          const std::string id = std::to_string(sqlite3_column_int64(s, 0));
          if (sqlite3_column_type(s, 1) == SQLITE_NULL)
            db.Fail(platform::dos::kDiskReadError,
                    "file " + id + " has the upload time \"" + ColumnText(s, 2) + "\", which is no date and time");
          const std::optional<std::uint64_t> size = ByteCount(ColumnText(s, 3));
          if (!size)
            db.Fail(platform::dos::kDiskReadError,
                    sqlite3_column_type(s, 3) == SQLITE_NULL
                        ? "file " + id + " has no byte_size"
                        : "file " + id + " has the byte_size \"" + ColumnText(s, 3) + "\", which is no number of bytes");
          const int which = ColumnText(s, 1) == today ? 0 : 1;
          ++files[which];
          bytes[which].Add(*size);
        },
        [&] {
          files[0] = files[1] = 0;
          bytes[0] = bytes[1] = ByteTally{};
        });
    totals.Today.Files = Wrapped(files[0]);
    totals.Today.MB = Wrapped(bytes[0].megabytes);
    totals.Yesterday.Files = Wrapped(files[1]);
    totals.Yesterday.MB = Wrapped(bytes[1].megabytes);
  }

  void AddCalls(const std::string& today, const std::string& yesterday, BoardTotals& totals) {
    Database& db = System();
    std::uint64_t calls[2] = {0, 0};
    db.Query(
        kDayCallsQuery, [&](sqlite3_stmt* s) { BindDays(s, today, yesterday); },
        [&](sqlite3_stmt* s) {
          if (sqlite3_column_type(s, 0) == SQLITE_NULL)
            db.Fail(platform::dos::kDiskReadError, "a login in system_event_log has the time \"" + ColumnText(s, 2) +
                                                  "\", which is no date and time");
          calls[ColumnText(s, 0) == today ? 0 : 1] = static_cast<std::uint64_t>(sqlite3_column_int64(s, 1));
        },
        [&] { calls[0] = calls[1] = 0; });
    totals.Today.Calls = Wrapped(calls[0]);
    totals.Yesterday.Calls = Wrapped(calls[1]);
  }

  std::string installDir_;
  std::unique_ptr<Database> files_;
  std::unique_ptr<Database> system_;
};

}  // namespace

std::unique_ptr<Board> OpenEnigmaBoard(std::string_view installDir) { return std::make_unique<EnigmaBoard>(installDir); }

std::vector<std::string> EnigmaAreas(std::string_view installDir) {
  Database db(installDir, kFileBase);
  std::vector<std::string> areas;
  db.Query(
      kAreasQuery, [](sqlite3_stmt*) {}, [&](sqlite3_stmt* s) { areas.push_back(ColumnText(s, 0)); },
      [&] { areas.clear(); });
  return areas;
}

}  // namespace report
