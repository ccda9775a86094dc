// The real door serving a real caller: a board written by our tool with local
// mode off, the caller on a socket pair or a pty handed down as DOOR_COM1=fd:N,
// the sysop's console on a pty of its own, and what the caller sees read back
// through libvterm.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <iconv.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"
#include "support/stats_stream.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using testsupport::ReadFile;
using namespace std::chrono_literals;

using testsupport::kNow;
using testsupport::kWait;
using testsupport::kF1;

const std::vector<std::string> kSeven = {"FILE1.ZIP", "FILE2.ZIP", "FILE3.ZIP", "FILE4.ZIP",
                                         "FILE5.ZIP", "FILE6.ZIP", "TODAY.ZIP"};

class CallerLineDoorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::CallerBoard(dir.path());
    board.settingsLines[2] = "N";
    board.stats[1] = {5, 3, 3 * 1048576, 9, 1500, 0};
    for (int i = 1; i <= 6; ++i)
      board.uploads.push_back({"C:\\UP\\file" + std::to_string(i) + ".zip", "06-14-24",
                               "10:0" + std::to_string(i) + ":00", 1});
    board.uploads.push_back({"C:\\UP\\TODAY.ZIP", "06-15-24", "08:00:00", 1});
  }

  // Starts the door with the caller on `caller` and the sysop on a pty of its own.
  std::unique_ptr<PtyScreen> Start(CallerEnd& caller, std::string_view options = {},
                                   testsupport::PtyEnv env = {}) {
    EXPECT_EQ(board::WriteBoard(board), "");
    return testsupport::DoorForCaller(dir.path(), caller, std::string("@") + kNow, std::move(env), options);
  }

  testsupport::StatsScreenExpectation Expected(bool ansi) const {
    testsupport::StatsScreenExpectation e;
    e.ansi = ansi;
    e.title = "Board Uploads";
    e.names = kSeven;
    e.totals[0] = "003", e.totals[1] = "003", e.totals[2] = "005";
    e.totals[3] = "999", e.totals[4] = "000", e.totals[5] = "009";
    return e;
  }

  // Waits for the door's end, reading what the caller is sent meanwhile, as
  // a caller does: a door whose caller stopped reading would wait for it.
  std::optional<int> EndOfVisit(PtyScreen& door, CallerEnd& caller) {
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (door.Running() && std::chrono::steady_clock::now() < end) {
      caller.Pump(5ms);
      door.Pump();
    }
    std::optional<int> code = door.WaitForExit(1s);
    caller.Pump(50ms);
    return code;
  }

  doorkit::DoorInfoRecord DropBack() const { return testsupport::DropFileBack(dir / "KVDOOR.1"); }

  testsupport::TempDir dir;
  board::Board board;
};

TEST_F(CallerLineDoorTest, TheCallerGetsTheScreenAsCapturedAndAKeyEndsTheWait) {
  for (bool ansi : {true, false}) {
    for (auto kind : {CallerEnd::kSocket, CallerEnd::kPty}) {
      SCOPED_TRACE(std::string(ansi ? "ANSI" : "plain text") + (kind == CallerEnd::kPty ? " on a pty" : " on a socket"));
      std::remove((dir / "KVCAP1.CAP").c_str());
      board.graphicsMode = ansi ? "ANS" : "GR";
      CallerEnd caller(kind);
      termios before{};
      if (kind == CallerEnd::kPty) ::tcgetattr(caller.DoorEnd(), &before);
      auto door = Start(caller);
      ASSERT_TRUE(caller.WaitForText("Any", kWait)) << testing::PrintToString(caller.Screen().Text());
      EXPECT_TRUE(caller.Screen().Contains("Last 24hrs Uploads in Conference: Board Uploads"));
      EXPECT_TRUE(caller.Screen().Contains("Today: 003 Files 003 MB's 005 Calls"));
      caller.Send("x");
      EXPECT_EQ(EndOfVisit(*door, caller), 0);
      const std::string expected = testsupport::ExpectedStatsStream(Expected(ansi));
      EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP"), expected);
      caller.Pump(100ms);
      EXPECT_EQ(caller.Received(), expected);
      EXPECT_FALSE(DropBack().CarrierLost());
      EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
      if (kind == CallerEnd::kPty) {
        termios after{};
        ::tcgetattr(caller.DoorEnd(), &after);
        EXPECT_EQ(after.c_lflag, before.c_lflag);
        EXPECT_EQ(after.c_iflag, before.c_iflag);
        EXPECT_EQ(after.c_oflag, before.c_oflag);
      }
    }
  }
}

// The screen reaches the caller no faster than the line carries it: by any
// moment, no more than the line could have carried since the door started,
// less a group's worth the host may hand over at once. (A caller who reads
// late only makes that easier to keep; the door's start-up makes it easier
// too, so the line is slow enough for the screen to take over a second.)
TEST_F(CallerLineDoorTest, TheScreenComesNoFasterThanTheLine) {
  constexpr int kBaud = 9600;
  constexpr double kBytesPerSecond = kBaud / 10.0;  // 8N1: ten bits a character
  // One group: 100 ms of the line (96 bytes here).
  constexpr double kMostAtOnce = 0.100 * kBytesPerSecond + 2;
  board.baudRate = kBaud;
  CallerEnd caller(CallerEnd::kSocket);
  const auto started = std::chrono::steady_clock::now();
  auto door = Start(caller);
  // The most bytes seen beyond what the line could have carried by then.
  double worst = -kBytesPerSecond * std::chrono::duration<double>(kWait).count();
  const auto end = started + kWait;
  while (!caller.Screen().Contains("Any") && std::chrono::steady_clock::now() < end) {
    caller.Pump(2ms);
    const std::chrono::duration<double> since = std::chrono::steady_clock::now() - started;
    worst = std::max(worst, static_cast<double>(caller.Received().size()) - since.count() * kBytesPerSecond);
  }
  ASSERT_TRUE(caller.Screen().Contains("Any")) << testing::PrintToString(caller.Screen().Text());
  ASSERT_GT(caller.Received().size(), 1000u);  // the line's work, not the start-up, decides
  EXPECT_LE(worst, kMostAtOnce);
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);
}

// The host is handed a streaming screen a group at a time, one write for
// 100 ms of the line: counted with strace on the real door, a screen of some
// twenty kilobytes at 115200 bit/s takes a few dozen writes, where a write a
// character would take one for each byte.
TEST_F(CallerLineDoorTest, AStreamingScreenCostsTheHostOneWriteAGroup) {
  for (int i = 0; i < 1000; ++i)
    board.uploads.push_back({"C:\\UP\\MORE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  CallerEnd caller(CallerEnd::kSocket);
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string trace = dir / "writes.trace";
  testsupport::PtyOptions o = testsupport::DoorOnPty(dir.path(), 25, {caller.Setting()}, std::string("@") + kNow);
  o.args = {"-f", "-qq", "-e", "trace=sendto", "-o", trace, o.path, "1"};
  o.path = "/usr/bin/strace";
  ASSERT_TRUE(testsupport::Exists(o.path)) << "strace is not installed (scripts/install-deps.sh installs it)";
  const std::string fd = "sendto(" + std::to_string(caller.InheritedFd()) + ",";
  PtyScreen door(o);
  caller.DoorStarted();
  // The sysop's screen is read too: a terminal that takes nothing holds the door up.
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!caller.Screen().Contains("Any") && std::chrono::steady_clock::now() < end) {
    caller.Pump(5ms);
    door.Pump();
  }
  ASSERT_TRUE(caller.Screen().Contains("Any"));
  caller.Send("x");
  ASSERT_EQ(EndOfVisit(door, caller), 0);
  const std::string log = ReadFile(trace);
  std::size_t writes = 0;
  for (std::size_t at = log.find(fd); at != std::string::npos; at = log.find(fd, at + 1)) ++writes;
  const std::size_t bytes = caller.Received().size();
  ASSERT_GT(bytes, 15'000u);
  EXPECT_GT(writes, 0u);
  EXPECT_LE(writes * 100, bytes) << writes << " writes for " << bytes << " bytes";
}

// The board goes on with the caller after the door: the stream it handed is
// still open both ways, and what the caller typed after the door's last key
// is still in it.
TEST_F(CallerLineDoorTest, AHandedStreamStaysOpenWithTheTypeaheadInIt) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  caller.Send("x");
  ASSERT_EQ(EndOfVisit(*door, caller), 0);
  caller.Send("G\r");
  std::string board;
  pollfd p{caller.DoorEnd(), POLLIN, 0};
  while (board.size() < 2 && ::poll(&p, 1, 5000) > 0) {
    char buf[16];
    ssize_t n = ::read(caller.DoorEnd(), buf, sizeof buf);
    if (n <= 0) break;
    board.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(board, "G\r");
  ASSERT_EQ(::write(caller.DoorEnd(), "Main Menu", 9), 9);
  EXPECT_TRUE(caller.WaitForText("Main Menu", 5s));
}

// A caller who takes nothing for a while misses nothing: what the socket does
// not take waits in the door and goes out once the caller reads again.
TEST_F(CallerLineDoorTest, ACallerWhoReadsLateGetsEveryByte) {
  CallerEnd caller(CallerEnd::kSocket);
  int small = 1;  // the least the host allows
  ::setsockopt(caller.InheritedFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  auto door = Start(caller);
  ASSERT_TRUE(door->WaitForText("Smack", kWait));
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);
  caller.Pump(100ms);
  EXPECT_EQ(caller.Received(), ReadFile(dir / "KVCAP1.CAP"));
}

// A caller who stops reading in the middle of the screen costs the door no
// send it knows the host will refuse: it waits for room instead of asking
// again and again, and the caller who reads again gets every byte. Counted
// with strace: the sends the host refused over a stall of three seconds.
TEST_F(CallerLineDoorTest, ACallerWhoStopsReadingCostsNoRetriesAndGetsTheRest) {
  board.baudRate = 115200;
  for (int i = 0; i < 1000; ++i)
    board.uploads.push_back({"C:\\UP\\MORE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  CallerEnd caller(CallerEnd::kSocket);
  int small = 1;  // the least the host allows
  ::setsockopt(caller.InheritedFd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string trace = dir / "sends.trace";
  testsupport::PtyOptions o = testsupport::DoorOnPty(dir.path(), 25, {caller.Setting()}, std::string("@") + kNow);
  o.args = {"-f", "-qq", "-e", "trace=sendto", "-o", trace, o.path, "1"};
  o.path = "/usr/bin/strace";
  ASSERT_TRUE(testsupport::Exists(o.path)) << "strace is not installed (scripts/install-deps.sh installs it)";
  PtyScreen door(o);
  caller.DoorStarted();
  ASSERT_TRUE(caller.WaitForText("Last 24hrs", kWait));
  const auto stallEnd = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < stallEnd) door.Pump(10ms);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  caller.Send("x");
  ASSERT_EQ(EndOfVisit(door, caller), 0);
  caller.Pump(100ms);
  EXPECT_EQ(caller.Received(), ReadFile(dir / "KVCAP1.CAP"));
  const std::string log = ReadFile(trace);
  std::size_t refused = 0;
  for (std::size_t at = log.find("EAGAIN"); at != std::string::npos; at = log.find("EAGAIN", at + 1)) ++refused;
  EXPECT_LE(refused, 20u) << log.substr(0, 2000);
}

TEST_F(CallerLineDoorTest, AHangUpEndsTheVisitWithCarrierLost) {
  for (auto kind : {CallerEnd::kSocket, CallerEnd::kPty}) {
    for (bool midScreen : {true, false}) {
      SCOPED_TRACE(std::string(midScreen ? "in the middle of the screen" : "at the key prompt") +
                   (kind == CallerEnd::kPty ? " on a pty" : " on a socket"));
      // Slow enough to hang up in the middle of the screen.
      board.baudRate = midScreen ? 9600 : 115200;
      CallerEnd caller(kind);
      auto door = Start(caller);
      if (midScreen) {
        ASSERT_TRUE(caller.WaitForText("Last 24hrs", kWait));
      } else {
        ASSERT_TRUE(caller.WaitForText("Any", kWait));
      }
      caller.HangUp();
      EXPECT_EQ(EndOfVisit(*door, caller), 0);
      EXPECT_TRUE(DropBack().CarrierLost());
      EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
    }
  }
}

// The row and column where `text` starts on `screen`; {0, 0} when it is not there.
std::pair<int, int> Find(const testsupport::VtScreen& screen, std::string_view text) {
  for (int row = 1; row <= screen.Rows(); ++row) {
    std::string cells;
    std::vector<int> columnAt;
    for (int col = 1; col <= screen.Cols(); ++col) {
      columnAt.insert(columnAt.end(), screen.At(row, col).text.size(), col);
      cells += screen.At(row, col).text;
    }
    if (auto at = cells.find(text); at != std::string::npos) return {row, columnAt[at]};
  }
  return {0, 0};
}

// How often the kernel has run `pid`: each wake of the door is one more.
long RunCount(pid_t pid) {
  std::istringstream in(ReadFile("/proc/" + std::to_string(pid) + "/schedstat"));
  long onCpu = 0, waiting = 0, runs = -1;
  in >> onCpu >> waiting >> runs;
  return runs;
}

// An idle chat wakes the door as seldom as the key prompt does: only keys
// make it look again within a tick, not the chat's own turns. Counted from
// the kernel's count of the door's runs over the same stretch of each.
TEST_F(CallerLineDoorTest, AnIdleChatWakesAsSeldomAsTheKeyPrompt) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  const auto runsOver = [&](std::chrono::milliseconds stretch) {
    const long before = RunCount(door->Pid());
    const auto end = std::chrono::steady_clock::now() + stretch;
    while (std::chrono::steady_clock::now() < end) {
      caller.Pump(10ms);
      door->Pump();
    }
    return RunCount(door->Pid()) - before;
  };
  runsOver(500ms);
  const long atPrompt = runsOver(3s);
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  runsOver(1500ms);
  const long inChat = runsOver(3s);
  ASSERT_GE(atPrompt, 0);
  // Waking at every tick would be some 55 runs.
  EXPECT_LE(inChat, 2 * atPrompt + 8) << "at the key prompt " << atPrompt;
  // A key still shows at once.
  caller.Send("q");
  EXPECT_TRUE(caller.WaitForText("q", kWait));
  caller.Send("\rexit\r");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);
}

TEST_F(CallerLineDoorTest, TheCallersSideOfTheChat) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));

  // The caller's words come in the caller's colour, the sysop's in the sysop's.
  caller.Send("Zork\r");
  ASSERT_TRUE(caller.WaitForText("Zork", kWait));
  auto [zorkRow, zorkCol] = Find(caller.Screen(), "Zork");
  EXPECT_EQ(caller.Screen().At(zorkRow, zorkCol).PcForeground(), 5);
  EXPECT_TRUE(door->WaitForText("Zork", kWait));
  door->SendKeys("Plugh\r");
  ASSERT_TRUE(caller.WaitForText("Plugh", kWait));
  auto [plughRow, plughCol] = Find(caller.Screen(), "Plugh");
  EXPECT_EQ(caller.Screen().At(plughRow, plughCol).PcForeground(), 2);

  // A cursor key does nothing; Ctrl-X takes back the line typed so far.
  const auto showsRow = [](std::string text) {
    return [text](const testsupport::VtScreen& s) {
      for (int row = 1; row <= s.Rows(); ++row)
        if (s.RowText(row) == text) return true;
      return false;
    };
  };
  caller.Send("\x1b[Aabc");
  ASSERT_TRUE(caller.WaitUntil(showsRow("abc"), kWait));
  ASSERT_TRUE(door->WaitUntil(showsRow("abc"), kWait));
  caller.Send("\x18");
  EXPECT_TRUE(caller.WaitUntil([](const testsupport::VtScreen& s) { return !s.Contains("abc"); }, kWait));
  EXPECT_TRUE(door->WaitUntil([](const testsupport::VtScreen& s) { return !s.Contains("abc"); }, kWait));
  EXPECT_FALSE(caller.Screen().Contains("[A"));

  // EXIT ends the chat, typed half by each side.
  caller.Send("ex");
  ASSERT_TRUE(door->WaitUntil(showsRow("ex"), kWait));
  door->SendKeys("it");
  ASSERT_TRUE(caller.WaitUntil(showsRow("exit"), kWait));
  caller.Send("\r");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);

  const std::string sent = ReadFile(dir / "KVCAP1.CAP");
  EXPECT_NE(sent.find("\x1b[35mZork"), std::string::npos);
  EXPECT_NE(sent.find("\x1b[32mPlugh"), std::string::npos);
  EXPECT_NE(sent.find("abc\b \b\b \b\b \b"), std::string::npos);
  // The line gets each BS as BS SP BS.
  std::string widened;
  for (char c : sent) widened += c == '\b' ? std::string("\b \b") : std::string(1, c);
  caller.Pump(100ms);
  EXPECT_EQ(caller.Received(), widened);
}

// Linux telnet, PuTTY and most terminals send DEL for Backspace: from either
// side it erases as BS does, and both screens agree. The sysop's terminal type
// is one whose terminfo has Backspace as BS, so DEL comes as a key of its own.
TEST_F(CallerLineDoorTest, DelFromEitherSideOfTheChatErasesAsBackspaceDoes) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller, {}, {{"TERM", "vt220"}});
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  const auto showsRow = [](std::string text) {
    return [text](const testsupport::VtScreen& s) {
      for (int row = 1; row <= s.Rows(); ++row)
        if (s.RowText(row) == text) return true;
      return false;
    };
  };
  caller.Send("abc\x7f");
  ASSERT_TRUE(caller.WaitUntil(showsRow("ab"), kWait)) << testing::PrintToString(caller.Screen().Text());
  ASSERT_TRUE(door->WaitUntil(showsRow("ab"), kWait)) << testing::PrintToString(door->Screen().Text());
  door->SendKeys("xyz\x7f");
  EXPECT_TRUE(caller.WaitUntil(showsRow("abxy"), kWait)) << testing::PrintToString(caller.Screen().Text());
  EXPECT_TRUE(door->WaitUntil(showsRow("abxy"), kWait)) << testing::PrintToString(door->Screen().Text());
  door->SendKeys("\x1b");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);
  const std::string sent = ReadFile(dir / "KVCAP1.CAP");
  // The sysop's colour comes between the two sides' words.
  EXPECT_NE(sent.find("abc\b \b"), std::string::npos) << testing::PrintToString(sent);
  EXPECT_NE(sent.find("xyz\b \b"), std::string::npos) << testing::PrintToString(sent);
  EXPECT_EQ(sent.find('\x7f'), std::string::npos);
}

// A UTF-8 terminal gets each byte's glyph and types UTF-8; the capture keeps code page 437.
TEST_F(CallerLineDoorTest, AUtf8CallerSeesTheGlyphsAndTypesThem) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller, ",utf8");
  ASSERT_TRUE(caller.WaitForText("Smack\u2553Any\u2553Key\u2553", kWait))
      << testing::PrintToString(caller.Screen().Text());
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  caller.Send("caf\u00e9\r");
  ASSERT_TRUE(caller.WaitForText("caf\u00e9", kWait));
  EXPECT_TRUE(door->WaitForText("caf\u00e9", kWait));
  door->SendKeys("\x1b");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);

  const std::string sent = ReadFile(dir / "KVCAP1.CAP");
  EXPECT_NE(sent.find("\xD6"), std::string::npos);
  EXPECT_EQ(caller.Received().find("\xD6"), std::string::npos);
  EXPECT_NE(sent.find("caf\x82"), std::string::npos);
  EXPECT_EQ(sent.find("\xC3"), std::string::npos);
}

// What the C library's CP437 conversion makes of `bytes`: the standard table,
// kept apart from the door's own.
std::string Cp437ByIconv(const std::string& bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP437");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "(no CP437 in iconv)";
  std::string in = bytes, out(bytes.size() * 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  std::size_t inLeft = in.size(), outLeft = out.size();
  const bool whole = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
  iconv_close(cd);
  if (!whole) return "(iconv refused it)";
  out.resize(out.size() - outLeft);
  return out;
}

// Every byte from 80h up, a quarter of them at a time in the title, reaches a
// UTF-8 caller and the sysop's screen as its code page 437 glyph.
TEST_F(CallerLineDoorTest, EveryHighByteIsItsCodePage437Glyph) {
  for (int first = 0x80; first <= 0xE0; first += 0x20) {
    std::string title;
    for (int c = first; c < first + 0x20; ++c) title += static_cast<char>(c);
    const std::string glyphs = Cp437ByIconv(title);
    SCOPED_TRACE(testing::PrintToString(glyphs));
    board.settingsLines[0] = title;
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller, ",utf8");
    ASSERT_TRUE(caller.WaitForText("Any", kWait)) << testing::PrintToString(caller.Screen().Text());
    EXPECT_NE(caller.Received().find(glyphs), std::string::npos)
        << testing::PrintToString(caller.Screen().RowText(2));
    EXPECT_TRUE(door->WaitForText(glyphs, kWait)) << testing::PrintToString(door->Screen().Text());
    caller.Send("x");
    EXPECT_EQ(EndOfVisit(*door, caller), 0);
  }
}

// The telnet client's opening negotiation and its CR NUL are answered or
// swallowed: they neither end the key wait nor reach the screen.
TEST_F(CallerLineDoorTest, TelnetNegotiationNeverReachesTheDoor) {
  constexpr std::string_view kIac = "\xFF";
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller, ",telnet");
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  // The server's own offer: it echoes, suppresses go-ahead and speaks binary.
  EXPECT_TRUE(caller.Received().starts_with(kIac)) << testing::PrintToString(caller.Received().substr(0, 20));
  // DO ECHO, DO SGA, WILL TERMINAL-TYPE, WILL NAWS, a NUL.
  const std::size_t before = caller.Received().size();
  caller.Send("\xFF\xFD\x01\xFF\xFD\x03\xFF\xFB\x18\xFF\xFB\x1F");
  caller.Send(std::string_view("\0", 1));
  // The door refuses terminal type and window size: DONT 24 and DONT 31.
  ASSERT_TRUE(caller.WaitUntil([&](const testsupport::VtScreen&) {
    return caller.Received().find("\xFF\xFE\x1F", before) != std::string::npos;
  }, kWait));
  EXPECT_NE(caller.Received().find("\xFF\xFE\x18", before), std::string::npos);
  door->Pump(100ms);
  EXPECT_TRUE(door->Running());

  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  caller.Send(std::string_view("one\r\0two\r\nthree\r", 15));
  ASSERT_TRUE(door->WaitForText("three", kWait));
  door->SendKeys("\x1b");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);

  const std::string sent = ReadFile(dir / "KVCAP1.CAP");
  EXPECT_NE(sent.find("one\r\ntwo\r\nthree\r\n"), std::string::npos);
  EXPECT_EQ(sent.find('\xFF'), std::string::npos);
  EXPECT_EQ(sent.find('\0'), std::string::npos);
}

// A client's start of compressed input (IAC SB COMPRESS2 IAC SE), an option
// the door never agreed to, leaves what it types after it as typed: a chat
// line, then the key that ends the prompt.
TEST_F(CallerLineDoorTest, AClientCannotTurnOnCompressionOfItsInput) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller, ",telnet");
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  caller.Send("\xFF\xFA\x56\xFF\xF0plain\r");
  EXPECT_TRUE(door->WaitForText("plain", kWait));
  door->SendKeys("\x1b");
  ASSERT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(*door, caller), 0);
}

// Whether `bytes` are telnet commands and nothing else: nothing of the screen.
bool OnlyTelnetCommands(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    if (bytes[i] != '\xFF' || i + 1 >= bytes.size()) return false;
    const auto command = static_cast<std::uint8_t>(bytes[i + 1]);
    if (command == 0xFA) {  // SB ... IAC SE
      const std::size_t end = bytes.find("\xFF\xF0", i);
      if (end == std::string_view::npos) return false;
      i = end + 2;
    } else if (command >= 0xFB && i + 3 <= bytes.size()) {
      i += 3;
    } else {
      return false;
    }
  }
  return true;
}

// On a telnet line with no character set given, the client's terminal type
// chooses it before the first screen: a Unix terminal gets the prompt's
// glyphs in UTF-8, a BBS terminal, a client that will not say and one that
// stays silent get code page 437; one that stays silent because it agreed
// before, to the board, answers when asked directly. ,cp437 and ,utf8 ask
// nothing. The capture
// file keeps code page 437 whatever the caller gets.
TEST_F(CallerLineDoorTest, ATelnetClientsTerminalTypeChoosesTheCharacterSet) {
  const std::string kDoTerminalType = "\xFF\xFD\x18", kSend = "\xFF\xFA\x18\x01\xFF\xF0";
  const struct {
    const char* client;
    const char* options;
    const char* answer;  // WILL and these types, WONT, or nothing
    std::vector<std::string> types;
    bool utf8;
  } cases[] = {
      {"xterm, answering late", ",telnet", "will", {"XTERM-256COLOR"}, true},
      {"a client's name, then its terminal", ",telnet", "will", {"MUDLET", "XTERM"}, true},
      {"SyncTERM-like", ",telnet", "will", {"SyncTERM", "ANSI"}, false},
      {"one that refuses", ",telnet", "wont", {}, false},
      {"a silent one", ",telnet", "", {}, false},
      {"xterm that agreed with the board before", ",telnet", "", {"XTERM"}, true},
      {"xterm told code page 437", ",telnet,cp437", "will", {"XTERM"}, false},
      {"ANSI told UTF-8", ",telnet,utf8", "will", {"ANSI"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.client);
    std::remove((dir / "KVCAP1.CAP").c_str());
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller, c.options);
    const bool asked = std::string_view(c.options) == ",telnet";
    if (asked) {
      ASSERT_TRUE(caller.WaitUntil([&](const auto&) { return caller.Received().find(kDoTerminalType) != std::string::npos; }));
      if (std::string_view(c.answer) == "wont") caller.Send("\xFF\xFC\x18");
      if (std::string_view(c.answer) == "will") caller.Send("\xFF\xFB\x18");
      for (std::size_t i = 0; i <= c.types.size() && !c.types.empty(); ++i) {
        ASSERT_TRUE(caller.WaitUntil([&](const auto&) {
          std::size_t sends = 0;
          for (std::size_t at = 0; (at = caller.Received().find(kSend, at)) != std::string::npos; at += kSend.size()) ++sends;
          return sends > i;
        }));
        // A slow answer: the door still sends nothing of its screen.
        if (i == 0) caller.Pump(200ms);
        EXPECT_TRUE(OnlyTelnetCommands(caller.Received())) << testing::PrintToString(caller.Received());
        caller.Send(std::string("\xFF\xFA\x18\0", 4) + c.types[std::min(i, c.types.size() - 1)] + "\xFF\xF0");
      }
    }
    ASSERT_TRUE(caller.WaitForText("Any", kWait)) << testing::PrintToString(caller.Received());
    EXPECT_EQ(caller.Received().find(kDoTerminalType) != std::string::npos, asked);
    // The telnet commands reach this caller's screen too: the prompt is read as bytes.
    const std::string_view glyph = c.utf8 ? "\xE2\x95\x93" : "\xD6";
    EXPECT_NE(caller.Received().find("[" + std::string(glyph) + "\x1B[37mSmack"), std::string::npos)
        << testing::PrintToString(caller.Received());
    EXPECT_EQ(caller.Received().find(c.utf8 ? "\xD6" : "\xE2\x95\x93"), std::string::npos);
    caller.Send("x");
    EXPECT_EQ(EndOfVisit(*door, caller), 0);
    const std::string kept = ReadFile(dir / "KVCAP1.CAP");
    EXPECT_NE(kept.find("\xD6"), std::string::npos);
    EXPECT_EQ(kept.find("\xE2\x95\x93"), std::string::npos);
  }
}

// A serial port, here a pty's, through termios: the same visit, and the end
// of the line (the other side closing) is carrier loss.
TEST_F(CallerLineDoorTest, ASerialPortCarriesTheCall) {
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "hang-up" : "a key");
    CallerEnd caller(CallerEnd::kPty);
    termios before{};
    ::tcgetattr(caller.DoorEnd(), &before);
    EXPECT_EQ(board::WriteBoard(board), "");
    PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_COM1", caller.DevicePath()}},
                                          std::string("@") + kNow));
    caller.DoorStarted();
    door.Pump(100ms);
  ASSERT_TRUE(caller.WaitForText("Any", kWait)) << door.Output();
    if (hangUp)
      caller.HangUp();
    else
      caller.Send("x");
    EXPECT_EQ(EndOfVisit(door, caller), 0);
    EXPECT_EQ(DropBack().CarrierLost(), hangUp);
    if (!hangUp) {
      termios after{};
      ::tcgetattr(caller.DoorEnd(), &after);
      EXPECT_EQ(after.c_lflag, before.c_lflag);
      EXPECT_EQ(after.c_cflag, before.c_cflag);
    }
  }
}

// base= and irq= put the card where the node configuration's port fields
// (address, IRQ and the IRQ's vector) send the driver; a card elsewhere is not found.
TEST_F(CallerLineDoorTest, TheCardSitsWhereTheSettingPutsIt) {
  struct Case {
    std::string comBase;
    std::uint8_t comIrq;
    std::string comVector;
    std::string options;
    bool opens;
  };
  for (const Case& c : {Case{"$2F8", 0, "", ",base=0x2F8", true}, Case{"", 5, "$0D", ",irq=5", true},
                        Case{"$2E8", 7, "$0F", ",base=0x2E8,irq=7", true}, Case{"$2F8", 0, "", "", false}}) {
    SCOPED_TRACE(c.comBase + " " + std::to_string(c.comIrq) + " " + c.options);
    board.comBase = c.comBase;
    board.comIrq = c.comIrq;
    board.comVector = c.comVector;
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller, c.options);
    if (c.opens) {
      ASSERT_TRUE(caller.WaitForText("Any", kWait)) << testing::PrintToString(door->Screen().Text());
      caller.Send("x");
    } else {
      EXPECT_TRUE(door->WaitForText("Failed to open port: 8906", kWait));
    }
    EXPECT_EQ(EndOfVisit(*door, caller), 0);
    // Where the card is not found, the sysop is told the setting that puts it there.
    if (!c.opens) {
      EXPECT_NE(door->Output().find("base=0x2F8"), std::string::npos) << door->Output();
    }
  }
}

TEST_F(CallerLineDoorTest, ALineThatDoesNotOpenIsAPortThatDoesNotOpen) {
  board.captureOn = false;
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  struct Case {
    std::string value;
    std::string reason;
  };
  const std::string port = std::to_string(testsupport::UnusedPort());
  const Case cases[] = {
      {"fd:999", "descriptor 999 is not open"},
      {"/nonexistent/ttyS9", "/nonexistent/ttyS9: No such file or directory"},
      {"tcp:127.0.0.1:" + port, "cannot connect to 127.0.0.1 port " + port + ": Connection refused"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto run = testsupport::RunDoorOn(dir.path(), "1", kNow, {{"DOOR_COM1", c.value}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "daytally: DOOR_COM1=\"" + c.value + "\": " + c.reason +
                           "\n\xE2\x96\xA0 Failed to open port: 8906\n");
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
  }
}

TEST_F(CallerLineDoorTest, ABadSettingIsRefusedBeforeAnythingIsTouched) {
  constexpr const char* kForms = "; give stdio, fd:N, tcp:HOST:PORT, listen:HOST:PORT, a device path or door32:PATH, "
                                 "optionally followed by ,telnet ,utf8 or ,cp437 ,base=0xHHH ,irq=N\n";
  const struct {
    const char* value;
    const char* reason;
  } cases[] = {
      {"tcp:localhost", "the port must be a number from 1 to 65535"},
      // Taken, it was a host no message could name as written: "[x".
      {"tcp:[[x]:2", "an IPv6 address goes in one pair of brackets"},
  };
  ASSERT_EQ(board::WriteBoard(board), "");
  const std::string drop = ReadFile(dir / "KVDOOR.1");
  for (const auto& c : cases) {
    auto run = testsupport::RunDoorOn(dir.path(), "1", kNow, {{"DOOR_COM2", c.value}});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, std::string("daytally: setting DOOR_COM2=\"") + c.value + "\" is not valid: " + c.reason + kForms);
    EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
    EXPECT_FALSE(testsupport::Exists(dir / "KVCAP1.CAP"));
  }
}

// A caller the door turns away before its screen gets one short line, in the
// line's character set and after the telnet offers, naming the node and
// nothing from outside; then the line closes as before. The sysop's reason
// stays on the sysop's side.
TEST_F(CallerLineDoorTest, ACallerTurnedAwayIsToldInOneLine) {
  const std::string kCp437 = "\r\n\xFE This door cannot run on node 1 now; please try again later.\r\n";
  const std::string kUtf8 = "\r\n\xE2\x96\xA0 This door cannot run on node 1 now; please try again later.\r\n";
  struct Case {
    const char* what;
    std::string options;
    testsupport::PtyEnv env;
    std::function<void(board::Board&)> spoil;
    std::string node;
    std::string told;
    std::string sysop;  // what the sysop's side says
    std::string removed = "";  // a file of the board taken away
    const char* alsoOn = nullptr;  // a second port given the same line
  };
  const Case cases[] = {
      {"a refused setting", "", {{"DOOR_ROWS", "99"}}, nullptr, "1", kCp437, "DOOR_ROWS=\"99\""},
      {"a refused setting, telnet", ",telnet", {{"DOOR_ROWS", "99"}}, nullptr, "1", kCp437, "DOOR_ROWS"},
      {"a refused setting, the line on two ports", "", {{"DOOR_ROWS", "99"}}, nullptr, "1", kCp437, "DOOR_ROWS", "",
       "DOOR_COM2"},
      {"a fault before the screen, the line on two ports", "", {}, nullptr, "1", kCp437, "Runtime error 2",
       "DAYTALLY.CFG", "DOOR_COM2"},
      {"a fault before the screen, UTF-8", ",utf8", {}, nullptr, "1", kUtf8, "Runtime error 2", "DAYTALLY.CFG"},
      {"a fault before the screen, telnet", ",telnet", {}, nullptr, "1", kCp437, "Runtime error 2", "DAYTALLY.CFG"},
      {"a missing drop file", "", {}, nullptr, "1", kCp437, "KVDOOR.1", "KVDOOR.1"},
      {"no line for the node's port", "", {}, [](board::Board& b) { b.comPort = 2; }, "1", kCp437,
       "Failed to open port"},
      {"no node", "", {}, nullptr, "0",
       "\r\n\xFE This door cannot run now; please try again later.\r\n", "Invalid Node Number!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    board::Board b = board;
    if (c.spoil) c.spoil(b);
    ASSERT_EQ(board::WriteBoard(b), "");
    if (!c.removed.empty()) std::remove((dir / c.removed).c_str());
    CallerEnd caller(CallerEnd::kSocket);
    testsupport::PtyEnv env = c.env;
    env.push_back(caller.Setting(c.options));
    if (c.alsoOn) env.push_back({c.alsoOn, env.back().second});
    testsupport::PtyOptions o = testsupport::DoorOnPty(dir.path(), 25, env, std::string("@") + kNow);
    o.args = {c.node};
    PtyScreen door(o);
    caller.DoorStarted();
    EXPECT_EQ(EndOfVisit(door, caller), c.sysop.starts_with("Runtime error 2") ? 2 : 0);
    const std::string& got = caller.Received();
    ASSERT_TRUE(got.ends_with(c.told)) << testing::PrintToString(got);
    // Before it, only the telnet offers.
    const std::string before = got.substr(0, got.size() - c.told.size());
    EXPECT_TRUE(before.empty() || (c.options == ",telnet" && before.starts_with("\xFF"))) << testing::PrintToString(before);
    EXPECT_TRUE(door.Screen().Contains(c.sysop) || door.Output().find(c.sysop) != std::string::npos) << door.Output();
  }
}

// A fault once the caller has had the screen (here the drop file cannot be
// written back whole) is no turning away: nothing is added after the screen.
TEST_F(CallerLineDoorTest, AFaultAfterTheScreenAddsNoLine) {
  board.captureOn = false;
  ASSERT_EQ(board::WriteBoard(board), "");
  CallerEnd caller(CallerEnd::kSocket);
  testsupport::PtyOptions o = testsupport::DoorOnPty(dir.path(), 25, {caller.Setting()}, std::string("@") + kNow);
  // Files of at most 1 KB: the listing fits, the 1453-byte drop file does not.
  o.args = {"-c", "ulimit -f 2; exec \"$0\" 1", o.path};
  o.path = "/bin/sh";
  PtyScreen door(o);
  caller.DoorStarted();
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  caller.Send("x");
  EXPECT_EQ(EndOfVisit(door, caller), 101) << door.Output();
  EXPECT_EQ(caller.Received().find("cannot run"), std::string::npos) << testing::PrintToString(caller.Received());
}

// A second door on a busy node tells its caller so, and the first visit goes on.
TEST_F(CallerLineDoorTest, TheCallerOfABusyNodeIsToldWhichNode) {
  CallerEnd first(CallerEnd::kSocket), second(CallerEnd::kSocket);
  auto visit = Start(first);
  ASSERT_TRUE(first.WaitForText("Any", kWait));
  auto turnedAway = Start(second, ",utf8");
  EXPECT_EQ(EndOfVisit(*turnedAway, second), 0);
  EXPECT_EQ(second.Received(), "\r\n\xE2\x96\xA0 This door cannot run on node 1 now; please try again later.\r\n");
  EXPECT_TRUE(visit->Running());
  first.Send("x");
  EXPECT_EQ(EndOfVisit(*visit, first), 0);
  EXPECT_FALSE(first.Received().find("cannot run") != std::string::npos);
}

// daytally --check says whether the node's line setting is there and parses,
// and whether a device it names exists, but opens no caller's line: a door
// listening or calling out would be seen here.
TEST_F(CallerLineDoorTest, CheckLooksAtTheNodesLineWithoutOpeningIt) {
  ASSERT_EQ(board::WriteBoard(board), "");
  const testsupport::LoopbackListener listening = testsupport::ListenOnLoopback(SOCK_NONBLOCK);
  const int listener = listening.fd;
  const std::string port = std::to_string(listening.port);
  const std::string unused = std::to_string(testsupport::UnusedPort());
  struct Case {
    std::map<std::string, std::string> env;
    std::string out;
  };
  const Case cases[] = {
      {{{"DOOR_COM1", "tcp:127.0.0.1:" + port + ",telnet"}}, "node 1: ready\n"},
      {{{"DOOR_COM1", "listen::" + unused}}, "node 1: ready\n"},
      {{{"DOOR_COM1", "stdio"}}, "node 1: ready\n"},
      {{{"DOOR_COM1", "/nonexistent/ttyS9"}},
       "daytally: DOOR_COM1=\"/nonexistent/ttyS9\": /nonexistent/ttyS9: No such file or directory\nnode 1: 1 problem\n"},
      {{{"DOOR_COM2", "stdio"}},
       "daytally: DOOR_COM1 is not set (DOOR_COM2 is), and the node configuration puts the caller on COM1: give "
       "DOOR_COM1=stdio for inetd, xinetd or a socket unit, or DOOR_COM1=listen:0.0.0.0:2323,telnet to wait for a "
       "telnet caller\nnode 1: 1 problem\n"},
      {{{"DOOR_COM1", "tcp:127.0.0.1:" + port + ";telnet"}, {"DOOR_ROWS", "24"}},
       "daytally: setting DOOR_COM1=\"tcp:127.0.0.1:" + port + ";telnet\" is not valid: did you mean DOOR_COM1=tcp:127.0.0.1:" +
           port + ",telnet? (\";\" for \",\")\ndaytally: setting DOOR_ROWS=\"24\" is not valid: 25, 43 or 50\n"
           "node 1: 2 problems\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    testsupport::RunOptions o;
    o.args = {"--check", "1"};
    o.cwd = dir.path();
    o.env = c.env;
    o.env["SYSTEM"] = dir.path();
    const testsupport::RunResult r = testsupport::Run(o);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.exitCode, c.out.ends_with("ready\n") ? 0 : 1);
    if (c.env.begin()->second.starts_with("listen:")) {
      // Nothing listens there: the check let the port be.
      const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      at.sin_port = htons(static_cast<std::uint16_t>(std::stoi(unused)));
      EXPECT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
      ::close(probe);
    }
  }
  EXPECT_LT(::accept(listener, nullptr, nullptr), 0) << "the check called out";
  ::close(listener);
}

}  // namespace

namespace {

// A TCP connection handed to the door (inetd's stdio, fd:N): the door turns
// Nagle's delay off on it, so a small write behind one the caller has not
// acknowledged yet goes out at once.
TEST(CallerLineNoDelayTest, TheDoorSendsWithoutDelayOnAHandedTcpSocket) {
  testsupport::TempDir dir;
  ASSERT_EQ(board::WriteBoard(testsupport::CallerBoard(dir.path())), "");
  const testsupport::LoopbackListener listener = testsupport::ListenOnLoopback();
  const int caller = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(listener.port));
  ASSERT_EQ(::connect(caller, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  const int handed = ::accept(listener.fd, nullptr, nullptr);  // inherited: no close-on-exec
  ASSERT_GE(handed, 0);
  auto option = [&] {
    int on = -1;
    socklen_t size = sizeof on;
    EXPECT_EQ(::getsockopt(handed, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    return on;
  };
  ASSERT_EQ(option(), 0) << "the board's socket starts with Nagle's delay on";
  PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_COM1", "fd:" + std::to_string(handed)}},
                                        std::string("@") + kNow));
  pollfd p{caller, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "the screen came";
  EXPECT_NE(option(), 0);
  door.Signal(SIGTERM);
  door.WaitForExit(kWait);
  for (int fd : {caller, handed, listener.fd}) ::close(fd);
}

}  // namespace
