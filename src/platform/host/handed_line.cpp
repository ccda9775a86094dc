/*
 * Opens a stdio or fd line with its setting's options and sends text over it one byte at a time.
 */
#include "platform/host/handed_line.h"

namespace platform::host {

LineOptions OptionsOf(const LineSetting& setting) {
  return {.telnet = setting.telnet, .utf8 = setting.utf8, .cp437 = setting.cp437};
}

bool Handed(const LineSetting& setting) { return setting.kind == LineKind::kStdio || setting.kind == LineKind::kFd; }

OpenedLine OpenHandedLine(const LineSetting& setting) {
  // Every kind but stdio is opened as a descriptor, so check Handed first.
  return setting.kind == LineKind::kStdio ? OpenStdioLine(OptionsOf(setting)) : OpenFdLine(setting.fd, OptionsOf(setting));
}

void SendText(StreamLine& line, std::string_view text) {
  for (char c : text) line.Transmit(static_cast<std::uint8_t>(c), false);
}

void TellOnHandedLine(const LineSetting& setting, std::string_view text, std::int64_t drainMicros) {
  OpenedLine opened = OpenHandedLine(setting);
  // A line that did not open is passed over without a report.
  if (!opened.line) return;
  SendText(*opened.line, text);
  opened.line->Finish(drainMicros);
}

}  // namespace platform::host
