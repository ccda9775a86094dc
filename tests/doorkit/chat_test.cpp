#include "doorkit/chat.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doorkit/input.h"
#include "doorkit/session.h"
#include "platform/host/keyboard.h"
#include "platform/dos/process.h"
#include "support/kit_screen.h"

namespace {

using testsupport::KitScreen;

constexpr std::uint8_t kF1 = 0x3B;
const std::string kStart = "\r\n\nThis is Sysop, How can I help you?\r\n";
// The background is black already, so only the foreground goes out.
const std::string kExitEnd = "\r\n\n\x1B[37mEnding Chat.\r\n";
const std::string kBreakEnd = "\r\n\nEnding Chat.\r\n";
const std::string kSysopColour = "\x1B[0m\x1B[32m";

void Type(const std::string& keys) {
  platform::host::keyboard::InjectKeys(reinterpret_cast<const std::uint8_t*>(keys.data()), static_cast<int>(keys.size()));
}
std::string Key(std::uint8_t scan) { return std::string{'\0', static_cast<char>(scan)}; }

// Starts the chat with F1 and lets the sysop type `keys`; returns what the caller was sent.
std::string Chat(KitScreen& s, const std::string& keys) {
  Type(Key(kF1) + keys);
  try {
    EXPECT_EQ(doorkit::InKey(), 0);
  } catch (const platform::dos::ProcessExit&) {
  }
  return s.Sent();
}

TEST(ChatTest, ExitOnALineOfItsOwnEndsTheChatInAnyCase) {
  KitScreen s;
  auto& d = doorkit::Kit().Caller;
  d.SysopPaged = true;
  const std::string sent = Chat(s, "Hi\reXiT\r");
  EXPECT_EQ(sent, kStart + kSysopColour + "Hi\r\neXiT\r\n" + kExitEnd);
  EXPECT_TRUE(d.ChatEntered);
  EXPECT_FALSE(d.SysopPaged);
  EXPECT_EQ(doorkit::Input().ChatActive, 0);
  EXPECT_EQ(doorkit::Kit().SysopKeyUsed, 1);
}

TEST(ChatTest, ExitWithOtherTextOnTheLineDoesNotEndIt) {
  KitScreen s;
  const std::string sent = Chat(s, " exit\rexit \r" + Key(kF1));
  EXPECT_EQ(sent, kStart + kSysopColour + " exit\r\nexit \r\n" + kBreakEnd);
}

TEST(ChatTest, EscEndsTheChatWithTheUncolouredEndText) {
  KitScreen s;
  s.SetAnsi(false);
  const std::string sent = Chat(s, "ok\x1B");
  EXPECT_EQ(sent, kStart + "ok" + kBreakEnd);  // plain text: no colour codes at all
}

// BS, and DEL as most terminals send their Backspace key, erase alike.
TEST(ChatTest, TabsBackspaceAndCtrlXEditTheSharedLine) {
  for (const std::string bs : {"\b", "\x7F"}) {
    SCOPED_TRACE(bs == "\b" ? "BS" : "DEL");
    KitScreen s;
    s.SetAnsi(false);
    const std::string sent = Chat(s, "\tabcde\t" + bs + bs + "\x18" + bs + "exit\r");
    const std::size_t erase = sent.find("\b \b\b \b");
    ASSERT_NE(erase, std::string::npos) << sent;
    EXPECT_EQ(sent.substr(0, erase), kStart + std::string(8, ' ') + "abcde" + std::string(3, ' '));
    // After two BS and Ctrl-X, one more BS on the empty line still erases one place.
    std::string erased;
    for (int i = 0; i < 2 + 14 + 1; ++i) erased += "\b \b";
    EXPECT_EQ(sent.substr(erase, erased.size()), erased);
    EXPECT_EQ(sent.substr(erase + erased.size()), "exit\r\n\r\n\nEnding Chat.\r\n");
  }
}

TEST(ChatTest, LongLinesWrapTheirLastWord) {
  KitScreen s;
  s.SetAnsi(false);
  const std::string line = std::string(70, 'a') + " wrapword";  // 79 characters, then one more
  const std::string sent = Chat(s, line + "s" + "\rexit\r");
  // The word that crossed the edge and the space before it are erased; the word starts the next line.
  std::string erase;
  for (int i = 0; i < 9; ++i) erase += "\b \b";
  EXPECT_NE(sent.find(line + erase + "\r\nwrapwords\r\n"), std::string::npos) << sent;
}

TEST(ChatTest, AChatIsNotEndedForInactivityButTheTimeLimitStillEndsIt) {
  KitScreen s;
  doorkit::Kit().Caller.TimeAllowedSecs = 600;
  Type(Key(kF1));
  int code = -1;
  try {
    doorkit::InKey();
  } catch (const platform::dos::ProcessExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 0);
  const std::string sent = s.Sent();
  EXPECT_NE(sent.find("Warning only 2 minutes left!!!"), std::string::npos);  // sent inside the chat
  EXPECT_LE(doorkit::TimeLeft(), 0);
  EXPECT_TRUE(doorkit::Kit().Caller.ChatEntered);
}

}  // namespace
