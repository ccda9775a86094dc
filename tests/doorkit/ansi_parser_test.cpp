#include "doorkit/ansi_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes each action down as text: "p:" for a Print, "ff" for a form feed,
// "c:" the final and "/" the parameters for a Control.
class Recorder final : public doorkit::AnsiActions {
 public:
  void Print(std::string_view text) override { log.push_back("p:" + std::string(text)); }
  void FormFeed() override { log.push_back("ff"); }
  void Control(char final, std::string_view params) override {
    log.push_back(std::string("c:") + final + "/" + std::string(params));
  }
  std::vector<std::string> log;
};

struct ParseCase {
  const char* input;
  std::vector<std::string> actions;
};

TEST(AnsiParserTest, SplitsTextFormFeedsAndSequences) {
  const ParseCase cases[] = {
      {"plain\r\n", {"p:plain\r\n"}},
      {"ab\x0C" "cd", {"p:ab", "ff", "p:cd"}},
      {"\x1B[1;31mX", {"c:m/1;31", "p:X"}},
      {"\x1B[H", {"c:H/"}},
      // Any byte but a digit or ";" ends a sequence, known to the drawing or not.
      {"\x1B[?25h", {"c:?/", "p:25h"}},
      {"\x1B[12;\x1B" "ab", {"c:\x1B/12;", "p:ab"}},
      // ESC without "[" takes the next byte with it.
      {"\x1BxAB", {"p:AB"}},
      {"\x1B\x1B[2J", {"p:[2J"}},
      // Only the first ten parameter characters are kept.
      {"\x1B[1;2;3;4;5;6;7m", {"c:m/1;2;3;4;5;"}},
      // Control codes other than ESC and FF are text for the drawing side.
      {"\x07\x08", {"p:\x07\x08"}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.input)));
    doorkit::AnsiParserState state;
    Recorder out;
    doorkit::AnsiParse(state, c.input, out);
    EXPECT_EQ(out.log, c.actions);
    EXPECT_EQ(state.State, doorkit::AnsiState::kText);
    EXPECT_TRUE(state.AnsiParams.empty());
  }
}

TEST(AnsiParserTest, ASequenceSplitAcrossFeedsActsOnce) {
  doorkit::AnsiParserState state;
  Recorder out;
  doorkit::AnsiParse(state, "ab\x1B", out);
  EXPECT_EQ(state.State, doorkit::AnsiState::kEscape);
  doorkit::AnsiParse(state, "[3", out);
  EXPECT_EQ(state.State, doorkit::AnsiState::kControl);
  doorkit::AnsiParse(state, '0', out);
  doorkit::AnsiParse(state, 'm', out);
  doorkit::AnsiParse(state, "z", out);
  EXPECT_EQ(out.log, (std::vector<std::string>{"p:ab", "c:m/30", "p:z"}));
}

TEST(AnsiParserTest, ByteAtATimeGivesTheSameActionsAsARun) {
  const std::string input = "x\x1B[2;5Hy\x0C\x1B[s\x1BQz";
  doorkit::AnsiParserState whole;
  doorkit::AnsiParserState bytes;
  Recorder wholeOut;
  Recorder bytesOut;
  doorkit::AnsiParse(whole, input, wholeOut);
  for (char c : input) doorkit::AnsiParse(bytes, c, bytesOut);
  EXPECT_EQ(wholeOut.log, (std::vector<std::string>{"p:x", "c:H/2;5", "p:y", "ff", "c:s/", "p:z"}));
  EXPECT_EQ(bytesOut.log, wholeOut.log);
}

}  // namespace
