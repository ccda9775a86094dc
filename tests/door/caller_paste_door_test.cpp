// A caller who pastes: runs of the bytes the chat takes without echoing them,
// on each kind of line, are taken at the line's rate, and what is typed after
// them arrives, in the chat and at the key prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "board/board.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using namespace std::chrono_literals;

using testsupport::kNow;
using testsupport::kWait;
// What a paste of a few thousand bytes may take on a loaded machine; the
// line itself carries them in a fraction of a second at 115200 bit/s.
constexpr auto kPrompt = 5s;
using testsupport::kF1;
constexpr std::string_view kEsc = "\x1b";

// Every byte the chat neither echoes nor acts on: the control bytes but BS,
// TAB, CR and Ctrl-X (an LF too: telnet's CR LF is a CR, a raw line's LF stays).
std::vector<char> NotEchoed() {
  std::vector<char> bytes;
  for (int b = 0; b < 0x20; ++b)
    if (b != 0x08 && b != 0x09 && b != 0x0D && b != 0x18) bytes.push_back(static_cast<char>(b));
  return bytes;
}

struct LineKind {
  const char* name;
  const char* options;
};

class CallerPasteDoorTest : public ::testing::TestWithParam<LineKind> {
 protected:
  void SetUp() override { board = testsupport::CallerBoard(dir.path()); }

  std::unique_ptr<PtyScreen> Start(CallerEnd& caller) {
    EXPECT_EQ(board::WriteBoard(board), "");
    return testsupport::DoorForCaller(dir.path(), caller, std::string("@") + kNow, {}, GetParam().options);
  }

  // The door ends within `within`, its caller read meanwhile.
  bool EndsWithin(PtyScreen& door, CallerEnd& caller, std::chrono::milliseconds within) {
    const auto end = std::chrono::steady_clock::now() + within;
    while (door.Running() && std::chrono::steady_clock::now() < end) {
      caller.Pump(5ms);
      door.Pump();
    }
    return door.WaitForExit(1s) == 0;
  }

  testsupport::TempDir dir;
  board::Board board;
};

// Each run is followed by a word that the chat echoes and that must come
// promptly. A caller's Esc takes the two characters after it as a cursor
// key, so each run is a multiple of three long: its Escs take one another.
TEST_P(CallerPasteDoorTest, TheChatTakesARunOfEveryByteItDoesNotEchoAtTheLinesRate) {
  constexpr std::size_t kRun = 201;
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  for (char b : NotEchoed()) {
    char word[8];
    std::snprintf(word, sizeof word, "ok%02X", static_cast<unsigned char>(b));
    SCOPED_TRACE(word);
    caller.Send(std::string(kRun, b) + word + "\r");
    ASSERT_TRUE(caller.WaitForText(word, kPrompt));
  }
  // More than the driver's input ring holds.
  caller.Send(std::string(3000, '\x01') + "abc");
  EXPECT_TRUE(caller.WaitForText("abc", kPrompt));
  door->SendKeys(kEsc);
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_TRUE(EndsWithin(*door, caller, kWait));
}

// NUL is the one byte that is no key at the key prompt: a run of them goes by
// at the line's rate, there or left over from the chat, and the key after it ends the wait.
TEST_P(CallerPasteDoorTest, TheKeyPromptTakesTheKeyAfterARunOfNuls) {
  for (bool inChat : {false, true}) {
    SCOPED_TRACE(inChat ? "pasted into the chat" : "pasted at the key prompt");
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller);
    ASSERT_TRUE(caller.WaitForText("Any", kWait));
    if (inChat) {
      door->SendKeys(kF1);
      ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
    }
    caller.Send(std::string(2000, '\0'));
    if (inChat) {
      door->SendKeys(kEsc);
      ASSERT_TRUE(caller.WaitForText("Ending Chat.", kPrompt));
    }
    caller.Send("x");
    EXPECT_TRUE(EndsWithin(*door, caller, kPrompt));
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, CallerPasteDoorTest,
                         ::testing::Values(LineKind{"raw", ""}, LineKind{"telnet", ",telnet"},
                                           LineKind{"utf8", ",utf8"}),
                         [](const ::testing::TestParamInfo<LineKind>& info) { return info.param.name; });

}  // namespace
