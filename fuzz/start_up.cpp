// The door's start on any node argument, SYSTEM and DOOR_ROWS, DOOR_CONSOLE,
// DOOR_DRIVE_<X> and DOOR_LOG settings, through the whole door on the sample board: a
// setting that is not valid ends the door before anything is touched; the
// node the run log names is the argument's number exactly when that is a
// whole number from 1 to 255 in at most 80 characters (none otherwise); and
// the drop file is written back only for a visit that could begin: node 1,
// every setting valid, SYSTEM set and at most 80 characters.
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_board.h"
#include "support/kit_session.h"

namespace {

using fuzzsupport::Fail;

constexpr std::size_t kLongestArgument = 80;

// The node a board means by `arg`, read by the grammar the sysop is told:
// blanks, one sign, decimal digits or "$" and hexadecimal ones.
std::optional<long long> NodeOf(const std::string& arg) {
  static const std::regex number(R"(^ *([+-]?)(\$[0-9A-Fa-f]+|[0-9]+)$)");
  std::smatch m;
  if (arg.size() > kLongestArgument || !std::regex_match(arg, m, number)) return std::nullopt;
  const std::string digits = m[2].str();
  const bool hex = digits[0] == '$';
  const std::string body = hex ? digits.substr(1) : digits;
  const std::size_t first = body.find_first_not_of('0');
  if (first != std::string::npos && body.size() - first > (hex ? 8u : 10u)) return std::nullopt;
  const unsigned long long magnitude = std::strtoull(body.c_str(), nullptr, hex ? 16 : 10);
  if (magnitude > 0xFFFFFFFFull) return std::nullopt;
  const long long value = m[1].str() == "-" ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
  if (value < 1 || value > 255) return std::nullopt;
  return value;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The last line's node= field of the run log, empty without one.
std::string LoggedNode(const std::string& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  const std::size_t at = last.find(" node=");
  if (at == std::string::npos) return {};
  return last.substr(at + 6, last.find(' ', at + 6) - at - 6);
}

struct Setting {
  std::string name;
  std::string value;
  bool valid;
};

std::vector<Setting> Settings(FuzzedDataProvider& in, const std::string& board) {
  std::vector<Setting> settings;
  if (in.ConsumeBool()) {
    const std::string rows = in.ConsumeBool() ? std::to_string(in.ConsumeIntegralInRange(0, 60))
                                              : in.ConsumeRandomLengthString(4);
    // The environment holds the value up to a NUL in it, as setenv(3) is given it.
    const std::string held = rows.c_str();
    settings.push_back({"DOOR_ROWS", rows, held == "25" || held == "43" || held == "50"});
  }
  if (in.ConsumeBool()) {
    // No terminal is named here: the fuzzer's own would be drawn on.
    switch (in.ConsumeIntegralInRange(0, 2)) {
      case 0: settings.push_back({"DOOR_CONSOLE", "none", true}); break;
      case 1: settings.push_back({"DOOR_CONSOLE", "", false}); break;
      case 2: settings.push_back({"DOOR_CONSOLE", board + "/CONFIG.1", false}); break;
    }
  }
  if (in.ConsumeBool()) {
    const std::string letter = in.ConsumeRandomLengthString(2);
    const bool oneLetter = letter.size() == 1 && letter[0] >= 'A' && letter[0] <= 'Z';
    if (letter.find('=') == std::string::npos && letter.find('\0') == std::string::npos) {
      switch (in.ConsumeIntegralInRange(0, 2)) {
        case 0: settings.push_back({"DOOR_DRIVE_" + letter, board, oneLetter}); break;
        case 1: settings.push_back({"DOOR_DRIVE_" + letter, board + "/CONFIG.1", false}); break;
        case 2: settings.push_back({"DOOR_DRIVE_" + letter, "", false}); break;
      }
    }
  }
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string& board = fuzzsupport::BoardDir();
  static const std::string log = board + ".log";
  const std::string arg = in.ConsumeRandomLengthString(100);
  const bool systemGiven = in.ConsumeBool();
  const std::string system = in.ConsumeBool() ? board : in.ConsumeRandomLengthString(100);
  const std::vector<Setting> settings = Settings(in, board);
  if (arg.find('\0') != std::string::npos || system.find('\0') != std::string::npos) return 0;

  std::ofstream(log, std::ios::trunc).flush();
  // The run log tells which node the door took; a log it cannot append to
  // leaves the visit as it is and only goes unwritten.
  const int logChoice = in.ConsumeIntegralInRange(0, 5);
  const bool logValid = logChoice > 1;
  ::setenv("DOOR_LOG", logChoice == 0 ? "" : logChoice == 1 ? (board + "/no-such-directory/run.log").c_str() : log.c_str(), 1);
  if (systemGiven) ::setenv("SYSTEM", system.c_str(), 1); else ::unsetenv("SYSTEM");
  bool settingsValid = true;
  for (const Setting& s : settings) {
    ::setenv(s.name.c_str(), s.value.c_str(), 1);
    settingsValid = settingsValid && s.valid;
  }
  const ino_t dropBefore = InodeOf(board + "/KVDOOR.1");
  const int code = fuzzsupport::RunDoor({}, fuzzsupport::BoardTime(), {arg});
  const bool dropBack = InodeOf(board + "/KVDOOR.1") != dropBefore;
  for (const Setting& s : settings) ::unsetenv(s.name.c_str());
  ::setenv("SYSTEM", board.c_str(), 1);
  ::setenv("DOOR_CONSOLE", "none", 1);
  ::unsetenv("DOOR_LOG");

  const std::optional<long long> node = NodeOf(arg);
  const bool systemValid = systemGiven && !system.empty() && system.size() <= kLongestArgument;
  if (!settingsValid) {
    if (code != 0 || dropBack) Fail("a setting that is not valid did not stop the door at once");
    return 0;
  }
  if (logValid) {
    const std::string logged = LoggedNode(log);
    if (logged != (node ? std::to_string(*node) : std::string("-")))
      Fail("argument \"" + arg + "\" is logged as node " + logged);
  }
  if (dropBack && !(node == 1 && systemValid)) Fail("the drop file was written back for \"" + arg + "\", SYSTEM \"" + system + "\"");
  if (node == 1 && system == board && systemGiven && !dropBack) Fail("the sample board's visit did not end with the drop file back");
  return 0;
}
