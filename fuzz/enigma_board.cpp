// An ENiGMA½ file base from any bytes: the input is db/file.sqlite3 of a
// board whose system.sqlite3 the board tool wrote, read for the day's
// figures, an area's listing and the list of areas. Each read either answers
// or ends the run through the file-error path; nothing else may happen.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "board/enigma.h"
#include "platform/dos/process.h"
#include "platform/pc/clock.h"
#include "report/boards/enigma.h"

namespace {

const std::string& InstallDir() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/daytally-fuzz-enigma-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::setenv("TZ", "America/Denver", 1);
    ::tzset();
    board::EnigmaBoard b;
    b.dir = pattern;
    b.logins = {"2027-01-03T12:39:33.345-07:00", "2027-01-02T23:30:24.847-07:00"};
    if (!board::WriteEnigmaBoard(b).empty()) std::abort();
    static const std::string removal = "rm -rf '" + pattern + "'";
    std::atexit([] { std::system(removal.c_str()); });
    return pattern;
  }();
  return dir;
}

template <typename F>
void Ends(F f) {
  try {
    f();
  } catch (const platform::dos::ProcessExit&) {
  }
  platform::dos::ProcessReset();
  platform::dos::SetMessageSink([](std::string_view) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string db = InstallDir() + "/db/file.sqlite3";
  for (const char* companion : {"-wal", "-shm", "-journal"}) ::unlink((db + companion).c_str());
  const int fd = ::open(db.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::close(fd);

  static platform::pc::ManualClock clock{{2027, 1, 3, 12, 55, 0, 0}};
  platform::pc::SetClock(&clock);
  platform::dos::SetMessageSink([](std::string_view) {});
  const report::Moment now{1799006100, {2027, 1, 3, 12, 55, 0, 0}};
  const report::Moment since{now.UnixSeconds - 86400, {2027, 1, 2, 12, 55, 0, 0}};
  auto board = report::OpenEnigmaBoard(InstallDir());
  Ends([&] { board->Totals(now); });
  Ends([&] { board->UploadsSince(since, "dt_uploads", [](std::string_view) {}); });
  Ends([&] { report::EnigmaAreas(InstallDir()); });
  return 0;
}
