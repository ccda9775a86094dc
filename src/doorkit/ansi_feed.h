#pragma once
// The local copy of what an ANSI caller's terminal shows: a small interpreter
// of cursor, erase and colour sequences (ESC "[" ... final) and the form feed,
// drawing through the console inside the local window. Fed one byte at a time;
// a sequence may be split across texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace doorkit {

enum class AnsiState : std::uint8_t {
  kText,     // plain text
  kEscape,   // ESC seen
  kControl,  // ESC "[" seen: collecting parameters up to the final
};

struct AnsiEmulation {
  static constexpr std::size_t kParamCapacity = 10;
  AnsiState State = AnsiState::kText;
  std::string AnsiParams;  // digits and ";" only, at most kParamCapacity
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
// Takes the first parameter off `params`: the value of its leading digits (0
// when there are none), and the ";" after them.
std::uint32_t NextAnsiParam(std::string& params);
// The same on a view of the parameters, which it moves past what it took.
std::uint32_t NextAnsiParam(std::string_view& params);

}  // namespace doorkit
