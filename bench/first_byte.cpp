// Whole-process start-up to the first byte of the screen, for hyperfine to
// time: starts a program with the sysop's terminal on a pty (local) or the
// caller's line on a socket (socket: DOOR_COM1=fd:3), waits until the first
// byte arrives there (with --until TEXT: until TEXT has arrived), then kills
// the program. A program that ends first ends the wait: run on /bin/true, it
// is the anchor, the same harness around a program that does nothing.
//
// The harness keeps its own copy of the pty's terminal side open, so that the
// terminal is there before the program opens it and a program that never
// ends (a board that pauses at the end) is still timed to its first byte.
//
//   bench_first_byte local|socket [--until TEXT] PROGRAM [ARGS...]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int kTimeoutMs = 10'000;

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_first_byte: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "local") != 0 && std::strcmp(argv[1], "socket") != 0)) {
    std::fprintf(stderr, "usage: %s local|socket [--until TEXT] PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const bool local = std::strcmp(argv[1], "local") == 0;
  int first = 2;
  std::string until;
  if (std::strcmp(argv[first], "--until") == 0 && argc > first + 2) {
    until = argv[first + 1];
    first += 2;
  }
  int ours = -1, theirs = -1;
  std::string terminal;
  if (local) {
    char name[256];
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&ours, &theirs, name, nullptr, &size) != 0) Die("openpty");
    terminal = name;
  } else {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) Die("socketpair");
    ours = pair[0];
    theirs = pair[1];
  }
  const pid_t child = ::fork();
  if (child < 0) Die("fork");
  if (child == 0) {
    ::close(ours);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    if (local) {
      ::setenv("DOOR_CONSOLE", terminal.c_str(), 1);
      ::close(theirs);
    } else {
      ::dup2(theirs, 3);
      ::setenv("DOOR_COM1", "fd:3", 1);
      ::setenv("DOOR_CONSOLE", "none", 1);
    }
    ::execvp(argv[first], argv + first);
    Die("exec");
  }
  if (!local) ::close(theirs);
  const int ended = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (ended < 0) Die("pidfd_open");
  pollfd p[2] = {{ours, POLLIN, 0}, {ended, POLLIN, 0}};
  std::string seen;
  bool got = false;
  while (!got) {
    const int n = ::poll(p, 2, kTimeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (p[0].revents & POLLIN) {
      char chunk[4096];
      const ssize_t r = ::read(ours, chunk, sizeof chunk);
      if (r <= 0) break;
      seen.append(chunk, static_cast<std::size_t>(r));
      got = until.empty() || seen.find(until) != std::string::npos;
      if (!got && seen.size() > until.size()) seen.erase(0, seen.size() - until.size());
    } else if (p[1].revents & POLLIN) {
      break;
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      break;
    }
  }
  if (got) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got || (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}
