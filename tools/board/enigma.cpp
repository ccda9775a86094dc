/*
 * Builds a sample ENiGMA½ board: it turns "key = value" lines into an EnigmaBoard and writes that
 * out as two SQLite databases under the board's db directory. EnigmaMain walks the arguments and
 * hands each description line to ApplyEnigmaLine, which splits it for ApplyKey to append files,
 * logins and uploads to the board. Nothing touches the disk until all arguments have been
 * accepted; then WriteEnigmaBoard clears the way and fills first the file base, then the system
 * log. Each database goes through a Writer, which keeps its first error and skips the rest, so a
 * failed transaction is never committed.
 */
#include "board/enigma.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "board/words.h"

namespace board {
namespace {

// The file base as ENiGMA½ creates it (core/database.js), statement by statement.
constexpr const char* kFileSchema[] = {
    R"(CREATE TABLE file (
                file_id                 INTEGER PRIMARY KEY,
                area_tag                VARCHAR NOT NULL,
                file_sha256             VARCHAR NOT NULL,
                file_name,              /* FTS @ file_fts */
                storage_tag             VARCHAR NOT NULL,
                storage_tag_rel_path    VARCHAR DEFAULT NULL,
                desc,                   /* FTS @ file_fts */
                desc_long,              /* FTS @ file_fts */
                upload_timestamp        DATETIME NOT NULL
            ))",
    "CREATE INDEX file_by_area_tag_index ON file (area_tag)",
    "CREATE INDEX file_by_sha256_index ON file (file_sha256)",
    "CREATE INDEX file_by_storage_tag_index ON file (storage_tag)",
    R"(CREATE VIRTUAL TABLE file_fts USING fts4 (
                content="file",
                file_name,
                desc,
                desc_long
            ))",
    R"(CREATE TRIGGER file_before_update BEFORE UPDATE ON file BEGIN
                DELETE FROM file_fts WHERE docid=old.rowid;
            END)",
    R"(CREATE TRIGGER file_before_delete BEFORE DELETE ON file BEGIN
                DELETE FROM file_fts WHERE docid=old.rowid;
            END)",
    R"(CREATE TRIGGER file_after_update AFTER UPDATE ON file BEGIN
                INSERT INTO file_fts(docid, file_name, desc, desc_long) VALUES(new.rowid, new.file_name, new.desc, new.desc_long);
            END)",
    R"(CREATE TRIGGER file_after_insert AFTER INSERT ON file BEGIN
                INSERT INTO file_fts(docid, file_name, desc, desc_long) VALUES(new.rowid, new.file_name, new.desc, new.desc_long);
            END)",
    R"(CREATE TABLE file_meta (
                file_id         INTEGER NOT NULL,
                meta_name       VARCHAR NOT NULL,
                meta_value      VARCHAR NOT NULL,
                UNIQUE(file_id, meta_name, meta_value),
                FOREIGN KEY(file_id) REFERENCES file(file_id) ON DELETE CASCADE
            ))",
    R"(CREATE TABLE hash_tag (
                hash_tag_id     INTEGER PRIMARY KEY,
                hash_tag        VARCHAR NOT NULL,

                UNIQUE(hash_tag)
            ))",
    R"(CREATE TABLE file_hash_tag (
                hash_tag_id     INTEGER NOT NULL,
                file_id         INTEGER NOT NULL,

                UNIQUE(hash_tag_id, file_id),
                FOREIGN KEY(file_id) REFERENCES file(file_id) ON DELETE CASCADE
            ))",
    R"(CREATE TABLE file_user_rating (
                file_id         INTEGER NOT NULL,
                user_id         INTEGER NOT NULL,
                rating          INTEGER NOT NULL,

                UNIQUE(file_id, user_id),
                FOREIGN KEY(file_id) REFERENCES file(file_id) ON DELETE CASCADE
            ))",
    R"(CREATE TABLE file_web_serve (
                hash_id             VARCHAR NOT NULL PRIMARY KEY,
                expire_timestamp    DATETIME NOT NULL
            ))",
    R"(CREATE TABLE file_web_serve_batch (
                hash_id     VARCHAR NOT NULL,
                file_id     INTEGER NOT NULL,

                UNIQUE(hash_id, file_id),
                FOREIGN KEY(file_id) REFERENCES file(file_id) ON DELETE CASCADE
            ))",
};

// The UNIQUE clauses bind the rows written below: two logins may not share a timestamp, while
// upload rows may, since each upload has a session id of its own.
constexpr const char* kSystemSchema[] = {
    R"(CREATE TABLE system_stat (
                stat_name       VARCHAR PRIMARY KEY NOT NULL,
                stat_value      VARCHAR NOT NULL
            ))",
    R"(CREATE TABLE system_event_log (
                id              INTEGER PRIMARY KEY,
                timestamp       DATETIME NOT NULL,
                log_name        VARCHAR NOT NULL,
                log_value       VARCHAR NOT NULL,

                UNIQUE(timestamp, log_name)
            ))",
    R"(CREATE TABLE user_event_log (
                id              INTEGER PRIMARY KEY,
                timestamp       DATETIME NOT NULL,
                user_id         INTEGER NOT NULL,
                session_id      VARCHAR NOT NULL,
                log_name        VARCHAR NOT NULL,
                log_value       VARCHAR NOT NULL,

                UNIQUE(timestamp, user_id, session_id, log_name)
            ))",
};

// The order matters: WriteEnigmaBoard takes entry 0 for the file base and entry 1 for the system
// log.
constexpr std::string_view kDatabases[] = {"file.sqlite3", "system.sqlite3"};
// A -wal or -journal file left by an earlier database could be taken by SQLite as belonging to the
// new one of the same name, so these are looked for along with it.
constexpr std::string_view kSqliteCompanions[] = {"", "-wal", "-shm", "-journal"};

// What follows the first `n` words of `s`, trimmed.
std::string AfterWords(std::string_view s, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t k = 0; k < n; ++k) {
    at = s.find_first_not_of(" \t", at);
    // When the words run out, at moves to the end of s, and the result is empty.
    at = at == std::string_view::npos ? s.size() : s.find_first_of(" \t", at);
    // A last word with no blank after it ends at the end of s. Without this, substr would be given
    // npos and throw.
    if (at == std::string_view::npos) at = s.size();
  }
  return Trim(s.substr(at));
}

// now, now-90m, now+2d, @UNIXSECONDS: a moment, stored as the board stores
// it. A word with a "T" is stored as written, a time of any form or none.
struct When {
  // When literal is set, text is the stored time and unix is not used; otherwise unix holds the
  // moment in seconds and text is not used.
  bool literal = false;
  std::string text;
  std::int64_t unix = 0;
};

// Returns false when the word has none of the accepted forms. By then out may be partly filled, so
// callers drop it on failure.
bool ParseWhen(std::string_view word, std::int64_t now, When& out) {
  // The test for a capital T comes first, so a word holding one is never parsed as a moment,
  // whatever it starts with.
  if (word.find('T') != std::string_view::npos) {
    out = {true, std::string(word), 0};
    return true;
  }
  if (word.starts_with('@')) return out.literal = false, Number(word.substr(1), out.unix);
  if (!word.starts_with("now")) return false;
  out = {false, {}, now};
  word.remove_prefix(3);
  if (word.empty()) return true;
  const char sign = word.front();
  // The shortest offset is three characters: a sign, one digit and a unit, as in +2d.
  if ((sign != '+' && sign != '-') || word.size() < 3) return false;
  constexpr std::pair<char, std::int64_t> kUnits[] = {{'s', 1}, {'m', 60}, {'h', 3600}, {'d', 86400}};
  std::int64_t unit = 0;
  for (auto [c, secs] : kUnits)
    if (word.back() == c) unit = secs;
  std::int64_t n = 0;
  // The number lies between the sign and the unit. For now-90m the rest of the word is "-90m", the
  // digits are "90" and the unit is 60, so the moment is now - 5400.
  if (unit == 0 || !Number(word.substr(1, word.size() - 2), n)) return false;
  out.unix += (sign == '-' ? -n : n) * unit;
  return true;
}

// The `k`-th of a run of rows `step` seconds apart.
std::string TimeOf(const When& w, std::int64_t k, std::int64_t step) {
  // A literal time ignores k and step, so each row of the run gets the same text. Otherwise row 2
  // with a step of 60 lies 120 seconds after the first.
  return w.literal ? w.text : EnigmaTime(w.unix + k * step);
}

// Adds what one key describes to the board and returns an error text, empty when accepted. Each
// branch checks its words before it changes b, so a refused line leaves the board as it was.
std::string ApplyKey(EnigmaBoard& b, const std::string& key, const std::string& value, std::int64_t now) {
  const std::vector<std::string> w = Words(value);
  When when;
  if (key == "file") {
    EnigmaFile f;
    if (w.size() < 4 || !Number(w[1], f.bytes) || !ParseWhen(w[2], now, when))
      return "file takes AREA BYTES WHEN NAME";
    f.area = w[0];
    f.uploaded = TimeOf(when, 0, 0);
    // The name is taken from the raw value and not from w, so it may hold blanks: "GAMES 1000 now
    // MY FILE.ZIP" gives MY FILE.ZIP. That is also why only a minimum number of words is checked.
    f.name = AfterWords(value, 3);
    b.files.push_back(std::move(f));
    return {};
  }
  if (key == "files") {
    std::size_t count = 0;
    EnigmaFile f;
    std::int64_t step = 1;
    if (w.size() < 4 || w.size() > 5 || !Number(w[0], count) || !Number(w[2], f.bytes) ||
        !ParseWhen(w[3], now, when) || (w.size() == 5 && !Number(w[4], step)))
      return "files takes N AREA BYTES WHEN [STEP]";
    f.area = w[1];
    b.files.reserve(b.files.size() + count);
    for (std::size_t k = 0; k < count; ++k) {
      char name[32];
      // Numbering goes on from the files already in the board, including those added by the file
      // key. After three files the next is F0000004.ZIP, so a second run does not repeat the names
      // of the first.
      std::snprintf(name, sizeof name, "F%07zu.ZIP", b.files.size() + 1);
      f.name = name;
      f.uploaded = TimeOf(when, static_cast<std::int64_t>(k), step);
      // Copied, not moved, because f carries the area and size on to the next round.
      b.files.push_back(f);
    }
    return {};
  }
  if (key == "logins") {
    std::size_t count = 0;
    std::int64_t step = 1;
    if (w.size() < 2 || w.size() > 3 || !Number(w[0], count) || !ParseWhen(w[1], now, when) ||
        (w.size() == 3 && !Number(w[2], step)))
      return "logins takes N WHEN [STEP]";
    // With more than one login, a literal time or a step of 0 gives equal timestamps. The line is
    // accepted here, but the UNIQUE clause of system_event_log then stops the write with an error.
    for (std::size_t k = 0; k < count; ++k) b.logins.push_back(TimeOf(when, static_cast<std::int64_t>(k), step));
    return {};
  }
  if (key == "upload_log") {
    EnigmaUploadLog u;
    if (w.size() != 3 || !ParseWhen(w[0], now, when) || !Number(w[1], u.files) || !Number(w[2], u.bytes))
      return "upload_log takes WHEN FILES BYTES";
    u.at = TimeOf(when, 0, 0);
    b.uploadLog.push_back(u);
    return {};
  }
  if (key == "journal") {
    if (value != "wal" && value != "delete") return "journal takes wal or delete";
    b.wal = value == "wal";
    return {};
  }
  return "unknown key " + key;
}

// One database being written: statements run in one transaction.
class Writer {
 public:
  explicit Writer(const std::string& path) : path_(path) {
    // SQLite normally hands back a handle even when opening fails, so Note can ask it for the
    // message and the destructor still has to close it. NOFOLLOW makes the open fail if the path
    // goes through a symbolic link.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW,
                        nullptr) != SQLITE_OK)
      Note();
  }
  // Closing with a transaction still open rolls it back, which is what becomes of the rows when an
  // error kept COMMIT from running.
  ~Writer() { sqlite3_close_v2(db_); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void Exec(const char* sql) {
    // After a first error nothing more is run. Callers can therefore list their statements without
    // checks and look at Error once at the end.
    if (err_.empty() && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Note();
  }
  // Runs `sql` once for each set of values `bind` gives, until it gives none.
  template <typename Bind>
  void Insert(const char* sql, Bind bind) {
    if (!err_.empty()) return;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return Note();
    // bind returns false before binding anything once its rows are used up, so an empty list
    // inserts nothing and is no error.
    while (bind(s)) {
      if (sqlite3_step(s) != SQLITE_DONE) {
        Note();
        break;
      }
      // A statement must be reset before new values can be bound to it. Clearing the bindings
      // leaves NULL, not the previous row's value, in a parameter that bind does not set.
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
    sqlite3_finalize(s);
  }
  const std::string& Error() const { return err_; }

 private:
  void Note() {
    // Keeps only the first error, since later ones would merely follow from it. The handle is null
    // only when SQLite could not allocate one.
    if (err_.empty()) err_ = path_ + ": " + (db_ ? sqlite3_errmsg(db_) : "cannot be opened");
  }
  std::string path_;
  sqlite3* db_ = nullptr;
  std::string err_;
};

void Text(sqlite3_stmt* s, int column, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as the
  // result of std::to_string, that are gone before the statement is stepped.
  sqlite3_bind_text(s, column, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string WriteFileBase(const EnigmaBoard& b, const std::string& path) {
  Writer w(path);
  if (b.wal) w.Exec("PRAGMA journal_mode=WAL");
  w.Exec("BEGIN");
  for (const char* sql : kFileSchema) w.Exec(sql);
  std::size_t at = 0;
  // The hash column is the file id as 64 hex digits, which keeps it distinct for each file; the
  // area tag doubles as the storage tag. The file_after_insert trigger, already created, fills the
  // search index, so file_fts needs no insert of its own.
  w.Insert(
      "INSERT INTO file (file_id, area_tag, file_sha256, file_name, storage_tag, desc, upload_timestamp) "
      "VALUES (?1, ?2, printf('%064x', ?1), ?3, ?2, '', ?4)",
      [&](sqlite3_stmt* s) {
        if (at == b.files.size()) return false;
        const EnigmaFile& f = b.files[at++];
        // at has already moved on, so the first file gets id 1.
        sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(at));
        Text(s, 2, f.area);
        Text(s, 3, f.name);
        Text(s, 4, f.uploaded);
        return true;
      });
  // The second pass walks the same list from the start, so that its at + 1 yields the ids given
  // out in the first.
  at = 0;
  w.Insert("INSERT INTO file_meta (file_id, meta_name, meta_value) VALUES (?1, 'byte_size', ?2)",
           [&](sqlite3_stmt* s) {
             if (at == b.files.size()) return false;
             sqlite3_bind_int64(s, 1, static_cast<std::int64_t>(at + 1));
             Text(s, 2, std::to_string(b.files[at++].bytes));
             return true;
           });
  w.Exec("COMMIT");
  return w.Error();
}

std::string WriteSystemLog(const EnigmaBoard& b, const std::string& path) {
  Writer w(path);
  if (b.wal) w.Exec("PRAGMA journal_mode=WAL");
  w.Exec("BEGIN");
  for (const char* sql : kSystemSchema) w.Exec(sql);
  std::size_t at = 0;
  w.Insert("INSERT INTO system_event_log (timestamp, log_name, log_value) VALUES (?1, 'user_login_history', ?2)",
           [&](sqlite3_stmt* s) {
             if (at == b.logins.size()) return false;
             Text(s, 1, b.logins[at]);
             // User ids go round 1, 2, 3, 1 and so on; the session number is the login's index.
             // Login 3 becomes user 1 with session s3.
             Text(s, 2, "{\"userId\":" + std::to_string(at % 3 + 1) + ",\"sessionId\":\"s" + std::to_string(at) + "\"}");
             ++at;
             return true;
           });
  at = 0;
  w.Insert(
      "INSERT INTO user_event_log (timestamp, user_id, session_id, log_name, log_value) VALUES (?1, 2, ?2, ?3, ?4)",
      [&](sqlite3_stmt* s) {
        // Each upload gives two rows, so at counts rows: at / 2 picks the upload and at % 2 the
        // kind. Row 3 is the ul_file_bytes row of upload 1, with session u1, the same session as
        // its ul_files row in row 2.
        if (at == 2 * b.uploadLog.size()) return false;
        const EnigmaUploadLog& u = b.uploadLog[at / 2];
        Text(s, 1, u.at);
        Text(s, 2, "u" + std::to_string(at / 2));
        Text(s, 3, at % 2 == 0 ? "ul_files" : "ul_file_bytes");
        Text(s, 4, std::to_string(at % 2 == 0 ? u.files : u.bytes));
        ++at;
        return true;
      });
  w.Exec("COMMIT");
  return w.Error();
}

}  // namespace

// Formats a moment in the local zone with its offset from UTC, using the offset in force at that
// moment, so summer and winter times can differ.
std::string EnigmaTime(std::int64_t unixSeconds, int millis) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char text[64];
  const long offset = local.tm_gmtoff / 60;
  // The sign is printed apart from the digits. An offset of -12600 seconds is -210 minutes and
  // prints as -03:30; dividing the signed value would put a minus on the minutes too and lose it
  // on the hours for offsets under one hour.
  const long magnitude = offset < 0 ? -offset : offset;
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis,
                offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return text;
}

std::string ApplyEnigmaLine(EnigmaBoard& b, std::string_view line, std::int64_t nowUnix) {
  const std::string text = Trim(line);
  if (text.empty() || text.front() == '#') return {};
  // Only the first equals sign splits the line, so a value may contain others.
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return "no value for " + text;
  return ApplyKey(b, Trim(text.substr(0, eq)), Trim(text.substr(eq + 1)), nowUnix);
}

// Returns an error text, empty on success. If the file base fails, the system log is not begun.
std::string WriteEnigmaBoard(const EnigmaBoard& b, bool force) {
  namespace fs = std::filesystem;
  const fs::path db = fs::path(b.dir) / "db";
  std::error_code ec;
  fs::create_directories(db, ec);
  if (ec) return db.string() + ": " + ec.message();
  for (std::string_view name : kDatabases) {
    for (std::string_view companion : kSqliteCompanions) {
      const fs::path p = db / (std::string(name) + std::string(companion));
      // symlink_status looks at the link itself, so a link whose target is missing still counts as
      // present, and remove below takes away the link and not its target.
      if (!fs::exists(fs::symlink_status(p))) continue;
      // Without force the first file found ends the run, before anything has been removed. With
      // force the old files must go, because the CREATE statements fail on tables that already
      // exist.
      if (!force) return "not writing over the board already there (" + p.string() + "); give --force to replace it";
      fs::remove(p, ec);
      if (ec) return p.string() + ": " + ec.message();
    }
  }
  if (std::string err = WriteFileBase(b, (db / kDatabases[0]).string()); !err.empty()) return err;
  return WriteSystemLog(b, (db / kDatabases[1]).string());
}

std::string EnigmaHelp() {
  return "  file = AREA BYTES WHEN NAME     one file in the area tag AREA\n"
         "  files = N AREA BYTES WHEN [STEP]\n"
         "                                 N files F0000001.ZIP..., STEP seconds apart (1)\n"
         "  logins = N WHEN [STEP]         N logins, STEP seconds apart (1)\n"
         "  upload_log = WHEN FILES BYTES  an interactive upload's two log rows\n"
         "  journal = wal | delete         the databases' journal mode (wal)\n"
         "WHEN is now, now-90m, now+1d (s, m, h, d), @UNIXSECONDS, or a word with a T,\n"
         "stored as written; times are stored as the board does, in the local zone (TZ).\n";
}

// Returns 0 on success, 2 for a bad argument or description and 1 when writing fails. The first
// argument that is not an option is the directory; later ones are description lines, applied in
// the order given, together with those read through -f.
int EnigmaMain(const std::vector<std::string>& args) {
  EnigmaBoard b;
  bool force = false;
  bool haveDir = false;
  // Read once, so that all times relative to now count from the same moment.
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto fail = [](const std::string& message, int code) {
    std::fprintf(stderr, "daytally-board: %s\n", message.c_str());
    return code;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string err;
    if (a == "--enigma") {
      continue;
    } else if (a == "--force") {
      force = true;
    } else if (a == "-f") {
      if (i + 1 >= args.size()) return fail("option -f needs a FILE", 2);
      const std::string& path = args[++i];
      std::ifstream in(path);
      if (!in) return fail("cannot read " + path + ": " + std::strerror(errno), 2);
      std::stringstream text;
      text << in.rdbuf();
      int n = 0;
      // err is tested before the next line is read, so reading stops at the first bad line and n
      // still names it in the message.
      for (std::string line; err.empty() && std::getline(text, line);) {
        ++n;
        err = ApplyEnigmaLine(b, line, now);
        if (!err.empty()) err = path + ":" + std::to_string(n) + ": " + err;
      }
    } else if (a.starts_with("-")) {
      return fail("unknown option " + a + " (daytally-board --help lists the options and keys)", 2);
    } else if (!haveDir) {
      b.dir = a;
      haveDir = true;
    } else {
      err = ApplyEnigmaLine(b, a, now);
    }
    if (!err.empty()) return fail(err + " (daytally-board --help lists the options and keys)", 2);
  }
  // An empty argument takes the directory's place in the loop, so the text is checked as well as
  // the flag.
  if (!haveDir || b.dir.empty()) return fail("no directory given", 2);
  if (std::string err = WriteEnigmaBoard(b, force); !err.empty()) return fail(err, 1);
  return 0;
}

}  // namespace board
