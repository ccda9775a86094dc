#include "platform/dos/turn_away.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/dos/com_wiring.h"
#include "platform/dos/process.h"
#include "platform/host/handed_line.h"
#include "platform/host/line_setting.h"

namespace platform::dos {

std::string TurnedAwayText(std::optional<int> node) {
  // 0xFE, the small filled square, marks the kit's own lines.
  return "\r\n\xFE This door cannot run " + (node ? "on node " + std::to_string(*node) + " " : std::string{}) +
         "now; please try again later.\r\n";
}

void TellCallerTurnedAway() {
  const std::string text = TurnedAwayText(NodeArgument());
  // Each stream once, however many ports name it.
  std::vector<std::pair<host::LineKind, int>> told;
  auto first = [&told](const host::LineSetting& setting) {
    const std::pair<host::LineKind, int> stream{setting.kind, setting.kind == host::LineKind::kFd ? setting.fd : -1};
    if (std::find(told.begin(), told.end(), stream) != told.end()) return false;
    told.push_back(stream);
    return true;
  };
  if (TellOnComCards(text, first)) return;
  // Before the cards are put in (a refused setting): the settings that parse.
  for (int n = host::kFirstComPort; n <= host::kLastComPort; ++n)
    if (std::optional<host::LineSetting> setting = ComSetting(n); setting && host::Handed(*setting) && first(*setting))
      host::TellOnHandedLine(*setting, text, kComDrainMicros);
}

}  // namespace platform::dos
