/*
 * Runs the whole door in-process against one sample board in a temporary directory, with chosen
 * files swapped for a target's bytes. TheBoard writes that board on first use and keeps copies of
 * its input files. RunDoor restores from those copies what the previous run replaced, puts the new
 * bytes in place, sets the clock and the keys, then calls the program and checks its exit code.
 * Board, working directory and environment belong to the process, so runs must follow one another
 * and not overlap.
 */
#include "support/door_board.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "board/board.h"
#include "doorkit/ansi_feed.h"
#include "doorkit/input.h"
#include "doorkit/output.h"
#include "doorkit/records.h"
#include "doorkit/session.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/host/host_wait.h"
#include "platform/host/keyboard.h"
#include "report/program.h"
#include "report/statistics.h"
#include "support/kit_session.h"
#include "support/modules.h"

namespace fuzzsupport {
namespace {

// The exit codes of an orderly end and of the DOS run-time's file and number errors.
constexpr int kDoorExitCodes[] = {0, 2, 3, 4, 5, 100, 101, 103, 106, 203};

struct Board {
  std::string dir;
  std::map<std::string, std::string> original;  // every file as the board tool wrote it
};

// A file that is missing and one that is empty both come back as an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Board& TheBoard() {
  static Board b = [] {
    Board made;
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp writes the final name over the X's, so
    // the pattern has to be a modifiable string.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/daytally-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) Fail("cannot make the board's directory in " + pattern);
    made.dir = pattern;
    board::Board desc = board::SampleBoard(BoardTime());
    desc.dir = made.dir;
    desc.captureOn = true;
    if (std::string err = board::WriteBoard(desc); !err.empty()) Fail(err);
    for (const char* name : {"CONFIG.1", "CONFIG.2", "CONFIG.3", "KVDOOR.1", "BBS1.DAT", "BBS2.DAT", "BBS3.DAT",
                             "UPLOAD.DAT", "DAYTALLY.CFG"})
      made.original[name] = Slurp(made.dir + "/" + name);
    // The door reads DAYTALLY.CFG from its working directory and the board from SYSTEM.
    if (::chdir(made.dir.c_str()) != 0) Fail("cannot enter the board's directory");
    ::setenv("SYSTEM", made.dir.c_str(), 1);
    ::setenv("DOOR_CONSOLE", "none", 1);
    // Static because the exit handler captures nothing; being built before the handler is
    // registered, it is still alive when the handler runs.
    static const std::string removal = "rm -rf '" + made.dir + "'";
    std::atexit([] { std::system(removal.c_str()); });
    return made;
  }();
  return b;
}

// A fuzzed node configuration keeps the board's two directories: the door
// writes its listing, drop file and capture there, which must stay inside
// the board. Every other counted field is read as the bytes give it.
std::string WithBoardDirectories(std::string config) {
  const std::string& mine = TheBoard().original.at("CONFIG.1");
  const std::size_t from = doorkit::BbsConfigRecord::kDataDirectory.offset;
  const std::size_t to = doorkit::BbsConfigRecord::kLogDirectory.offset + doorkit::BbsConfigRecord::kLogDirectory.slot;
  // A configuration that ends at or before `from` stays as it is. One that ends inside the range
  // grows to `to`: were these 10 and 30, a 15-byte file would lose 5 bytes, gain 20 and end 30
  // long.
  if (config.size() > from) config.replace(from, std::min(config.size(), to) - from, mine, from, to - from);
  return config;
}

}  // namespace

// There is always at least one part: empty input gives one empty part, and a separator at the very
// end gives an empty last one.
std::vector<std::string> SplitFiles(std::span<const std::uint8_t> data) {
  const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = all.find(kFileSeparator, at);
    parts.emplace_back(all.substr(at, next == std::string_view::npos ? std::string_view::npos : next - at));
    if (next == std::string_view::npos) break;
    at = next + kFileSeparator.size();
  }
  return parts;
}

const std::string& BoardDir() { return TheBoard().dir; }

platform::pc::LocalTime BoardTime() { return {2024, 6, 15, 10, 0, 0, 0}; }

int RunDoor(const std::map<std::string, std::string>& files, const platform::pc::LocalTime& now,
            const std::vector<std::string>& args) {
  Board& b = TheBoard();
  // Only the drop file is written back by the door; the rest changes only here.
  static std::set<std::string> replacedBefore;
  // Counted as replaced on every run, so it is restored unless `files` supplies it. After a run
  // with UPLOAD.DAT, a run with only DAYTALLY.CFG writes back KVDOOR.1 and UPLOAD.DAT. Names must
  // be among those TheBoard copied, or `at` throws on a later run.
  replacedBefore.insert("KVDOOR.1");
  for (const std::string& name : replacedBefore)
    if (!files.contains(name)) Put(b.dir + "/" + name, b.original.at(name));
  replacedBefore.clear();
  for (const auto& [name, bytes] : files) {
    Put(b.dir + "/" + name, name.starts_with("CONFIG.") ? WithBoardDirectories(bytes) : bytes);
    replacedBefore.insert(name);
  }
  for (const char* leftover : {"MIDDLE.PCB", "MIDDLE1.$$$", "KVCAP1.CAP"}) ::unlink((b.dir + "/" + leftover).c_str());

  static platform::pc::ManualClock clock{BoardTime()};
  // Assigned in place, so the registered pointer stays good from run to run.
  clock = platform::pc::ManualClock{now};
  platform::pc::SetClock(&clock);
  testsupport::ResetModules();
  static constexpr std::uint8_t kKeys[] = {'\r', ' ', '\r', ' ', '\r', ' ', '\r', ' '};
  platform::host::keyboard::InjectKeys(kKeys, sizeof kKeys);

  std::vector<std::string> words{"daytally"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // Pointers are taken only once `words` is complete, since growing it could move the strings. The
  // closing null is not counted in argc.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const int code = report::RunProgram(static_cast<int>(words.size()), argv.data());
  if (std::find(std::begin(kDoorExitCodes), std::end(kDoorExitCodes), code) == std::end(kDoorExitCodes))
    Fail("the door ended with exit code " + std::to_string(code));
  return code;
}

}  // namespace fuzzsupport
