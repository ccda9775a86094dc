#include "platform/dos/settings.h"

#include <unistd.h>

#include <string>

#include "platform/dos/com_wiring.h"
#include "platform/dos/process.h"

extern char** environ;

namespace platform {
namespace {

std::optional<std::string> CheckRows(std::string_view, std::string_view value) {
  if (value == "25" || value == "43" || value == "50") return std::nullopt;
  return "25, 43 or 50";
}

// One row per setting the door reads.
constexpr SettingRule kRules[] = {
    {"DOOR_ROWS", CheckRows},
    {"DOOR_COM*", CheckComSetting},
};

bool Matches(std::string_view pattern, std::string_view name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

}  // namespace

void RefuseSetting(std::string_view name, std::string_view value, std::string_view valid) {
  std::string line = "daytally: setting ";
  line.append(name).append("=\"").append(value).append("\" is not valid: ").append(valid).append("\n");
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  Halt(0);
}

void CheckSettings() {
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    if (!entry.starts_with("DOOR_")) continue;
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view name = entry.substr(0, eq), value = entry.substr(eq + 1);
    for (const auto& rule : kRules)
      if (Matches(rule.name, name))
        if (auto valid = rule.check(name, value)) RefuseSetting(name, value, *valid);
  }
}

}  // namespace platform
