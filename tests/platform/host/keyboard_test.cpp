#include "platform/host/keyboard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/pc/clock.h"
#include "platform/host/host_wait.h"
#include "support/modules.h"

namespace {

namespace kb = platform::host::keyboard;
using Bytes = std::vector<std::uint8_t>;

// The sysop's terminal as a pipe, on a clock that moves only when told.
class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previousClock_ = platform::pc::SetClock(&clock_);
    ASSERT_EQ(::pipe(pipe_), 0);
  }
  void TearDown() override {
    testsupport::ResetModules();
    platform::pc::SetClock(previousClock_);
    ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
  }
  void Attach(const char* term) { kb::KeyboardAttach(pipe_[0], term); }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(pipe_[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  Bytes ReadAll() {
    Bytes out;
    while (kb::KeyAvailable()) out.push_back(kb::ReadKeyByte());
    return out;
  }

  platform::pc::ManualClock clock_{{2024, 5, 1, 12, 0, 0, 0}};
  platform::pc::Clock* previousClock_ = nullptr;
  int pipe_[2] = {-1, -1};
};

struct KeyCase {
  const char* term;
  const char* sent;
  Bytes pc;
};

const KeyCase kKeyCases[] = {
    // xterm: SS3 F1-F4, CSI ~ F5 and up, modifier forms, cursor keys both modes.
    {"xterm", "\x1bOP", {0, 0x3B}},
    {"xterm", "\x1bOS", {0, 0x3E}},
    {"xterm", "\x1b[15~", {0, 0x3F}},
    {"xterm", "\x1b[21~", {0, 0x44}},
    {"xterm", "\x1b[1;2P", {0, 0x54}},
    {"xterm", "\x1b[21;2~", {0, 0x5D}},
    {"xterm", "\x1b[1;5P", {0, 0x5E}},
    {"xterm", "\x1b[15;5~", {0, 0x62}},
    {"xterm", "\x1b[21;5~", {0, 0x67}},
    {"xterm", "\x1b[1;3P", {0, 0x68}},
    {"xterm", "\x1b[5~", {0, 0x49}},
    {"xterm", "\x1b[6~", {0, 0x51}},
    {"xterm", "\x1b[H", {0, 0x47}},
    {"xterm", "\x1b[F", {0, 0x4F}},
    {"xterm", "\x1bOH", {0, 0x47}},
    {"xterm", "\x1bOF", {0, 0x4F}},
    {"xterm", "\x1b[A\x1b[B\x1b[D\x1b[C", {0, 0x48, 0, 0x50, 0, 0x4B, 0, 0x4D}},
    {"xterm", "\x1bOA", {0, 0x48}},
    {"xterm", "\x1b[1;5D", {0, 0x73}},
    {"xterm", "\x1b[3~", {0, 0x53}},
    {"xterm", "\x1b[Z", {0, 0x0F}},
    // Alt with a letter is ESC and the letter; the shifted letter is the same key.
    {"xterm", "\x1bq\x1bh\x1bx\x1b" "A", {0, 0x10, 0, 0x23, 0, 0x2D, 0, 0x1E}},
    {"xterm", "\x1b" "1\x1b" "0", {0, 0x78, 0, 0x81}},
    // Plain keys: characters, and the control codes the PC keyboard gives.
    {"xterm", "Hi 7", {'H', 'i', ' ', '7'}},
    {"xterm", "\r\t\x7f\x08\x01\x1a", {0x0D, 0x09, 0x08, 0x08, 0x01, 0x1A}},
    // UTF-8 from the terminal becomes code page 437; what it lacks is dropped.
    {"xterm", "\xc3\xa9\xe2\x96\x91\xc3\x9f", {0x82, 0xB0, 0xE1}},
    {"xterm", "a\xe2\x82\xac" "b", {'a', 'b'}},
    // The Linux console: F1-F5 as CSI [ letter, Shift-F1-F10 as F11-F20.
    {"linux", "\x1b[[A", {0, 0x3B}},
    {"linux", "\x1b[[E", {0, 0x3F}},
    {"linux", "\x1b[17~", {0, 0x40}},
    {"linux", "\x1b[23~", {0, 0x54}},
    {"linux", "\x1b[34~", {0, 0x5D}},
    {"linux", "\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4F}},
    // VT220: the editing pad's Find and Select stand where Home and End are.
    {"vt220", "\x1b[17~", {0, 0x40}},
    {"vt220", "\x1b[26~", {0, 0x57}},
    {"vt220", "\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4F}},
    {"vt220", "\x1b[1;2P", {0, 0x54}},
    // tmux and screen pass xterm's forms through under their own terminal types.
    {"screen", "\x1bOP", {0, 0x3B}},
    {"screen", "\x1b[1;2P", {0, 0x54}},
    {"screen", "\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4F}},
    {"tmux", "\x1bOQ", {0, 0x3C}},
    {"tmux", "\x1b[1;2Q", {0, 0x55}},
    {"tmux", "\x1b[15;5~", {0, 0x62}},
    {"tmux", "\x1b[20;2~", {0, 0x5C}},
    // A terminal type without a terminfo entry still decodes the ANSI forms.
    {"no-such-terminal", "\x1b[1;5P\x1b[5~", {0, 0x5E, 0, 0x49}},
    // Unknown sequences vanish whole; the keys around them survive.
    {"xterm", "a\x1b[99zb", {'a', 'b'}},
    {"xterm", "\x1b[23;2~\x1b[1;3A\x1b[2;7~", {}},
    {"xterm", "\x1b[<0;10;5M\x1b[<0;10;5m\x1b[M @@", {}},
    {"xterm", "\x1b[12;40R", {}},
    // A private marker or an intermediate byte makes no key the door knows:
    // libtermkey crashed on some of these and made up keys for others.
    {"xterm", "a\x1b[!Pb\x1b[1$A\x9b!Pc\x1b[A", {'a', 'b', 'c', 0, 0x48}},
    {"linux", "\x1b[?A\x1b[>C\x1b[=1;2P\x9b>C\x9b\x86#B", {}},
    {"screen", "\x1b\x9b!A\x1b\x1b[1$P", {}},
    {"xterm", "\x9b;u\x1b[;5u\x1b[1;;5A\x1b[1;2;3;4~", {}},
    // Control strings are no keys; ESC P and ESC X are Alt-P and Alt-X.
    {"xterm", "\x1bP\x1b[=P\x1b]11;rgb:0/0/0\x07" "a\x1b_x\x1b\\b\x9d" "z\x9c" "c\x1bX", {0, 0x19, 'a', 'b', 'c', 0, 0x2D}},
    // A UTF-8 continuation byte 9Bh is no one-byte CSI: the "A" after it is typed.
    {"xterm", "\xc3\x9b" "A", {'A'}},
};

TEST_F(KeyboardTest, TerminalSequencesBecomePcKeys) {
  for (const KeyCase& c : kKeyCases) {
    SCOPED_TRACE(std::string(c.term) + " " + testing::PrintToString(std::string(c.sent)));
    Attach(c.term);
    Type(c.sent);
    EXPECT_EQ(ReadAll(), c.pc);
    kb::KeyboardReset();
  }
}

// Ctrl-@ would read as the start of an extended key.
TEST_F(KeyboardTest, NulBetweenKeysIsDropped) {
  Attach("xterm");
  Type(std::string("x\0y", 3));
  EXPECT_EQ(ReadAll(), (Bytes{'x', 'y'}));
}

TEST_F(KeyboardTest, LoneEscIsDecidedAfterThePause) {
  Attach("xterm");
  Type("\x1b");
  EXPECT_FALSE(kb::KeyAvailable());
  clock_.Advance(kb::kEscapePauseMicros - 1);
  EXPECT_FALSE(kb::KeyAvailable());
  clock_.Advance(1);
  EXPECT_EQ(ReadAll(), Bytes{0x1B});
}

TEST_F(KeyboardTest, LetterAfterThePauseIsNotAlt) {
  Attach("xterm");
  Type("\x1b");
  EXPECT_FALSE(kb::KeyAvailable());
  clock_.Advance(kb::kEscapePauseMicros);
  Type("q");
  EXPECT_EQ(ReadAll(), (Bytes{0x1B, 'q'}));
}

TEST_F(KeyboardTest, SequenceSplitWithinThePauseIsOneKey) {
  Attach("xterm");
  Type("\x1b[1;");
  EXPECT_FALSE(kb::KeyAvailable());
  clock_.Advance(kb::kEscapePauseMicros / 2);
  Type("5P");
  EXPECT_EQ(ReadAll(), (Bytes{0, 0x5E}));
}

TEST_F(KeyboardTest, IdleWaitWakesForThePendingEsc) {
  Attach("xterm");
  Type("\x1b");
  EXPECT_FALSE(kb::KeyAvailable());
  platform::host::IdleWait(1'000'000);
  EXPECT_EQ(clock_.MonotonicMicros(), kb::kEscapePauseMicros);
  EXPECT_EQ(ReadAll(), Bytes{0x1B});
}

TEST_F(KeyboardTest, ReadKeyByteWaitsForTheExtendedKeysScanCode) {
  Attach("xterm");
  Type("\x1b[6~");
  EXPECT_EQ(kb::ReadKeyByte(), 0);
  EXPECT_EQ(kb::ReadKeyByte(), 0x51);
  EXPECT_FALSE(kb::KeyAvailable());
}

// A closed terminal must neither hang the key read nor keep waking idle waits.
TEST_F(KeyboardTest, ClosedTerminalEndsReadingWithoutSpinning) {
  Attach("xterm");
  Type("k\x1b");
  ::close(pipe_[1]);
  pipe_[1] = -1;
  EXPECT_EQ(kb::ReadKeyByte(), 'k');
  EXPECT_EQ(kb::ReadKeyByte(), 0x1B);
  EXPECT_EQ(kb::ReadKeyByte(), 0);
  EXPECT_FALSE(platform::host::IdleWait(1000));
}

TEST_F(KeyboardTest, InjectedKeysComeFirstAndAsGiven) {
  Attach("xterm");
  Type("z");
  const std::uint8_t keys[] = {0, 0x44, 'y'};
  kb::InjectKeys(keys, 3);
  EXPECT_EQ(ReadAll(), (Bytes{0, 0x44, 'y', 'z'}));
}

}  // namespace
