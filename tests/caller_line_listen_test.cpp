// The other ways a board starts the door for a caller: on stdin and stdout as
// inetd or a socket unit does, and listening for one caller who comes in with
// Debian's telnet client or with socat.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using testsupport::ReadFile;
using namespace std::chrono_literals;

constexpr const char* kNow = "2024-06-15 10:00:00";
constexpr auto kWait = 30s;

// A program found on PATH, as a shell would find it.
std::string OnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  for (std::size_t start = 0;;) {
    std::size_t colon = dirs.find(':', start);
    std::string candidate = dirs.substr(start, colon - start) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return name;
    start = colon + 1;
  }
}

class CallerLineListenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::CallerBoard(dir.path());
    board.uploads.push_back({"C:\\UP\\TODAY.ZIP", "06-15-24", "08:00:00", 1});
    ASSERT_EQ(board::WriteBoard(board), "");
    drop = ReadFile(dir / "KVDOOR.1");
  }

  testsupport::PtyOptions Door(testsupport::PtyEnv env) const {
    return testsupport::DoorOnPty(dir.path(), 25, std::move(env), std::string("@") + kNow);
  }
  // The door on stdin and stdout `fd` (stderr too when `stderrAlso`), drawing
  // on the pty it was started from.
  testsupport::PtyOptions DoorOnStdio(int fd, bool stderrAlso, testsupport::PtyEnv env,
                                      const std::string& node = "1") const {
    testsupport::PtyOptions o = Door(std::move(env));
    const std::string n = std::to_string(fd);
    o.args = {"-c", "exec \"$0\" " + node + " <&" + n + " >&" + n + (stderrAlso ? " 2>&" + n : "") + " " + n + ">&-",
              o.path};
    o.path = "/bin/sh";
    return o;
  }
  doorkit::DoorInfoRecord DropBack() const { return testsupport::DropFileBack(dir / "KVDOOR.1"); }

  testsupport::TempDir dir;
  board::Board board;
  std::string drop;
};

TEST_F(CallerLineListenTest, ACallerOnStdioAndTheSysopOnTheTerminal) {
  for (bool hangUp : {false, true}) {
    SCOPED_TRACE(hangUp ? "SIGHUP" : "a key");
    CallerEnd caller(CallerEnd::kSocket);
    PtyScreen door(DoorOnStdio(caller.InheritedFd(), false, {{"DOOR_COM1", "stdio"}}));
    caller.DoorStarted();
    ASSERT_TRUE(caller.WaitForText("Any", kWait)) << testing::PrintToString(door.Screen().Text());
    // The sysop's screen is the terminal, with the status bar on it.
    ASSERT_TRUE(door.WaitForText("JOHN CALLER", kWait));
    if (hangUp)
      door.Signal(SIGHUP);
    else
      caller.Send("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    EXPECT_EQ(DropBack().CarrierLost(), hangUp);
    EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  }
}

// inetd puts the caller on stderr as well: the sysop's lines, here the kit's
// refusal of a bad node number, must not reach the caller.
TEST_F(CallerLineListenTest, NothingOfTheSysopsReachesACallerOnStderr) {
  CallerEnd caller(CallerEnd::kSocket);
  PtyScreen door(DoorOnStdio(caller.InheritedFd(), true, {{"DOOR_COM1", "stdio"}, {"DOOR_CONSOLE", "none"}}, "0"));
  caller.DoorStarted();
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  caller.Pump(100ms);
  EXPECT_EQ(caller.Received(), "");
}

// A board that runs the door on the caller's pty: that pty is also /dev/tty,
// and the sysop's screen must not be drawn on it.
TEST_F(CallerLineListenTest, ACallerOnTheControllingTerminalGetsNoSysopScreen) {
  PtyScreen caller(Door({{"DOOR_COM1", "stdio"}}));
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  caller.SendKeys("x");
  EXPECT_EQ(caller.WaitForExit(kWait), 0);
  EXPECT_EQ(caller.Output(), ReadFile(dir / "KVCAP1.CAP"));
}

TEST_F(CallerLineListenTest, ListenTakesOneCallerByTelnetOrSocat) {
  struct Client {
    const char* name;
    const char* options;
    std::vector<std::string> args;
  };
  for (const Client& client : {Client{"telnet", ",telnet", {"127.0.0.1", "PORT"}},
                               Client{"socat", "", {"STDIO,raw,echo=0", "TCP:127.0.0.1:PORT"}}}) {
    SCOPED_TRACE(client.name);
    std::remove((dir / "KVCAP1.CAP").c_str());
    const std::string port = std::to_string(testsupport::UnusedPort());
    PtyScreen door(Door({{"DOOR_COM1", "listen:127.0.0.1:" + port + client.options}}));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller on 127.0.0.1:" + port + " (Esc gives up)", kWait));
    testsupport::PtyOptions o;
    o.path = OnPath(client.name);
    for (std::string a : client.args) {
      if (auto at = a.find("PORT"); at != std::string::npos) a.replace(at, 4, port);
      o.args.push_back(a);
    }
    PtyScreen caller(o);
    ASSERT_TRUE(caller.WaitForText("Board Uploads", kWait)) << testing::PrintToString(caller.Screen().Text());
    ASSERT_TRUE(caller.WaitForText("Any", kWait));
    caller.SendKeys("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    // The door's connection is closed at its end: the client ends too.
    EXPECT_TRUE(caller.WaitForExit(kWait).has_value());
    EXPECT_FALSE(DropBack().CarrierLost());
    EXPECT_EQ(ReadFile(dir / "KVCAP1.CAP").find('\xFF'), std::string::npos);
  }
}

// tcp: calls the caller; at the end the connection is closed.
TEST_F(CallerLineListenTest, TcpCallsOut) {
  const auto [listener, port] = testsupport::ListenOnLoopback();
  PtyScreen door(Door({{"DOOR_COM1", "tcp:127.0.0.1:" + std::to_string(port)}}));
  int call = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(call, 0);
  timeval limit{30, 0};
  ::setsockopt(call, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string got;
  char buf[4096];
  while (got.find("Any") == std::string::npos) {
    ssize_t n = ::read(call, buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_EQ(::write(call, "x", 1), 1);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  ssize_t n;
  while ((n = ::read(call, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  EXPECT_EQ(n, 0);  // closed by the door
  EXPECT_EQ(got, ReadFile(dir / "KVCAP1.CAP"));
  ::close(call);
  ::close(listener);
}

TEST_F(CallerLineListenTest, EscGivesUpWaiting) {
  PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(testsupport::UnusedPort())}}));
  ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait));
  door.SendKeys("\x1b");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
}

// With no sysop's screen nobody can press Esc, and the wait says what ends it.
TEST_F(CallerLineListenTest, WithoutATerminalAStopSignalGivesUpWaiting) {
  const std::string port = std::to_string(testsupport::UnusedPort());
  PtyScreen door(Door({{"DOOR_COM1", "listen::" + port}, {"DOOR_CONSOLE", "none"}}));
  ASSERT_TRUE(door.WaitForText("Waiting for a caller on 127.0.0.1:" + port + " (SIGTERM gives up)", kWait));
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(kWait), 128 + SIGTERM);
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
}

}  // namespace
