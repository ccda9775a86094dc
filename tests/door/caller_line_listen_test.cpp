// The other ways a board starts the door for a caller: on stdin and stdout as
// inetd or a socket unit does, and listening for one caller who comes in with
// Debian's telnet client or with socat.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using testsupport::InodeOf;
using testsupport::ReadFile;
using namespace std::chrono_literals;

using testsupport::kNow;
using testsupport::kWait;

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

// A raw TCP client of 127.0.0.1:`port`, as socat or a port scanner is one.
class Client {
 public:
  explicit Client(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~Client() { Close(); }
  bool Connected() const { return connected_; }
  // Ends the connection with a FIN, or with a reset.
  void Close(bool reset = false) {
    if (fd_ < 0) return;
    if (reset) {
      linger l{1, 0};
      ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(fd_);
    fd_ = -1;
  }
  // Reads until `text` has come; false at the end of the stream or after kWait.
  bool ReadUntil(std::string_view text) {
    for (auto end = std::chrono::steady_clock::now() + kWait; got_.find(text) == std::string::npos;) {
      if (!ReadSome(end)) return false;
    }
    return true;
  }
  // Reads until the door closes the connection.
  bool ReadToEnd() {
    for (auto end = std::chrono::steady_clock::now() + kWait;;) {
      if (!ReadSome(end)) return eof_;
    }
  }
  void Send(std::string_view bytes) { ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), std::ssize(bytes)); }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) {
      eof_ = n == 0;
      return false;
    }
    got_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  int fd_;
  bool connected_ = false;
  bool eof_ = false;
  std::string got_;
};

// Whether every connected TCP socket the process `pid` holds sends without
// Nagle's delay, looked at through a copy of its descriptor; nullopt when
// it holds none.
std::optional<bool> ConnectionsHaveNoDelay(pid_t pid) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return std::nullopt;
  std::optional<bool> all;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (!std::filesystem::read_symlink(e.path(), ec).string().starts_with("socket:")) continue;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, std::stoi(e.path().filename()), 0));
    if (fd < 0) continue;
    int domain = 0, type = 0, listening = 0, noDelay = 0;
    socklen_t len = sizeof(int);
    ::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &domain, &len);
    ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len);
    ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len);
    if ((domain == AF_INET || domain == AF_INET6) && type == SOCK_STREAM && !listening) {
      ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &len);
      all = all.value_or(true) && noDelay != 0;
    }
    ::close(fd);
  }
  ::close(pidfd);
  return all;
}

// The door `o` starts, put on stdin and stdout `fd` (stderr too when
// `stderrAlso`) as inetd puts it, drawing on the pty it was started from.
// `before` is shell commands run first, `runner` what runs the door.
testsupport::PtyOptions OnStdio(testsupport::PtyOptions o, int fd, bool stderrAlso, const std::string& node,
                                const std::string& before = "", const std::string& runner = "") {
  const std::string n = std::to_string(fd);
  o.args = {"-c",
            before + "exec " + runner + "\"$0\" " + node + " <&" + n + " >&" + n + (stderrAlso ? " 2>&" + n : "") +
                " " + n + ">&-",
            o.path};
  o.path = "/bin/sh";
  return o;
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
  testsupport::PtyOptions DoorOnStdio(int fd, bool stderrAlso, testsupport::PtyEnv env,
                                      const std::string& node = "1") const {
    return OnStdio(Door(std::move(env)), fd, stderrAlso, node);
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

// Another board's door launcher: it speaks telnet itself and hands the door
// the caller's stream on stdin and stdout, starts it from its own directory
// with an environment of its own making (none at all here), and passes the
// node number. The wrapper the README gives sets the rest; the caller gets
// the screen in code page 437, nothing of telnet, and KVDOOR.1 comes back.
TEST_F(CallerLineListenTest, AnotherBoardsDoorLauncherRunsTheDoorThroughAWrapper) {
  const ino_t before = InodeOf(dir / "KVDOOR.1");
  const std::string wrapper = dir / "daytally-door";
  testsupport::WriteFileBytes(wrapper, "#!/bin/sh\n"
                                       "cd '" + dir.path() + "' || exit 1\n"
                                       "exec env SYSTEM='" + dir.path() + "' DOOR_COM1=stdio DOOR_CONSOLE=none "
                                       "DOOR_LOG='" + (dir / "run.log") + "' '" DAYTALLY_BINARY "' \"$1\"\n");
  ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
  CallerEnd caller(CallerEnd::kSocket);
  const std::string fd = std::to_string(caller.InheritedFd());
  testsupport::PtyOptions o;
  o.path = "/usr/bin/env";
  o.args = {"-i", "/bin/sh", "-c", "cd / && exec '" + wrapper + "' 1 <&" + fd + " >&" + fd + " " + fd + ">&-"};
  o.cwd = "/";
  PtyScreen launcher(o);
  caller.DoorStarted();
  ASSERT_TRUE(caller.WaitForText("Last 24hrs Uploads in Conference: Board Uploads", kWait))
      << testing::PrintToString(caller.Received()) << launcher.Output();
  ASSERT_TRUE(caller.WaitForText("Smack", kWait));
  caller.Send("x");
  EXPECT_EQ(launcher.WaitForExit(kWait), 0) << launcher.Output();
  caller.Pump(50ms);
  EXPECT_NE(caller.Received().find("[\xD6\x1B[37mSmack"), std::string::npos)
      << "code page 437 as it is: " << testing::PrintToString(caller.Received());
  EXPECT_EQ(caller.Received().find('\xFF'), std::string::npos) << "telnet is the launcher's";
  EXPECT_NE(InodeOf(dir / "KVDOOR.1"), before) << "the drop file was not written back";
  EXPECT_NE(ReadFile(dir / "run.log").find("node=1 caller=\"JOHN CALLER\" end=\"done\""), std::string::npos);
}

// inetd puts the caller on stderr as well. Nothing the door has for the
// sysop may reach the caller: each row makes the door say something on
// stderr, first with stderr on the door's pty to see that it does, then with
// stderr on the caller's socket, where none of it may arrive.
TEST_F(CallerLineListenTest, NothingForTheSysopReachesACallerOnStderr) {
  struct Case {
    const char* name;
    testsupport::PtyEnv env;
    std::string said;  // on stderr, part of the message
    std::string node = "1";
    std::function<void(board::Board&)> spoil = nullptr;
    std::string before = "";  // shell commands before the door starts
    std::string runner = "";
  };
  const std::string unusedPort = std::to_string(testsupport::UnusedPort());
  const Case cases[] = {
      {"a bad DOOR_ROWS", {{"DOOR_COM1", "stdio"}, {"DOOR_ROWS", "99"}}, "DOOR_ROWS=\"99\""},
      // The visit is served; the caller sees its screen, not the reason.
      {"a DOOR_LOG with no directory",
       {{"DOOR_COM1", "stdio"}, {"DOOR_LOG", "/nonexistent/run.log"}},
       "/nonexistent",
       "1",
       [](board::Board& b) { b.settingsLines[3] = "N"; }},
      {"a bad DOOR_DRIVE_C", {{"DOOR_COM1", "stdio"}, {"DOOR_DRIVE_C", "/nonexistent"}}, "DOOR_DRIVE_C"},
      // Not a stdio setting, so told apart by stderr being a socket.
      {"a mistyped stdio setting", {{"DOOR_COM1", "stdio,telent"}}, "DOOR_COM1=\"stdio,telent\""},
      {"a bad node", {{"DOOR_COM1", "stdio"}, {"DOOR_CONSOLE", "none"}}, "Invalid Node", "0"},
      {"a missing DAYTALLY.CFG",
       {{"DOOR_COM1", "stdio"}, {"DOOR_CONSOLE", "none"}},
       "Runtime error 2",
       "1",
       [](board::Board& b) { b.writeSettings = false; }},
      {"a line that does not open",
       {{"DOOR_COM1", "tcp:127.0.0.1:" + unusedPort}, {"DOOR_CONSOLE", "none"}},
       "Failed to open port"},
      {"a local session nobody sees",
       {{"DOOR_COM1", "stdio"}},
       "no terminal for the local session",
       "1",
       [](board::Board& b) {
         b.localMode = true;
         b.settingsLines = {"Board Uploads", "1", "Y", "N", "N"};
       },
       "",
       "setsid -w "},
      // The listing cannot be written (a write fault), nor then the run log.
      {"files past the size limit",
       {{"DOOR_COM1", "stdio"}, {"DOOR_CONSOLE", "none"}, {"DOOR_LOG", "run.log"}},
       "DOOR_LOG=\"run.log\" could not be written",
       "1",
       nullptr,
       "ulimit -f 0; "},
  };
  for (const Case& c : cases) {
    for (bool onCaller : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (onCaller ? ", stderr the caller's" : ", stderr the door's pty"));
      testsupport::TempDir where;
      board::Board b = testsupport::CallerBoard(where.path());
      b.uploads = board.uploads;
      if (c.spoil) c.spoil(b);
      ASSERT_EQ(board::WriteBoard(b), "");
      CallerEnd caller(CallerEnd::kSocket);
      PtyScreen door(OnStdio(testsupport::DoorOnPty(where.path(), 25, c.env, std::string("@") + kNow),
                             caller.InheritedFd(), onCaller, c.node, c.before, c.runner));
      caller.DoorStarted();
      EXPECT_TRUE(door.WaitForExit(kWait).has_value());
      caller.Pump(50ms);
      for (std::string_view told : {std::string_view(c.said), std::string_view("daytally"),
                                    std::string_view("Runtime error"), std::string_view("DoorKit")})
        EXPECT_EQ(caller.Received().find(told), std::string::npos) << told;
      if (!onCaller) {
        EXPECT_NE(door.Output().find(c.said), std::string::npos) << door.Output();
      }
    }
  }
}

// Under inetd the door's stderr is the caller's socket: it goes to the
// relay process that takes it to syslog, one of the door's own children.
TEST_F(CallerLineListenTest, AStderrThatIsTheCallersGoesToTheRelay) {
  CallerEnd caller(CallerEnd::kSocket);
  PtyScreen door(OnStdio(Door({{"DOOR_COM1", "stdio"}}), caller.InheritedFd(), true, "1"));
  caller.DoorStarted();
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  const std::string proc = "/proc/" + std::to_string(door.Pid());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::read_symlink(proc + "/fd/2", ec).string().starts_with("pipe:")) << ec.message();
  const std::string children = ReadFile(proc + "/task/" + std::to_string(door.Pid()) + "/children");
  EXPECT_FALSE(children.empty()) << "no relay runs";
  caller.Send("x");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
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

// Debian's telnet and PuTTY's plink in a UTF-8 terminal, on the telnet line
// the shipped examples give with no character set: each says it is an
// xterm, and the prompt shows its glyphs; the capture file keeps code page 437.
TEST_F(CallerLineListenTest, TelnetClientsInAUtf8TerminalGetThePromptsGlyphsWithNoSetting) {
  struct Client {
    const char* name;
    std::vector<std::string> args;
  };
  for (const Client& client : {Client{"telnet", {"127.0.0.1", "PORT"}},
                               Client{"plink", {"-telnet", "-P", "PORT", "127.0.0.1"}}}) {
    SCOPED_TRACE(client.name);
    std::remove((dir / "KVCAP1.CAP").c_str());
    const std::string port = std::to_string(testsupport::UnusedPort());
    PtyScreen door(Door({{"DOOR_COM1", "listen:127.0.0.1:" + port + ",telnet"}}));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller on 127.0.0.1:" + port, kWait));
    testsupport::PtyOptions o;
    o.path = OnPath(client.name);
    for (std::string a : client.args) o.args.push_back(a == "PORT" ? port : a);
    o.env = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}, {"HOME", dir.path()}};
    PtyScreen caller(o);
    EXPECT_TRUE(caller.WaitForText("[\u2553Smack\u2553Any\u2553Key\u2553]", kWait))
        << testing::PrintToString(caller.Screen().Text());
    EXPECT_FALSE(caller.Screen().Contains("\uFFFD"));
    caller.SendKeys("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    EXPECT_TRUE(caller.WaitForExit(kWait).has_value());
    EXPECT_NE(ReadFile(dir / "KVCAP1.CAP").find("[\xD6"), std::string::npos);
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
  // Characters go out without Nagle's delay.
  EXPECT_EQ(ConnectionsHaveNoDelay(door.Pid()), true);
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

// Nobody has called yet: a stop signal or a hang-up while the door waits ends
// it with nothing of a visit written, the drop file as the board wrote it and
// the port let go. With no sysop's screen nobody can press Esc, and the wait
// says what ends it.
TEST_F(CallerLineListenTest, AStopWhileWaitingWritesNothing) {
  struct Stop {
    int signo;
    int exit;
    const char* logged;
  };
  const Stop stops[] = {{SIGTERM, 128 + SIGTERM, "caller=- end=\"stopped by SIGTERM\" left=-"},
                        {SIGINT, 128 + SIGINT, "caller=- end=\"stopped by SIGINT\" left=-"},
                        {SIGHUP, 0, "caller=- end=\"no caller\" left=-"}};
  for (bool screen : {true, false}) {
    for (const Stop& stop : stops) {
      SCOPED_TRACE(std::string(screen ? "screen" : "no screen") + ", signal " + std::to_string(stop.signo));
      const int port = testsupport::UnusedPort();
      std::remove((dir / "run.log").c_str());
      testsupport::PtyEnv env = {{"DOOR_COM1", "listen::" + std::to_string(port)}, {"DOOR_LOG", dir / "run.log"}};
      if (!screen) env.push_back({"DOOR_CONSOLE", "none"});
      const ino_t before = InodeOf(dir / "KVDOOR.1");
      PtyScreen door(Door(env));
      ASSERT_TRUE(door.WaitForText("Waiting for a caller on 127.0.0.1:" + std::to_string(port) +
                                       (screen ? " (Esc gives up)" : " (SIGTERM gives up)"),
                                   kWait));
      door.Signal(stop.signo);
      EXPECT_EQ(door.WaitForExit(kWait), stop.exit);
      EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
      EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
      EXPECT_EQ(InodeOf(dir / "KVDOOR.1"), before) << "the drop file was written back";
      EXPECT_NE(ReadFile(dir / "run.log").find(stop.logged), std::string::npos) << ReadFile(dir / "run.log");
      EXPECT_FALSE(testsupport::Exists(dir / "KVCAP1.CAP")) << "the capture file was made for nobody's visit";
      EXPECT_FALSE(Client(port).Connected());
    }
  }
}

// The sysop's terminal is another pty than the door's own: when it closes,
// its input ends, and the door gives up waiting instead of going on unseen.
TEST_F(CallerLineListenTest, TheSysopsTerminalClosingGivesUpWaiting) {
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // The door must not inherit the test's ends of it, or it would never hang up.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const int port = testsupport::UnusedPort();
  PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(port)}, {"DOOR_CONSOLE", ::ttyname(slave)}}));
  testsupport::VtScreen sysop(25, 80);
  std::string seen;
  for (auto end = std::chrono::steady_clock::now() + kWait;
       !sysop.Contains("Esc gives up") && std::chrono::steady_clock::now() < end;) {
    testsupport::ReadInto(master, 50ms, seen, sysop);
  }
  ASSERT_TRUE(sysop.Contains("Esc gives up"));
  ::close(slave);
  ::close(master);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_EQ(ReadFile(dir / "KVDOOR.1"), drop);
  EXPECT_FALSE(Client(port).Connected());
}

// A port scan or a health check connects and hangs up at once, or a moment
// after the door took the connection: that is nobody's call, and the door goes
// on listening for the caller, who gets the screen with nothing charged for
// the scan.
TEST_F(CallerLineListenTest, AConnectionThatHasEndedIsNoCaller) {
  enum class Scan { kClosed, kReset, kClosedAfterTheAccept };
  const std::pair<Scan, const char*> scans[] = {
      {Scan::kClosed, "closed"}, {Scan::kReset, "reset"}, {Scan::kClosedAfterTheAccept, "closed 30 ms after the accept"}};
  for (const auto& [how, name] : scans) {
    SCOPED_TRACE(name);
    const int port = testsupport::UnusedPort();
    PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(port)}}));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait));
    {
      Client scan(port);
      ASSERT_TRUE(scan.Connected());
      if (how == Scan::kClosedAfterTheAccept) {
        // The door holds the connection once it has taken it from the queue.
        for (auto end = std::chrono::steady_clock::now() + kWait;
             !ConnectionsHaveNoDelay(door.Pid()) && std::chrono::steady_clock::now() < end;)
          std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(ConnectionsHaveNoDelay(door.Pid()).has_value()) << "the door never took the connection";
        std::this_thread::sleep_for(30ms);
      }
      scan.Close(how == Scan::kReset);
    }
    Client caller(port);
    ASSERT_TRUE(caller.Connected()) << "the door stopped listening after the scan";
    ASSERT_TRUE(caller.ReadUntil("Any")) << testing::PrintToString(door.Screen().Text());
    caller.Send("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    EXPECT_TRUE(caller.ReadToEnd());
    const doorkit::DoorInfoRecord back = DropBack();
    EXPECT_FALSE(back.CarrierLost());
    EXPECT_GT(back.TimeAllowedSecs(), board.timeAllowedSecs - 30);
  }
}

// Once the caller has come, a stop signal ends a visit like any other: the
// drop file goes back to the board with the time the caller took.
TEST_F(CallerLineListenTest, AStopAfterTheCallerCameWritesTheVisitBack) {
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    const int port = testsupport::UnusedPort();
    std::remove((dir / "run.log").c_str());
    const ino_t before = InodeOf(dir / "KVDOOR.1");
    PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(port)}, {"DOOR_LOG", dir / "run.log"}}));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait));
    Client caller(port);
    ASSERT_TRUE(caller.ReadUntil("Any"));
    EXPECT_FALSE(Client(port).Connected()) << "the port still takes calls during the visit";
    door.Signal(signo);
    EXPECT_EQ(door.WaitForExit(kWait), 128 + signo);
    EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
    EXPECT_NE(InodeOf(dir / "KVDOOR.1"), before) << "the drop file was not written back";
    const doorkit::DoorInfoRecord back = DropBack();
    EXPECT_FALSE(back.CarrierLost());
    EXPECT_GT(back.TimeAllowedSecs(), board.timeAllowedSecs - 30);
    const std::string log = ReadFile(dir / "run.log");
    EXPECT_NE(log.find("end=\"stopped by SIG"), std::string::npos) << log;
    EXPECT_EQ(log.find("left=-"), std::string::npos) << log;
  }
}

// The caller's time runs from the call: the seconds the door waited for
// somebody to call are nobody's.
TEST_F(CallerLineListenTest, TheCallersTimeRunsFromTheCall) {
  const int port = testsupport::UnusedPort();
  PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(port)}}));
  ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait));
  std::this_thread::sleep_for(2500ms);
  Client caller(port);
  ASSERT_TRUE(caller.ReadUntil("Any"));
  caller.Send("x");
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_GE(DropBack().TimeAllowedSecs(), board.timeAllowedSecs - 1);
}

// The door's end leaves its side of the connection in TIME_WAIT; the next door
// on the port serves the next caller all the same. The connection sends
// without Nagle's delay, or an echo would wait for the caller's delayed
// acknowledgement.
TEST_F(CallerLineListenTest, APortServesAgainStraightAfterAVisit) {
  const int port = testsupport::UnusedPort();
  for (int visit = 1; visit <= 2; ++visit) {
    SCOPED_TRACE("visit " + std::to_string(visit));
    PtyScreen door(Door({{"DOOR_COM1", "listen::" + std::to_string(port)}}));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait)) << testing::PrintToString(door.Screen().Text());
    Client caller(port);
    ASSERT_TRUE(caller.ReadUntil("Any"));
    EXPECT_EQ(ConnectionsHaveNoDelay(door.Pid()), true);
    caller.Send("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);
    EXPECT_TRUE(caller.ReadToEnd());
    EXPECT_FALSE(DropBack().CarrierLost());
  }
}


// While the door waits for its caller, someone who may write the directories
// above the board's renames the board, data and log directories (and the run
// log's) away and puts links to a board of their own in their places: the
// visit still reads the board it started on, through the sysop's own link
// where there was one, and writes its files and its run-log line back there.
// The data and log directories lie beside the board's or inside it.
TEST(CallerLineListenSwapTest, DirectoriesSwappedForLinksDuringTheWaitChangeNothing) {
  struct Layout {
    const char* what;
    std::string data;  // the directories' places below the test's root
    std::string logs;
    // Each path swapped for a link, and the other board's directory it leads to.
    std::vector<std::pair<std::string, std::string>> swapped;
  };
  const Layout layouts[] = {
      {"beside the board",
       "data",
       "logs",
       {{"board", "other-board"}, {"data", "other-data"}, {"logs", "other-logs"}, {"runlog", "other-runlog"}}},
      {"inside the board",
       "board/data",
       "board/logs",
       {{"board/data", "other-data"}, {"board/logs", "other-logs"}, {"runlog", "other-runlog"}}},
  };
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    testsupport::TempDir root;
    const auto boardAt = [&root](const std::string& prefix, const std::string& data, const std::string& logs,
                                 const std::string& upload) {
      board::Board b = testsupport::CallerBoard(root / (prefix + "board"));
      b.dataDirectory = root / data;
      b.logDirectory = root / logs;
      b.stats[1] = {prefix.empty() ? std::int16_t{4} : std::int16_t{99}, 0, 0, 0, 0, 0};
      b.uploads.push_back({"C:\\UP\\" + upload, "06-15-24", "08:00:00", 1});
      return b;
    };
    ASSERT_EQ(board::WriteBoard(boardAt("", layout.data, layout.logs, "TODAY.ZIP")), "");
    ASSERT_EQ(board::WriteBoard(boardAt("other-", "other-data", "other-logs", "OTHER.ZIP")), "");
    for (const char* d : {"runlog", "other-runlog"}) ASSERT_EQ(::mkdir((root / d).c_str(), 0755), 0);
    testsupport::WriteFileBytes(root / "other-runlog/door.log", "");
    // The sysop keeps the log directory elsewhere, behind a link of their own.
    ASSERT_EQ(::rename((root / layout.logs).c_str(), (root / "logs-kept").c_str()), 0);
    ASSERT_EQ(::symlink((root / "logs-kept").c_str(), (root / layout.logs).c_str()), 0);
    std::map<std::string, std::map<std::string, testsupport::FileState>> others;
    for (const auto& [at, other] : layout.swapped) others[other] = testsupport::Snapshot(root / other);
    const ino_t dropBefore = InodeOf(root / layout.data + "/KVDOOR.1");

    const int port = testsupport::UnusedPort();
    PtyScreen door(testsupport::DoorOnPty(
        root / "board", 25,
        {{"DOOR_COM1", "listen::" + std::to_string(port)}, {"DOOR_LOG", root / "runlog/door.log"}},
        std::string("@") + kNow));
    ASSERT_TRUE(door.WaitForText("Waiting for a caller", kWait));
    for (const auto& [at, other] : layout.swapped) {
      ASSERT_EQ(::rename((root / at).c_str(), (root / (at + "-moved")).c_str()), 0);
      ASSERT_EQ(::symlink((root / other).c_str(), (root / at).c_str()), 0);
    }
    Client caller(port);
    ASSERT_TRUE(caller.ReadUntil("Any")) << testing::PrintToString(door.Screen().Text());
    caller.Send("x");
    EXPECT_EQ(door.WaitForExit(kWait), 0);

    const std::string shown = ReadFile(root / "logs-kept/KVCAP1.CAP");
    EXPECT_NE(shown.find("TODAY.ZIP"), std::string::npos) << shown;
    EXPECT_NE(shown.find("004"), std::string::npos) << "this board's calls";
    EXPECT_EQ(shown.find("OTHER.ZIP"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("099"), std::string::npos) << "the other board's calls";
    const std::string movedData = root / (layout.data + "-moved");
    EXPECT_NE(InodeOf(movedData + "/KVDOOR.1"), dropBefore) << "the board's drop file was not written back";
    EXPECT_FALSE(testsupport::DropFileBack(movedData + "/KVDOOR.1").CarrierLost());
    EXPECT_FALSE(testsupport::Exists(movedData + "/MIDDLE1.$$$"));
    EXPECT_NE(ReadFile(root / "runlog-moved/door.log").find("caller=\"JOHN CALLER\" end=\"done\""), std::string::npos)
        << ReadFile(root / "runlog-moved/door.log");
    for (const auto& [at, other] : layout.swapped)
      EXPECT_EQ(testsupport::Snapshot(root / other), others[other]) << other << " was written";
  }
}

}  // namespace
