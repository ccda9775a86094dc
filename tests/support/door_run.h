#pragma once
// Runs the real door binary (or the board tool) as a board would, in a
// temporary board directory, and collects what it leaves behind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"

namespace testsupport {

// The wall-clock time the whole-process tests start the door at.
inline constexpr const char* kNow = "2024-06-15 10:00:00";
// How long a test waits for the door or a caller to show something before it
// fails: long enough for a loaded machine, short of ctest's timeout.
inline constexpr std::chrono::seconds kWait{30};
// F1 as an xterm sends it.
inline constexpr std::string_view kF1 = "\x1bOP";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;  // added to a clean environment (PATH, TZ=UTC, DOOR_CONSOLE=none)
  std::vector<std::string> unsetEnv;       // names taken out of that environment
  std::string cwd;
  std::optional<std::string> fakeTime;  // "YYYY-MM-DD HH:MM:SS": the clock starts there and runs on
  std::string binary;                   // the door by default
  int timeoutSeconds = 30;
  std::optional<long> fileSizeLimit;    // RLIMIT_FSIZE in bytes for the program
  std::optional<std::pair<unsigned, unsigned>> user;  // uid, gid to run as (the test must be root)
};

struct RunResult {
  int exitCode = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

RunResult Run(const RunOptions& options);

// Called in a child after fork(2), after any change of its user (which
// clears the setting), with the test's process id taken before the fork: the
// child is killed when the test process ends, however it ends, so that a door
// a failed or killed test started never runs on; it ends at once if the test
// is already gone.
void DieWithTest(pid_t test);

// The line "Runtime error N at P." among what a run wrote, and the line after
// it that names the file and the reason; empty when there is none.
struct RuntimeErrorLines {
  std::string runtime;
  std::string detail;
};
RuntimeErrorLines RuntimeErrorOf(const RunResult& r);

// The door for `node` on the board in `dir`, with SYSTEM=dir and the board as
// working directory: what RunDoorOn runs, for a test to add its own limits to.
RunOptions DoorOptionsOn(const std::string& dir, const std::string& nodeArg,
                         std::optional<std::string> fakeTime = std::nullopt,
                         std::map<std::string, std::string> env = {});
// Runs the door for `node` on the board in `dir` with SYSTEM=dir and the board as working directory.
RunResult RunDoorOn(const std::string& dir, const std::string& nodeArg,
                    std::optional<std::string> fakeTime = std::nullopt,
                    std::map<std::string, std::string> env = {});

// A board with nothing in it but one local node, written into `dir`.
board::Board EmptyBoard(const std::string& dir);

// Runs `f` in this process: the exit code it ends the process with, or -1 when it returns.
int ExitCodeOf(const std::function<void()>& f);

std::string ReadFile(const std::string& path);
// The drop file at `path` as the door left it; a test fails when it is not a whole record.
doorkit::DoorInfoRecord DropFileBack(const std::string& path);
bool Exists(const std::string& path);
// The file's inode number, 0 when there is none: a file replaced by a rename
// has a new one, even with the same bytes.
ino_t InodeOf(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Runs a shell command; its exit status and what it wrote on stdout and stderr together.
std::pair<int, std::string> Shell(const std::string& command);

// What a file under a directory is: its bytes, or for a large one its size
// and modification time.
struct FileState {
  std::string bytes = {};
  long long size = 0;
  std::int64_t mtime = 0;
  bool operator==(const FileState&) const = default;
};
// Every regular file under `dir`, by its path relative to `dir`.
std::map<std::string, FileState> Snapshot(const std::string& dir);

}  // namespace testsupport
