// Stop signals and the sysop's terminal going away, on the real door: the
// visit ends as the sysop's Alt-X ends it (the drop file written back with
// the time left and the sysop's changes, the terminal put back), wherever the
// door is, and the exit code tells a supervisor which signal stopped it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <functional>
#include <string>
#include <thread>

#include "board/board.h"
#include "doorkit/records.h"
#include "doorkit/session.h"
#include "platform/dos/process.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/kit_screen.h"
#include "support/pty_screen.h"

namespace {

using testsupport::PtyScreen;
using testsupport::InodeOf;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::VtScreen;
using namespace std::chrono_literals;

using testsupport::kWait;
using testsupport::kF1;
constexpr std::string_view kPgUp = "\x1b[5~";
constexpr std::string_view kAltS = "\x1b" "s";
constexpr std::int32_t kTimeAllowed = 3600;

doorkit::DoorInfoRecord DropFileOf(const TempDir& dir) {
  doorkit::DoorInfoRecord drop;
  const std::string bytes = ReadFile(dir / "KVDOOR.1");
  EXPECT_EQ(bytes.size(), drop.bytes.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), drop.bytes.size()), drop.bytes.begin());
  return drop;
}

// The minutes the status bar shows left; INT_MIN while it shows none.
int MinutesLeft(const VtScreen& s) {
  std::string field;
  for (int c = 49; c < 60; ++c) field += s.At(1, c).text;
  try {
    return std::stoi(field);
  } catch (const std::exception&) {
    return INT_MIN;
  }
}

// Waits until the door holds a file of that name open (the screen is not
// drawn during the scan, so only the process shows where it is).
bool WaitForOpenFile(PtyScreen& door, const std::string& name) {
  const std::string fds = "/proc/" + std::to_string(door.Pid()) + "/fd";
  for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
      const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
      if (target.ends_with("/" + name)) return true;
    }
    door.Pump(10ms);
  }
  return false;
}

// Where the door is when the signal comes, and how the test takes it there.
struct Stage {
  const char* name;
  std::vector<std::string> settings;
  std::function<void(board::Board&)> prepare;
  std::function<bool(PtyScreen&)> reach;
  bool sysopKeys;  // the door reads the sysop's keys there
};

// PgUp and Alt-S, then waits until the status bar shows the five minutes more.
bool PressSysopKeys(PtyScreen& door) {
  door.SendKeys(kPgUp);
  door.SendKeys(kAltS);
  return door.WaitUntil(
      [](const VtScreen& s) {
        std::string flags;
        for (int c = 61; c < 75; ++c) flags += s.At(1, c).text;
        return MinutesLeft(s) == 65 && flags.starts_with("Flags:[AS");
      },
      kWait);
}

const Stage kStages[] = {
    {"key prompt", {"Files", "1", "Y", "Y", "N"}, nullptr,
     [](PtyScreen& door) { return door.WaitForText("Smack", kWait) && PressSysopKeys(door); }, true},
    {"chat", {"Files", "1", "Y", "Y", "N"}, nullptr,
     [](PtyScreen& door) {
       if (!door.WaitForText("Smack", kWait) || !PressSysopKeys(door)) return false;
       door.SendKeys(kF1);
       return door.WaitForText("How can I help you?", kWait);
     },
     true},
    // The pause byte in the title stops the screen at its second line.
    {"mid-screen", {"Fi\x01les", "1", "Y", "Y", "N"}, nullptr,
     [](PtyScreen& door) { return door.WaitForText("Space to Resume", kWait) && PressSysopKeys(door); }, true},
    // A sparse upload log of 100 GB takes the scan about a minute.
    {"upload scan", {"Files", "1", "Y", "Y", "N"},
     [](board::Board& b) {
       EXPECT_EQ(::truncate((b.dir + "/UPLOAD.DAT").c_str(), 100LL << 30), 0);
     },
     [](PtyScreen& door) { return WaitForOpenFile(door, "UPLOAD.DAT") && door.Running(); },
     false},
};

class FaultSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::EmptyBoard(dir.path());
    board.timeAllowedSecs = kTimeAllowed;
  }
  // Runs the door to `stage`, stops it with `signo` and checks what it left.
  void StopAt(const Stage& stage, int signo) {
    SCOPED_TRACE(std::string(stage.name) + ", signal " + std::to_string(signo));
    board.settingsLines = stage.settings;
    ASSERT_EQ(board::WriteBoard(board), "");
    if (stage.prepare) stage.prepare(board);
    const ino_t before = InodeOf(dir / "KVDOOR.1");
    PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_LOG", dir / "run.log"}}));
    ASSERT_TRUE(stage.reach(door)) << door.Screen().Text().front();
    door.Signal(signo);
    EXPECT_EQ(door.WaitForExit(kWait), 128 + signo);
    EXPECT_TRUE(door.TerminalRestored()) << door.RestoreReport();
    EXPECT_NE(InodeOf(dir / "KVDOOR.1"), before) << "the drop file was written back";
    const doorkit::DoorInfoRecord drop = DropFileOf(dir);
    const std::int32_t allowed = kTimeAllowed + (stage.sysopKeys ? 300 : 0);
    EXPECT_LE(drop.TimeAllowedSecs(), allowed);
    EXPECT_GT(drop.TimeAllowedSecs(), allowed - 30);
    EXPECT_EQ(drop.FlagS(), stage.sysopKeys);
    EXPECT_FALSE(drop.CarrierLost());
    EXPECT_FALSE(testsupport::Exists(dir / "MIDDLE1.$$$"));
    EXPECT_NE(ReadFile(dir / "run.log").find("end=\"stopped by SIG"), std::string::npos) << ReadFile(dir / "run.log");
    ::unlink((dir / "run.log").c_str());
  }
  TempDir dir;
  board::Board board;
};

TEST_F(FaultSignalsTest, AtTheKeyPrompt) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) StopAt(kStages[0], signo);
}

// A door started as a shell's background job (SIGINT and SIGQUIT ignored)
// leaves them to the shell's own terminal: only SIGTERM ends it.
TEST_F(FaultSignalsTest, SignalsIgnoredAtTheStartStayIgnored) {
  board.settingsLines = kStages[0].settings;
  ASSERT_EQ(board::WriteBoard(board), "");
  struct sigaction ignore {}, intWas {}, quitWas {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &intWas);
  ::sigaction(SIGQUIT, &ignore, &quitWas);
  PtyScreen door(testsupport::DoorOnPty(dir.path()));
  ::sigaction(SIGINT, &intWas, nullptr);
  ::sigaction(SIGQUIT, &quitWas, nullptr);
  ASSERT_TRUE(door.WaitForText("Smack", kWait));
  door.Signal(SIGINT);
  door.Signal(SIGQUIT);
  door.Pump(300ms);
  EXPECT_TRUE(door.Running());
  door.Signal(SIGTERM);
  EXPECT_EQ(door.WaitForExit(kWait), 128 + SIGTERM);
}

TEST_F(FaultSignalsTest, InTheChat) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) StopAt(kStages[1], signo);
}

TEST_F(FaultSignalsTest, InTheMiddleOfTheScreen) {
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) StopAt(kStages[2], signo);
}

TEST_F(FaultSignalsTest, DuringALongUploadScan) {
  for (int signo : {SIGTERM, SIGINT}) StopAt(kStages[3], signo);
}

// The sysop's terminal is another pty than the door's own: when it goes
// away, its input ends without a SIGHUP, and the local visit ends as on one.
TEST_F(FaultSignalsTest, TheEndOfTheSysopsTerminalEndsALocalVisit) {
  board.settingsLines = kStages[0].settings;
  ASSERT_EQ(board::WriteBoard(board), "");
  int master = -1, slave = -1;
  winsize ws{25, 80, 0, 0};
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  // The door must not inherit the test's ends of it, or it would never hang up.
  ::fcntl(master, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave, F_SETFD, FD_CLOEXEC);
  const std::string console = ::ttyname(slave);
  const ino_t before = InodeOf(dir / "KVDOOR.1");
  PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_CONSOLE", console}}));
  // Read what the door draws there until the key prompt shows.
  VtScreen sysop(25, 80);
  for (auto end = std::chrono::steady_clock::now() + kWait;
       !sysop.Contains("Smack") && std::chrono::steady_clock::now() < end;) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n > 0) sysop.Feed(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  ASSERT_TRUE(sysop.Contains("Smack"));
  ::close(slave);
  ::close(master);
  EXPECT_EQ(door.WaitForExit(kWait), 128 + SIGHUP);
  EXPECT_NE(InodeOf(dir / "KVDOOR.1"), before);
  EXPECT_GT(DropFileOf(dir).TimeAllowedSecs(), kTimeAllowed - 30);
}

// The sysop's terminal stops taking output (a stalled remote session) while
// the door draws on it: a stop signal still ends the visit.
TEST_F(FaultSignalsTest, AStalledSysopTerminalDoesNotHoldTheStop) {
  board.settingsLines = kStages[0].settings;
  ASSERT_EQ(board::WriteBoard(board), "");
  const ino_t before = InodeOf(dir / "KVDOOR.1");
  PtyScreen door(testsupport::DoorOnPty(dir.path()));
  ASSERT_TRUE(door.WaitForText("Smack", kWait));
  // Each new size draws the whole screen again; nothing reads it any more.
  const int tty = ::open(("/proc/" + std::to_string(door.Pid()) + "/fd/1").c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(tty, 0);
  for (int i = 0; i < 200; ++i) {
    winsize ws{static_cast<unsigned short>(i % 2 ? 50 : 25), static_cast<unsigned short>(100 + i % 50), 0, 0};
    ::ioctl(tty, TIOCSWINSZ, &ws);
    std::this_thread::sleep_for(10ms);
  }
  ::close(tty);
  std::this_thread::sleep_for(300ms);
  door.Signal(SIGTERM);
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + kWait; !ended && std::chrono::steady_clock::now() < end;) {
    std::this_thread::sleep_for(10ms);
    ended = !door.Running();
  }
  EXPECT_TRUE(ended) << "ended without the terminal being read";
  EXPECT_EQ(door.WaitForExit(kWait), 128 + SIGTERM);
  EXPECT_NE(InodeOf(dir / "KVDOOR.1"), before);
}

// A signal that comes before the drop file has been read leaves it as the
// board wrote it.
TEST(FaultSignalsEarlyTest, ASignalBeforeTheDropFileIsReadLeavesItUntouched) {
  testsupport::KitScreen screen;
  board::Board b = testsupport::EmptyBoard(screen.dir.path());
  ASSERT_EQ(board::WriteBoard(b), "");
  const std::string before = ReadFile(screen.dir / "KVDOOR.1");
  const ino_t inode = InodeOf(screen.dir / "KVDOOR.1");
  setenv("SYSTEM", screen.dir.path().c_str(), 1);
  char prog[] = "daytally";
  char node[] = "1";
  char* argv[] = {prog, node, nullptr};
  platform::dos::ProcessInit(2, argv);
  doorkit::KitReset();
  std::raise(SIGTERM);
  EXPECT_EQ(testsupport::ExitCodeOf([] { doorkit::DoorSessionStart(); }), 128 + SIGTERM);
  EXPECT_EQ(ReadFile(screen.dir / "KVDOOR.1"), before);
  EXPECT_EQ(InodeOf(screen.dir / "KVDOOR.1"), inode);
  unsetenv("SYSTEM");
  platform::dos::ProcessReset();
}

// A test process killed while the door it started waits for a caller takes
// the door with it: a failed run leaves no door behind, spinning or waiting.
// The door has no terminal of the test's to lose, so only the test's end can
// end it.
TEST(TestDoorsTest, ADoorEndsWithTheTestProcessThatStartedIt) {
  TempDir dir;
  ASSERT_EQ(board::WriteBoard(testsupport::CallerBoard(dir.path())), "");
  const std::string line = "listen::" + std::to_string(testsupport::UnusedPort());
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    testsupport::RunDoorOn(dir.path(), "1", testsupport::kNow, {{"DOOR_COM1", line}});
    ::_exit(0);
  }
  // The door, once the test process has started it.
  pid_t door = 0;
  const std::string children = "/proc/" + std::to_string(test) + "/task/" + std::to_string(test) + "/children";
  for (auto end = std::chrono::steady_clock::now() + kWait; door == 0 && std::chrono::steady_clock::now() < end;) {
    std::ifstream(children) >> door;
    if (door == 0) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(door, 0);
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, door, 0));
  ASSERT_GE(pidfd, 0);
  // Waiting for its caller, as a hung test's door would be.
  std::this_thread::sleep_for(300ms);
  ::kill(test, SIGKILL);
  ASSERT_EQ(::waitpid(test, nullptr, 0), test);
  pollfd ended{pidfd, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) == 1;
  EXPECT_TRUE(gone) << "the door runs on without its test";
  if (!gone) ::kill(door, SIGKILL);
  // Reaped here when this process is a subreaper.
  ::waitpid(door, nullptr, WNOHANG);
  ::close(pidfd);
}

}  // namespace
