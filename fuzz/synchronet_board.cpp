// A Synchronet board's ctrl/dsts.ini, ctrl/csts.tab and one area's .sid
// from any bytes, joined by the file separator in that order, read as the
// report asks: both days' figures, then the area's uploads since a moment
// taken from the input's first bytes. A file the board refuses ends the run
// as the door would; nothing else may.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/dos/process.h"
#include "report/boards/synchronet.h"
#include "support/door_board.h"

namespace {

const std::string& Root() {
  static const std::string root = [] {
    char dir[] = "/tmp/daytally-fuzz-sbbs-XXXXXX";
    if (!::mkdtemp(dir)) std::abort();
    std::filesystem::create_directories(std::string(dir) + "/ctrl");
    std::filesystem::create_directories(std::string(dir) + "/data/dirs");
    platform::dos::SetMessageSink([](std::string_view) {});
    return std::string(dir);
  }();
  return root;
}

void Put(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 2027-01-15 12:00:00 UTC, the day the seeds are dated.
constexpr std::int64_t kNowUnix = 1800014400;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = fuzzsupport::SplitFiles({data, size});
  const std::string& root = Root();
  Put(root + "/ctrl/dsts.ini", parts[0]);
  Put(root + "/ctrl/csts.tab", parts.size() > 1 ? parts[1] : std::string{});
  const std::string sid = parts.size() > 2 ? parts[2] : std::string{};
  Put(root + "/data/dirs/main.sid", sid);
  // The moment asked for: anywhere from before the first record to past the last.
  std::int64_t since = kNowUnix - 86400;
  if (sid.size() >= 4) {
    std::uint32_t t;
    std::memcpy(&t, sid.data() + sid.size() - 4, sizeof t);
    since = static_cast<std::int64_t>(t) - 1;
  }
  platform::dos::ProcessReset();
  const auto board = report::OpenSynchronetBoard(root);
  try {
    board->Totals({kNowUnix, {2027, 1, 15, 12, 0, 0, 0}});
  } catch (const platform::dos::ProcessExit&) {
  }
  platform::dos::ProcessReset();
  try {
    std::size_t names = 0;
    board->UploadsSince({since, {}}, "main", [&](std::string_view name) {
      if (name.size() > 64) std::abort();
      ++names;
    });
  } catch (const platform::dos::ProcessExit&) {
  }
  return 0;
}
