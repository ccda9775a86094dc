// DOOR32.SYS on any bytes, read whole from a file and fed to the line reader
// in pieces of any size: the lines are the file split at CR LF, LF and lone
// CR however the bytes are cut; a file it takes gives a descriptor line with
// the setting's own options kept (telnet for comm type 2 only), and one it
// refuses names the file.
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/dos/door32.h"
#include "platform/dos/text_lines.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;

// The lines of `bytes` as a plain reading of the format gives them.
std::vector<std::string> Lines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      lines.push_back(std::exchange(line, {}));
    } else {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A line's number between blanks, as the file gives it.
std::optional<int> Number(const std::string& line) {
  const std::size_t from = line.find_first_not_of(' ');
  if (from == std::string::npos) return std::nullopt;
  const std::size_t to = line.find_last_not_of(' ') + 1;
  int value = 0;
  const auto [end, ec] = std::from_chars(line.data() + from, line.data() + to, value);
  if (ec != std::errc{} || end != line.data() + to) return std::nullopt;
  return value;
}

const std::string& FilePath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/daytally-fuzz-door32-XXXXXX";
    if (!::mkdtemp(dir.data())) Fail("cannot make a directory in " + dir);
    static const std::string removal = "rm -rf '" + dir + "'";
    std::atexit([] { std::system(removal.c_str()); });
    return dir + "/DOOR32.SYS";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::uint8_t options = in.ConsumeIntegral<std::uint8_t>();
  const std::size_t piece = in.ConsumeIntegralInRange<std::size_t>(1, 64);
  const std::string bytes = in.ConsumeRemainingBytesAsString();

  platform::dos::TextLineReader reader;
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    for (std::size_t i = at; i < std::min(bytes.size(), at + piece); ++i) reader.Feed(static_cast<std::uint8_t>(bytes[i]));
  if (reader.Finish() != Lines(bytes)) Fail("the lines are not the file's");

  { std::ofstream(FilePath(), std::ios::binary | std::ios::trunc) << bytes; }
  platform::host::LineSetting setting;
  setting.kind = platform::host::LineKind::kDoor32;
  setting.path = FilePath();
  setting.utf8 = options & 1;
  setting.cp437 = !setting.utf8 && (options & 16);
  setting.telnet = options & 2;
  if (options & 4) setting.base = 0x2F8;
  if (options & 8) setting.irq = 3;
  const platform::dos::Door32Line got = platform::dos::LineFromDoor32(setting);
  if (!got.error.empty()) {
    if (got.line) Fail("a line and an error");
    if (!got.error.starts_with(FilePath() + ": ")) Fail("an error that does not name the file: " + got.error);
    return 0;
  }
  if (!got.line) return 0;  // a local caller
  const platform::host::LineSetting& line = *got.line;
  const std::vector<std::string> lines = Lines(bytes);
  if (line.kind != platform::host::LineKind::kFd || line.fd < 0 || !line.path.empty()) Fail("not a descriptor line");
  if (lines.size() < 2 || Number(lines[1]) != line.fd) Fail("the descriptor is not line 2's number");
  const bool telnetType = Number(lines[0]) == platform::dos::kDoor32Telnet;
  if (line.telnet != (setting.telnet || telnetType)) Fail("telnet where the comm type does not say so");
  if (line.utf8 != setting.utf8 || line.cp437 != setting.cp437 || line.base != setting.base || line.irq != setting.irq)
    Fail("the setting's options are lost");
  return 0;
}
