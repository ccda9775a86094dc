// The WWIV board's readers on any status.dat, zlog.dat, dirs.json and
// SYSOP.dir, joined by the file separator in that order (a part left out is
// the real run's file): the day's totals at a moment set by the first four
// bytes, then the SYSOP listing of the 24 hours before it. A file the reader
// cannot read must end the run with a file error, never with anything else.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "platform/dos/process.h"
#include "report/boards/wwiv.h"
#include "support/door_board.h"

namespace {

constexpr int kFileErrorCodes[] = {2, 3, 5, 100};

// The real run's files (status.dat after the start of day, its zlog.dat, dirs.json, SYSOP.dir).
const std::string kStatus = std::string("01/04/27\0", 9) + std::string("01/03/27\0", 9) + std::string(133, '\0');

const std::string& BoardRoot() {
  static const std::string root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/daytally-fuzz-wwiv-XXXXXX";
    if (!::mkdtemp(pattern.data())) std::abort();
    ::mkdir((pattern + "/data").c_str(), 0755);
    static const std::string removal = "rm -rf '" + pattern + "'";
    std::atexit([] { std::system(removal.c_str()); });
    return pattern;
  }();
  return root;
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }

std::string OneFileList() {
  std::string list = Zeros(288);
  list.replace(0, 8, "|MARKER|");
  list[140] = 1;
  list.replace(144, 12, "KITWW1  .ZIP");
  list.replace(144 + 136, 4, "\x06\xc3\x3b\x6b");
  return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t seconds = 0;
  for (int i = 0; i < 4; ++i) seconds = seconds << 8 | data[i];
  const auto parts = fuzzsupport::SplitFiles({data + 4, size - 4});
  const std::string defaults[] = {kStatus, Zeros(2037), R"({"version": 1, "dirs": [{"filename": "SYSOP"}]})",
                                  OneFileList()};
  static const char* const kNames[] = {"status.dat", "zlog.dat", "dirs.json", "SYSOP.dir"};
  for (std::size_t i = 0; i < std::size(kNames); ++i)
    Put(BoardRoot() + "/data/" + kNames[i], i < parts.size() ? parts[i] : defaults[i]);

  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  const report::Moment now{seconds, {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0}};
  const std::time_t before = t - 86400;
  localtime_r(&before, &tm);
  const report::Moment since{now.UnixSeconds - 86400,
                             {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0}};

  platform::dos::ProcessReset();
  try {
    auto board = report::OpenWwivBoard(BoardRoot());
    board->Totals(now);
    std::size_t handed = 0;
    const std::size_t n = board->UploadsSince(since, "SYSOP", [&](std::string_view name) {
      if (name.size() > 13) std::abort();  // a name is at most the record's 13 bytes
      ++handed;
    });
    if (n != handed) std::abort();
  } catch (const platform::dos::ProcessExit& e) {
    if (std::find(std::begin(kFileErrorCodes), std::end(kFileErrorCodes), e.code) == std::end(kFileErrorCodes))
      std::abort();
  }
  return 0;
}
