#pragma once
// The reading half of the local ANSI copy: it splits a caller's byte stream
// into plain text, form feeds and control sequences (ESC "[" parameters
// final) and hands each to an AnsiActions, knowing nothing of what they mean
// or what they are drawn on. Fed one byte at a time, so a sequence may be
// split across texts.

#include <cstdint>
#include <string>
#include <string_view>

namespace doorkit {

enum class AnsiState : std::uint8_t {
  kText,     // plain text
  kEscape,   // ESC seen
  kControl,  // ESC "[" seen: collecting parameters up to the final
};

struct AnsiParserState {
  static constexpr std::size_t kParamCapacity = 10;
  AnsiState State = AnsiState::kText;
  std::string AnsiParams;  // digits and ";" only, at most kParamCapacity
};

// What the parser found. An ESC followed by anything but "[" is dropped with
// that byte and reaches no action.
class AnsiActions {
 public:
  virtual void Print(std::string_view text) = 0;  // plain text, control codes but ESC and FF included
  virtual void FormFeed() = 0;
  // The byte that ended a sequence (any byte but a digit or ";") and the
  // parameters kept before it.
  virtual void Control(char final, std::string_view params) = 0;

 protected:
  ~AnsiActions() = default;
};

void AnsiParse(AnsiParserState& state, char c, AnsiActions& actions);
// The same for each byte of `text`, with a run of plain text given as one Print.
void AnsiParse(AnsiParserState& state, std::string_view text, AnsiActions& actions);
void AnsiParserReset(AnsiParserState& state);

// Takes the first parameter off `params`: the value of its leading digits (0
// when there are none), and the ";" after them.
std::uint32_t NextAnsiParam(std::string& params);
// The same on a view of the parameters, which it moves past what it took.
std::uint32_t NextAnsiParam(std::string_view& params);

}  // namespace doorkit
