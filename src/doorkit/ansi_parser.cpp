/*
 * Turns a byte stream into calls on AnsiActions with a state machine held in AnsiParserState, so a
 * sequence cut off at the end of one call is picked up by the next. The text overload batches
 * plain runs and hands everything else to the byte overload. NextAnsiParam then peels the
 * collected parameters off one by one.
 */
#include "doorkit/ansi_parser.h"

namespace doorkit {
namespace {

constexpr char kEsc = 0x1B;
constexpr char kFormFeed = 0x0C;
constexpr char kIntroducer = '[';

bool IsParamChar(char c) { return (c >= '0' && c <= '9') || c == ';'; }

void ParseText(AnsiParserState& s, char c, AnsiActions& actions) {
  if (c == kEsc) {
    s.State = AnsiState::kEscape;
  } else if (c == kFormFeed) {
    actions.FormFeed();
  } else {
    actions.Print(std::string_view(&c, 1));
  }
}

void ParseEscape(AnsiParserState& s, char c) {
  if (c == kIntroducer) {
    s.State = AnsiState::kControl;
    s.AnsiParams.clear();
  } else {
    s.State = AnsiState::kText;
  }
}

void ParseControl(AnsiParserState& s, char c, AnsiActions& actions) {
  if (IsParamChar(c)) {
    // Characters past the capacity are dropped but the sequence goes on: an eleventh digit is
    // lost, and the final byte still acts on the first ten.
    if (s.AnsiParams.size() < AnsiParserState::kParamCapacity) s.AnsiParams += c;
    return;
  }
  actions.Control(c, s.AnsiParams);
  // The reset comes last because Control is given a view into AnsiParams, which clearing would
  // invalidate.
  AnsiParserReset(s);
}

}  // namespace

void AnsiParserReset(AnsiParserState& state) {
  state.State = AnsiState::kText;
  state.AnsiParams.clear();
}

void AnsiParse(AnsiParserState& state, char c, AnsiActions& actions) {
  switch (state.State) {
    case AnsiState::kText:
      ParseText(state, c, actions);
      break;
    case AnsiState::kEscape:
      ParseEscape(state, c);
      break;
    case AnsiState::kControl:
      ParseControl(state, c, actions);
      break;
  }
}

void AnsiParse(AnsiParserState& state, std::string_view text, AnsiActions& actions) {
  for (std::size_t i = 0; i < text.size();) {
    if (state.State != AnsiState::kText) {
      AnsiParse(state, text[i++], actions);
      continue;
    }
    // A run of plain text ends at what ParseText acts on.
    std::size_t end = i;
    while (end < text.size() && text[end] != kEsc && text[end] != kFormFeed) ++end;
    if (end == i) {
      AnsiParse(state, text[i++], actions);
      continue;
    }
    actions.Print(text.substr(i, end - i));
    i = end;
  }
}

std::uint32_t NextAnsiParam(std::string_view& params) {
  // Read modulo 2^32: the handlers use only the low 8 or 16 bits.
  std::uint32_t value = 0;
  std::size_t i = 0;
  // "12;5" gives 12 and leaves "5"; ";5" gives 0 and leaves "5". Any other byte at the front is
  // not consumed, so a loop that runs until the view is empty needs digits and ";" only.
  while (i < params.size() && params[i] >= '0' && params[i] <= '9') {
    value = value * 10 + static_cast<std::uint32_t>(params[i] - '0');
    ++i;
  }
  if (i < params.size() && params[i] == ';') ++i;
  params.remove_prefix(i);
  return value;
}

std::uint32_t NextAnsiParam(std::string& params) {
  std::string_view rest = params;
  const std::uint32_t value = NextAnsiParam(rest);
  params.erase(0, params.size() - rest.size());
  return value;
}

}  // namespace doorkit
