#pragma once
// The local copy of what an ANSI caller's terminal shows: the parser's
// cursor, erase and colour sequences and form feeds drawn through the console
// inside the local window.

#include <cstdint>
#include <string_view>

#include "doorkit/ansi_parser.h"

namespace doorkit {

struct AnsiEmulation : AnsiParserState {
  // Window-relative cursor stored by ESC "[s"; (0, 0) before any save, which
  // the console ignores on restore.
  std::uint8_t SavedCol = 0;
  std::uint8_t SavedRow = 0;
};

AnsiEmulation& Ansi();
void AnsiFeedReset();  // the state at program start

void AnsiFeed(char c);
// The same for each byte of `text`, with runs of plain text drawn at once.
void AnsiFeed(std::string_view text);
void AnsiReset();

}  // namespace doorkit
