// The relay that takes a door's stderr to the system log when stderr is the
// caller's, pointed at a log socket of the test's own in place of /dev/log.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/log_write.h"
#include "support/door_run.h"

namespace {

using namespace std::chrono_literals;

struct Message {
  std::string text;
  pid_t sender = 0;
};

// A datagram log socket bound at `path` that learns each sender's process id.
class LogSocket {
 public:
  explicit LogSocket(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  }
  ~LogSocket() { ::close(fd_); }
  bool Bound() const { return bound_; }
  // The next message, waiting at most `wait`; empty text when none came.
  Message Next(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return {};
    char buf[8192];
    iovec iov{buf, sizeof buf};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = control;
    m.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd_, &m, 0);
    if (n <= 0) return {};
    Message got{std::string(buf, static_cast<std::size_t>(n))};
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS) {
        ucred cred{};
        std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
        got.sender = cred.pid;
      }
    }
    return got;
  }

 private:
  int fd_;
  bool bound_ = false;
};

// The door's lines reach the log once each as the door's own, without the
// "daytally: " the door puts before them on a terminal, a line too long for
// one message in pieces; and the relay is gone once the door has ended.
TEST(SyslogRelayTest, EachLineReachesTheLogOnceAndTheRelayEndsWithTheDoor) {
  testsupport::TempDir dir;
  LogSocket log(dir / "log");
  ASSERT_TRUE(log.Bound());
  // The relay, orphaned when the door ends, comes to this process to be reaped.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string lines = "daytally: DOOR_ROWS=\"99\": 25, 43 or 50\nno prefix of its own\n" +
                            std::string(5000, 'x') + "\na last line without its end";
  const pid_t door = ::fork();
  if (door == 0) {
    if (!platform::host::logwrite::RelayStderrToSyslog(dir / "log")) ::_exit(2);
    if (::write(STDERR_FILENO, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size())) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(door, &status, 0), door);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  const std::vector<std::string> expected = {"DOOR_ROWS=\"99\": 25, 43 or 50", "no prefix of its own",
                                             std::string(4096, 'x'), std::string(904, 'x'),
                                             "a last line without its end"};
  const std::regex form("<12>[A-Z][a-z][a-z] [ 0-9][0-9] [0-9][0-9]:[0-9][0-9]:[0-9][0-9] daytally\\[" +
                        std::to_string(door) + "\\]: (.*)");
  pid_t relay = 0;
  for (const std::string& want : expected) {
    const Message m = log.Next(10s);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(m.text, match, form)) << m.text;
    EXPECT_EQ(match[1].str(), want);
    relay = m.sender;
  }
  EXPECT_EQ(log.Next(200ms).text, "") << "more than the door wrote";
  ASSERT_GT(relay, 0);
  ASSERT_NE(relay, door);
  // The relay ends on its own; a relay that waited on would be here still.
  bool ended = false;
  for (auto end = std::chrono::steady_clock::now() + 10s; !ended && std::chrono::steady_clock::now() < end;) {
    ended = ::waitpid(relay, &status, WNOHANG) == relay;
    if (!ended) std::this_thread::sleep_for(10ms);
  }
  if (!ended) ::kill(relay, SIGKILL);
  EXPECT_TRUE(ended) << "the relay outlived the door";
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// A log that takes nothing (its daemon stalled) holds up the relay, never the
// door: the door writes on and ends, the lines the relay could not take are
// lost, and the relay sends the rest and ends once the log takes them.
TEST(SyslogRelayTest, AStalledLogNeverHoldsTheDoor) {
  testsupport::TempDir dir;
  LogSocket log(dir / "log");
  ASSERT_TRUE(log.Bound());
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const pid_t door = ::fork();
  if (door == 0) {
    if (!platform::host::logwrite::RelayStderrToSyslog(dir / "log")) ::_exit(2);
    const std::string line = "daytally: " + std::string(200, 'w') + "\n";
    for (int i = 0; i < 2000; ++i) [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    ::_exit(0);
  }
  int status = 0;
  pid_t ended = 0;
  for (auto end = std::chrono::steady_clock::now() + 10s; ended == 0 && std::chrono::steady_clock::now() < end;) {
    ended = ::waitpid(door, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(ended, door) << "the door waited for its log";
  if (ended != door) ::kill(door, SIGKILL);
  // The log takes what is waiting: the relay goes on, and ends.
  pid_t relay = 0;
  int got = 0;
  for (Message m = log.Next(2s); !m.text.empty(); m = log.Next(2s)) {
    relay = m.sender;
    ++got;
  }
  EXPECT_GT(got, 0);
  EXPECT_LT(got, 2000) << "no line was lost, so the log never held anything up";
  if (relay > 0) {
    bool gone = false;
    for (auto end = std::chrono::steady_clock::now() + 10s; !gone && std::chrono::steady_clock::now() < end;) {
      gone = ::waitpid(relay, &status, WNOHANG) == relay;
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    if (!gone) ::kill(relay, SIGKILL);
    EXPECT_TRUE(gone);
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// Whether a system log takes lines at a socket path: only a socket someone
// still reads, datagram or stream, counts; and DOOR_LOG=syslog is warned of,
// in --check and on stderr at the start, exactly when the system's own
// socket is not one.
TEST(SyslogRelayTest, ALogSocketNobodyReadsIsNamedWithItsReason) {
  testsupport::TempDir dir;
  testsupport::WriteFileBytes(dir / "file", "");
  { LogSocket stale(dir / "stale"); }
  LogSocket datagram(dir / "datagram");
  const int stream = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, (dir / "stream").c_str(), sizeof a.sun_path - 1);
  ASSERT_EQ(::bind(stream, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(stream, 1), 0);
  const std::pair<std::string, std::string> cases[] = {
      {"none", dir / "none: No such file or directory"},
      {"file", dir / "file: Connection refused"},
      {"stale", dir / "stale: Connection refused"},
      {"datagram", ""},
      {"stream", ""},
  };
  for (const auto& [name, reason] : cases)
    EXPECT_EQ(platform::host::logwrite::SystemLogProblem(dir / name), reason) << name;
  ::close(stream);

  const std::string problem = platform::host::logwrite::SystemLogProblem(platform::host::logwrite::kSystemLogSocket);
  board::Board b = testsupport::EmptyBoard(dir.path());
  b.settingsLines = {"Files", "1", "Y", "N", "N"};
  ASSERT_EQ(board::WriteBoard(b), "");
  const auto run = testsupport::RunDoorOn(dir.path(), "1", testsupport::kNow, {{"DOOR_LOG", "syslog"}});
  EXPECT_EQ(run.exitCode, 0);
  testsupport::RunOptions o;
  o.args = {"--check", "1"};
  o.cwd = dir.path();
  o.env = {{"SYSTEM", dir.path()}, {"DOOR_LOG", "syslog"}};
  const std::string checked = testsupport::Run(o).out;
  if (problem.empty()) {
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(checked, "node 1: ready\n");
  } else {
    EXPECT_EQ(run.err, "daytally: DOOR_LOG=\"syslog\": no system log takes lines (" + problem +
                           "); the run log's line is lost unless one starts before the door ends\n");
    EXPECT_EQ(checked, "daytally: warning: DOOR_LOG=\"syslog\": no system log takes lines (" + problem +
                           "); visits' run-log lines are lost; start the system's log daemon (rsyslog, or "
                           "systemd-journald, which listen there), or set DOOR_LOG to a file\nnode 1: ready, 1 warning\n");
  }
}

}  // namespace
