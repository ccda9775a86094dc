#include "platform/dos/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <cstdlib>
#include <string>

#include "platform/dos/com_wiring.h"
#include "platform/dos/process.h"
#include "platform/dos/run_log.h"
#include "platform/host/terminal.h"

extern char** environ;

namespace platform::dos {
namespace {

std::optional<std::string> CheckRows(std::string_view, std::string_view value) {
  if (value == "25" || value == "43" || value == "50") return std::nullopt;
  return "25, 43 or 50";
}

// How the settings being checked are looked at: the door's start opens a
// terminal device to see that it is one, daytally --check only looks at it.
SettingsLook settingsLook = SettingsLook::kOpenDevices;

std::string DeviceLookProblem(const std::string& device) {
  struct stat st {};
  if (::stat(device.c_str(), &st) != 0) return std::strerror(errno);
  return S_ISCHR(st.st_mode) ? std::string{} : "not a terminal";
}

// The sysop's screen: one of the two words, or a terminal device that opens now.
std::optional<std::string> CheckConsole(std::string_view, std::string_view value) {
  constexpr std::string_view kValid = "none, tty or the path of a terminal device";
  if (value == "none") return std::nullopt;
  if (value.empty()) return std::string(kValid);
  const std::string device = value == "tty" ? "/dev/tty" : std::string(value);
  const std::string problem =
      settingsLook == SettingsLook::kOpenDevices ? host::terminal::DeviceProblem(device) : DeviceLookProblem(device);
  if (problem.empty()) return std::nullopt;
  return std::string(kValid) + " (" + device + ": " + problem + ")";
}

// DOOR_DRIVE_X: one drive letter in the name, a directory that exists as its value.
std::optional<std::string> CheckDrive(std::string_view name, std::string_view value) {
  const std::string_view letter = name.substr(std::string_view("DOOR_DRIVE_").size());
  if (letter.size() != 1 || letter[0] < 'A' || letter[0] > 'Z')
    return "DOOR_DRIVE_ followed by one drive letter A to Z, in capitals";
  constexpr std::string_view kValid = "an existing directory";
  if (value.empty()) return std::string(kValid);
  struct stat st {};
  const std::string dir(value);
  if (::stat(dir.c_str(), &st) != 0) return std::string(kValid) + " (" + dir + ": " + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return std::string(kValid) + " (" + dir + ": " + std::strerror(ENOTDIR) + ")";
  return std::nullopt;
}

// What the layers above know and hand in: the kinds of board the report
// reads, and whether a drop file's name is of a form the kit reads.
std::vector<std::string>& BoardKindNames() {
  static std::vector<std::string> names;
  return names;
}
DropFileNameCheck dropFileNameCheck = nullptr;

std::string KindsText() {
  std::string text;
  const std::vector<std::string>& kinds = BoardKindNames();
  for (std::size_t i = 0; i < kinds.size(); ++i)
    text += (i == 0 ? "" : i + 1 == kinds.size() ? " or " : ", ") + kinds[i] + ":DIR";
  return text.empty() ? "nothing: this door reads no other board" : text;
}

// DOOR_BOARD=KIND:DIR, the board whose records the report reads.
std::optional<std::string> CheckBoard(std::string_view, std::string_view value) {
  const std::string valid = KindsText() + ", DIR the board's directory";
  const std::size_t colon = value.find(':');
  if (colon == std::string_view::npos) return valid;
  const std::string kind(value.substr(0, colon));
  bool known = false;
  for (const std::string& k : BoardKindNames()) known = known || k == kind;
  if (!known) return valid;
  const std::string dir(value.substr(colon + 1));
  if (dir.empty()) return valid;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return valid + " (" + dir + ": " + std::strerror(errno) + ")";
  if (!S_ISDIR(st.st_mode)) return valid + " (" + dir + ": " + std::strerror(ENOTDIR) + ")";
  return std::nullopt;
}

constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";

// DOOR_BOARD_TZ: a zone the host's zone files know, named as TZ names it.
std::optional<std::string> CheckZone(std::string_view, std::string_view value) {
  const std::string valid = "UTC or a time zone named under " + std::string(kZoneDirectory) + ", as America/Denver";
  if (value == "UTC") return std::nullopt;
  if (value.empty() || value.starts_with('/') || value.find("..") != std::string_view::npos) return valid;
  for (char c : value)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
          c == '-' || c == '+'))
      return valid;
  struct stat st {};
  const std::string file = std::string(kZoneDirectory) + std::string(value);
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return valid + " (" + file + ": no such zone)";
  return std::nullopt;
}

// DOOR_DROP=PATH: its form comes from its name; the file itself is read, and
// refused with its reason, when the visit starts.
std::optional<std::string> CheckDrop(std::string_view, std::string_view value) {
  constexpr std::string_view kValid = "the path of a DOOR.SYS, DOOR32.SYS, DORINFOn.DEF or CHAIN.TXT (any case)";
  if (value.empty() || !dropFileNameCheck || !dropFileNameCheck(value)) return std::string(kValid);
  return std::nullopt;
}

// One row per setting the door reads; a DOOR_* name not listed here is
// another program's and is left alone. DOOR_LOG is the run log's: a log
// that cannot be written never stops the door (see RunLogInit).
constexpr SettingRule kRules[] = {
    {"DOOR_ROWS", CheckRows},
    {"DOOR_COM*", CheckComSetting},
    {"DOOR_CONSOLE", CheckConsole},
    {"DOOR_DRIVE_*", CheckDrive},
    {"DOOR_BOARD", CheckBoard},
    {"DOOR_BOARD_TZ", CheckZone},
    {"DOOR_DROP", CheckDrop},
};

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

std::string SettingLine(std::string_view name, std::string_view value, std::string_view valid) {
  std::string line = "daytally: setting ";
  line.append(name).append("=\"").append(value).append("\" is not valid: ").append(valid);
  return line;
}

constexpr std::string_view kOwnPrefix = "daytally: ";

[[noreturn]] void RefuseWith(std::string line) {
  if (std::optional<int> node = NodeArgument()) NoteVisitNode(*node);
  NoteVisitEnd("refused", std::string_view(line).substr(line.starts_with(kOwnPrefix) ? kOwnPrefix.size() : 0));
  line += '\n';
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  TurnCallerAway();
  Halt(0);
}

}  // namespace

void KnowBoardKinds(std::vector<std::string> kinds) { BoardKindNames() = std::move(kinds); }
void KnowDropFileNames(DropFileNameCheck check) { dropFileNameCheck = check; }

void ApplyBoardZone() {
  const std::optional<std::string> zone = GetEnv("DOOR_BOARD_TZ");
  if (!zone || CheckZone("DOOR_BOARD_TZ", *zone)) return;
  ::setenv("TZ", zone->c_str(), 1);
  ::tzset();
}

void RefuseSetting(std::string_view name, std::string_view value, std::string_view valid) {
  RefuseWith(SettingLine(name, value, valid));
}

std::vector<std::string> SettingProblems(SettingsLook look) {
  settingsLook = look;
  std::vector<std::string> problems;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("DOOR_")) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    for (const auto& rule : kRules)
      if (Matches(rule.name, name))
        if (auto valid = rule.check(name, value)) problems.push_back(SettingLine(name, value, *valid));
  }
  settingsLook = SettingsLook::kOpenDevices;
  return problems;
}

void CheckSettings() {
  const std::vector<std::string> problems = SettingProblems();
  if (!problems.empty()) RefuseWith(problems.front());
}

}  // namespace platform::dos
