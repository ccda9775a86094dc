// The caller's line at its worst, on the real door: a caller who hangs up at
// each stage of the visit, a caller who floods the line, the sysop's terminal
// going away or a stop signal while a caller is on line.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "doorkit/records.h"
#include "support/caller_line.h"
#include "support/door_run.h"
#include "support/fake_time.h"
#include "support/pty_screen.h"

namespace {

using testsupport::CallerEnd;
using testsupport::PtyScreen;
using testsupport::InodeOf;
using testsupport::ReadFile;
using namespace std::chrono_literals;

using testsupport::kNow;
using testsupport::kWait;
// Far more than the door needs to notice a hang-up and end, far less than a stall.
constexpr auto kEndAfterHangUp = 8s;
using testsupport::kF1;
constexpr std::string_view kEsc = "\x1b";

class FaultCallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    board = testsupport::CallerBoard(dir.path());
    for (int i = 1; i <= 30; ++i)
      board.uploads.push_back({"C:\\UP\\FILE" + std::to_string(i) + ".ZIP", "06-15-24", "09:00:00", 1});
  }
  std::unique_ptr<PtyScreen> Start(CallerEnd& caller, testsupport::PtyEnv env = {}) {
    EXPECT_EQ(board::WriteBoard(board), "");
    dropInode = InodeOf(dir / "KVDOOR.1");
    return testsupport::DoorForCaller(dir.path(), caller, std::string("@") + kNow, std::move(env));
  }
  doorkit::DoorInfoRecord DropBack() const { return testsupport::DropFileBack(dir / "KVDOOR.1"); }
  bool DropWrittenBack() const { return InodeOf(dir / "KVDOOR.1") != dropInode; }

  testsupport::TempDir dir;
  board::Board board;
  ino_t dropInode = 0;
};

// Where the caller is when the line drops, and how the test takes the visit there.
struct Stage {
  const char* name;
  int baud;
  const char* title;
  std::function<bool(CallerEnd&, PtyScreen&)> reach;
};

const Stage kHangUpStages[] = {
    {"start-up", 115200, "Board Uploads", [](CallerEnd&, PtyScreen&) { return true; }},
    // Slow enough for the line to drop with most of the screen still to come.
    {"mid-screen", 9600, "Board Uploads",
     [](CallerEnd& c, PtyScreen&) { return c.WaitForText("Last 24hrs", kWait); }},
    // Fast enough for the interrupt handler to be feeding the transmitter
    // while the door waits for room in its output ring.
    {"mid-screen, fast line", 38400, "Board Uploads",
     [](CallerEnd& c, PtyScreen&) { return c.WaitForText("Last 24hrs", kWait); }},
    {"key prompt", 115200, "Board Uploads", [](CallerEnd& c, PtyScreen&) { return c.WaitForText("Any", kWait); }},
    {"chat", 115200, "Board Uploads",
     [](CallerEnd& c, PtyScreen& door) {
       if (!c.WaitForText("Any", kWait)) return false;
       door.SendKeys(kF1);
       return c.WaitForText("How can I help you?", kWait);
     }},
    // The pause byte in the title stops the screen at a pause prompt.
    {"pause prompt", 115200, "Board\x01Uploads",
     [](CallerEnd& c, PtyScreen&) { return c.WaitForText("Space to Resume", kWait); }},
};

TEST_F(FaultCallerTest, AHangUpAtEachStageEndsWithCarrierLostAndTheDropFileBack) {
  for (const Stage& stage : kHangUpStages) {
    for (auto kind : {CallerEnd::kSocket, CallerEnd::kPty}) {
      SCOPED_TRACE(std::string(stage.name) + (kind == CallerEnd::kPty ? " on a pty" : " on a socket"));
      board.baudRate = stage.baud;
      board.settingsLines[0] = stage.title;
      CallerEnd caller(kind);
      auto door = Start(caller);
      ASSERT_TRUE(stage.reach(caller, *door)) << testing::PrintToString(caller.Screen().Text());
      caller.HangUp();
      // Not a measure of speed: a door still sending to a caller who is gone
      // took 25 s here, and a line left blind can take for ever.
      EXPECT_EQ(door->WaitForExit(kEndAfterHangUp), 0);
      EXPECT_EQ(door->WaitForExit(kWait), 0);
      EXPECT_TRUE(DropWrittenBack());
      EXPECT_TRUE(DropBack().CarrierLost());
      EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
    }
  }
}

// Sends to the door for `period` as fast as the line takes it, reading what
// comes back meanwhile; how many bytes went.
std::size_t Flood(CallerEnd& caller, std::chrono::milliseconds period) {
  const std::string chunk(4096, 'f');
  std::size_t sent = 0;
  for (auto end = std::chrono::steady_clock::now() + period; std::chrono::steady_clock::now() < end;) {
    sent += caller.SendSome(chunk);
    caller.Pump(1ms);
  }
  return sent;
}

TEST_F(FaultCallerTest, ACallerFloodingTheScreenGetsItWholeAndEndsTheWait) {
  board.baudRate = 9600;  // the screen takes a few seconds to send
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Last 24hrs", kWait));
  Flood(caller, 1500ms);
  // The first byte read at the key prompt ends the wait.
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  caller.Pump(100ms);
  const std::string capture = ReadFile(dir / "KVCAP1.CAP");
  EXPECT_NE(capture.find("FILE30.ZIP"), std::string::npos);
  EXPECT_NE(capture.find("Smack"), std::string::npos);
  EXPECT_TRUE(caller.Received().ends_with(capture.substr(capture.size() - 200)));
  EXPECT_FALSE(DropBack().CarrierLost());
  EXPECT_TRUE(DropWrittenBack());
}

TEST_F(FaultCallerTest, ACallerFloodingTheChatLeavesTheSysopInCharge) {
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller);
  ASSERT_TRUE(caller.WaitForText("Any", kWait));
  door->SendKeys(kF1);
  ASSERT_TRUE(caller.WaitForText("How can I help you?", kWait));
  Flood(caller, 1000ms);
  // The chat has echoed the flood, and the sysop's Esc still ends it at once.
  EXPECT_TRUE(door->WaitForText("ffffffffff", kWait));
  door->SendKeys(kEsc);
  EXPECT_TRUE(caller.WaitForText("Ending Chat.", kWait));
  Flood(caller, 100ms);
  EXPECT_EQ(door->WaitForExit(kWait), 0);
  EXPECT_FALSE(DropBack().CarrierLost());
  EXPECT_TRUE(DropWrittenBack());
}

// The time the process `pid` has run on a processor, in nanoseconds.
std::int64_t CpuNanos(pid_t pid) {
  std::int64_t ns = -1;
  std::ifstream("/proc/" + std::to_string(pid) + "/schedstat") >> ns;
  return ns;
}

// The sysop's terminal hangs up (SIGHUP) or its input ends while a caller is
// on line: the door goes on with the caller without a local screen.
TEST_F(FaultCallerTest, TheSysopsTerminalGoingAwayLeavesTheCallersVisitGoingOn) {
  for (bool signal : {true, false}) {
    SCOPED_TRACE(signal ? "SIGHUP" : "end of the terminal's input");
    CallerEnd caller(CallerEnd::kSocket);
    int master = -1, slave = -1;
    winsize ws{25, 80, 0, 0};
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    testsupport::PtyEnv env;
    if (!signal) env.push_back({"DOOR_CONSOLE", ::ttyname(slave)});
    auto door = Start(caller, env);
    ASSERT_TRUE(caller.WaitForText("Any", kWait));
    ASSERT_TRUE(door->Running());
    if (signal) {
      door->Signal(SIGHUP);
    } else {
      ::close(slave);
      ::close(master);
      slave = master = -1;
    }
    // The door waits for the caller's key as before: it sleeps, not spins.
    const std::int64_t cpuBefore = CpuNanos(door->Pid());
    std::this_thread::sleep_for(2s);
    EXPECT_LT(CpuNanos(door->Pid()) - cpuBefore, 500'000'000) << "CPU time over 2 s, in ns";
    EXPECT_TRUE(door->Running()) << "the caller's visit goes on";
    caller.Send("x");
    EXPECT_EQ(door->WaitForExit(kWait), 0);
    EXPECT_FALSE(DropBack().CarrierLost());
    EXPECT_TRUE(DropWrittenBack());
    if (signal) {
      EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
    }
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
}

// The sysop's terminal and the caller going at the same moment, in either
// order: the caller's hang-up decides, and the terminal's SIGHUP does not
// cut the end of the visit short.
TEST_F(FaultCallerTest, TheSysopsTerminalHangingUpWithTheCallerIsStillCarrierLoss) {
  for (bool terminalFirst : {true, false}) {
    SCOPED_TRACE(terminalFirst ? "SIGHUP, then the caller" : "the caller, then SIGHUP");
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller);
    ASSERT_TRUE(caller.WaitForText("Any", kWait));
    if (terminalFirst) door->Signal(SIGHUP);
    caller.HangUp();
    if (!terminalFirst) door->Signal(SIGHUP);
    EXPECT_EQ(door->WaitForExit(kWait), 0);
    EXPECT_TRUE(DropWrittenBack());
    EXPECT_TRUE(DropBack().CarrierLost());
    EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
  }
}

// What was queued when the signal came still goes out at the line's pace,
// and then the door ends: no sooner, and not only when the drain gives up.
TEST_F(FaultCallerTest, AStopSignalWithACallerOnLineSendsTheRestAndWritesTheVisitBack) {
  constexpr int kBaud = 9600;
  for (int signo : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signo);
    board.baudRate = kBaud;  // the signal comes while the screen is still being sent
    ::unlink((dir / "KVCAP1.CAP").c_str());  // the capture of this visit alone
    CallerEnd caller(CallerEnd::kSocket);
    auto door = Start(caller);
    ASSERT_TRUE(caller.WaitForText("Last 24hrs", kWait));
    door->Signal(signo);
    const auto signalled = std::chrono::steady_clock::now();
    const std::size_t before = caller.Received().size();
    // The port drains what was queued, as at Alt-X, while the caller reads it.
    for (auto end = signalled + kWait; door->Running() && std::chrono::steady_clock::now() < end;)
      caller.Pump(10ms);
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_EQ(door->WaitForExit(kWait), 128 + signo);
    caller.Pump(100ms);
    const std::string capture = ReadFile(dir / "KVCAP1.CAP");
    ASSERT_GT(capture.size(), before);
    // A stop taken while a piece of text is queued (not while the door waits
    // for room) leaves that piece out of the capture.
    EXPECT_TRUE(caller.Received().starts_with(capture));
    EXPECT_LT(caller.Received().size() - capture.size(), 100U);
    // Not a measure of speed: what was left takes its time on the line, and a
    // drain that stalls ends only at its limit of 100 ticks, 5.5 s on.
    const auto lineTime = std::chrono::milliseconds((capture.size() - before) * 1000 / (kBaud / 10));
    EXPECT_LT(took, lineTime + 4s) << (capture.size() - before) << " bytes were left to send";
    EXPECT_TRUE(DropWrittenBack());
    EXPECT_FALSE(DropBack().CarrierLost());
    EXPECT_TRUE(door->TerminalRestored()) << door->RestoreReport();
  }
}

// A visit that has ended and written its drop file back is only waiting for
// its last output to reach the caller: a stop signal then ends the door at
// once, with the visit as it was written back, once.
TEST_F(FaultCallerTest, AStopSignalDuringTheLastDrainLeavesTheVisitAsWrittenBack) {
  board.baudRate = 2400;
  board.settingsLines = {"Board Uploads", "1", "Y", "N", "N"};  // no key prompt: the door ends after the screen
  board.uploads.resize(4);
  CallerEnd caller(CallerEnd::kSocket);
  auto door = Start(caller, {{"DOOR_LOG", dir / "run.log"}});
  for (auto end = std::chrono::steady_clock::now() + kWait; !DropWrittenBack() && std::chrono::steady_clock::now() < end;)
    caller.Pump(5ms);
  ASSERT_TRUE(DropWrittenBack());
  const ino_t writtenBack = InodeOf(dir / "KVDOOR.1");
  door->Signal(SIGTERM);
  for (auto end = std::chrono::steady_clock::now() + kWait; door->Running() && std::chrono::steady_clock::now() < end;)
    caller.Pump(10ms);
  EXPECT_EQ(door->WaitForExit(kWait), 128 + SIGTERM);
  caller.Pump(100ms);
  EXPECT_EQ(InodeOf(dir / "KVDOOR.1"), writtenBack) << "the drop file was written again";
  const std::string log = ReadFile(dir / "run.log");
  EXPECT_NE(log.find("end=\"done\""), std::string::npos) << log;
  EXPECT_NE(log.find("exit=143"), std::string::npos) << log;
  const std::string capture = ReadFile(dir / "KVCAP1.CAP");
  // The screen takes 3 s at 2400 bit/s: the stop did not wait for it.
  EXPECT_LT(caller.Received().size(), capture.size());
  EXPECT_TRUE(capture.starts_with(caller.Received()));
}

// A board that runs doors on pipes: the caller on the door's stdin and
// stdout, the door started with SIGPIPE at its default action, as a shell
// leaves it. The door's exit code, or nullopt when it did not end in time.
std::optional<int> DoorOnPipesReadingSideClosedAfter(const std::string& dir, std::size_t bytes) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  std::vector<std::string> env = {"SYSTEM=" + dir, "TZ=UTC", "DOOR_CONSOLE=none", "DOOR_COM1=stdio",
                                  std::string("ASAN_OPTIONS=") + testsupport::kSanitizerOptions};
  for (const auto& [name, value] : testsupport::FakeTimeEnv(std::string("@") + kNow)) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    testsupport::DieWithTest(test);
    dup2(in[0], 0);
    dup2(out[1], 1);
    const int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    setsid();
    signal(SIGPIPE, SIG_DFL);
    if (chdir(dir.c_str()) != 0) _exit(126);
    char* argv[] = {const_cast<char*>(DAYTALLY_BINARY), const_cast<char*>("1"), nullptr};
    execve(argv[0], argv, envp.data());
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  std::string got;
  char buf[256];
  while (got.size() < bytes) {
    const ssize_t n = ::read(out[0], buf, std::min(sizeof buf, bytes - got.size()));
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);  // mid-screen: the caller's reading side is gone
  std::optional<int> code;
  for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    usleep(10'000);
  }
  if (!code) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ::close(in[1]);
  return code;
}

// A write into a pipe nobody reads raises SIGPIPE, where a socket or a pty
// only fails the write: it is still the caller hanging up.
TEST_F(FaultCallerTest, APipeClosedMidScreenIsCarrierLossNotSigpipe) {
  board.baudRate = 9600;  // most of the screen is still to come
  ASSERT_EQ(board::WriteBoard(board), "");
  dropInode = InodeOf(dir / "KVDOOR.1");
  EXPECT_EQ(DoorOnPipesReadingSideClosedAfter(dir.path(), 300), 0);
  EXPECT_TRUE(DropWrittenBack());
  EXPECT_TRUE(DropBack().CarrierLost());
}

// With the caller on the door's stdin and stdout, SIGHUP is the caller's
// hang-up: carrier lost, exit code 0.
TEST_F(FaultCallerTest, SighupWithTheCallerOnStdioIsCarrierLoss) {
  ASSERT_EQ(board::WriteBoard(board), "");
  dropInode = InodeOf(dir / "KVDOOR.1");
  PtyScreen door(testsupport::DoorOnPty(dir.path(), 25, {{"DOOR_COM1", "stdio"}, {"DOOR_CONSOLE", "none"}},
                                        std::string("@") + kNow));
  ASSERT_TRUE(door.WaitForText("Any", kWait));
  door.Signal(SIGHUP);
  EXPECT_EQ(door.WaitForExit(kWait), 0);
  EXPECT_TRUE(DropWrittenBack());
  EXPECT_TRUE(DropBack().CarrierLost());
}

}  // namespace
