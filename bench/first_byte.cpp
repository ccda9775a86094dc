// Whole-process start-up to the first byte of the screen, for hyperfine to
// time: starts a program with the sysop's terminal on a pty (local) or the
// caller's line on a socket (socket: DOOR_COM1=fd:3), waits for the first
// byte to arrive there, then ends the program. Run on /bin/true, it waits for
// the end of the output instead: the anchor, the same harness around a
// program that does nothing.
//
//   bench_first_byte local|socket PROGRAM [ARGS...]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "bench_first_byte: %s: %s\n", what, std::strerror(errno));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "local") != 0 && std::strcmp(argv[1], "socket") != 0)) {
    std::fprintf(stderr, "usage: %s local|socket PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const bool local = std::strcmp(argv[1], "local") == 0;
  int ours = -1, theirs = -1;
  std::string terminal;
  if (local) {
    char name[256];
    if (::openpty(&ours, &theirs, name, nullptr, nullptr) != 0) Die("openpty");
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
    ::execvp(argv[2], argv + 2);
    Die("exec");
  }
  ::close(theirs);
  pollfd p{ours, POLLIN, 0};
  char byte;
  while (::poll(&p, 1, 10'000) < 0 && errno == EINTR) {
  }
  const bool got = (p.revents & POLLIN) && ::read(ours, &byte, 1) == 1;
  if (got) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  return got || (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}
