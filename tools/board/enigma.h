#pragma once
// Writes an ENiGMA½ board's two databases, db/file.sqlite3 and
// db/system.sqlite3, with the board's own schema: files in areas at given
// times, logins and upload-log rows, as many as a benchmark needs.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace board {

struct EnigmaFile {
  std::string area;
  std::string name;
  std::uint64_t bytes = 0;
  std::string uploaded;  // upload_timestamp as stored
};

// One interactive upload as the board logs it: a ul_files row and a ul_file_bytes row.
struct EnigmaUploadLog {
  std::string at;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
};

struct EnigmaBoard {
  std::string dir;  // the install directory; the databases go into its db/
  std::vector<EnigmaFile> files;
  std::vector<std::string> logins;  // the times of user_login_history rows
  std::vector<EnigmaUploadLog> uploadLog;
  bool wal = true;  // the board's journal mode; false: a rollback journal
};

// The time ENiGMA½ stores for `unixSeconds` (and `millis`): the local time
// in the process's zone with milliseconds and its offset,
// 2027-01-03T12:44:49.678-07:00.
std::string EnigmaTime(std::int64_t unixSeconds, int millis = 0);

// Applies one "key = value" line; returns an error text, empty when accepted.
// `nowUnix` is what "now" in a time means.
std::string ApplyEnigmaLine(EnigmaBoard& b, std::string_view line, std::int64_t nowUnix);

// Writes the databases; returns an error text, empty on success. Databases
// already there are replaced only when `force` is set.
std::string WriteEnigmaBoard(const EnigmaBoard& b, bool force = false);

std::string EnigmaHelp();

// daytally-board --enigma: the tool's command line for this kind of board.
int EnigmaMain(const std::vector<std::string>& args);

}  // namespace board
