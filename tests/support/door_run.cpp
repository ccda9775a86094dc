/*
 * Starts a program in a child process with a freshly built environment, gathers its stdout and
 * stderr through two pipes until both close or the deadline passes, and turns its wait status into
 * an exit code. DoorOptionsOn fills in the options for a board directory, RunDoorOn hands them to
 * Run, and RuntimeErrorOf searches the collected output. The other helpers read, write and compare
 * files on disk, so a test can take a Snapshot before a run and another after it.
 */
#include "support/door_run.h"

#include "platform/dos/process.h"
#include "support/fake_time.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testsupport {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so tmpl holds the real directory name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "daytally-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor; what could
  // not be removed stays behind.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void DieWithTest(pid_t test) {
  // The parent may have died before prctl took effect, and then no signal would come. A parent id
  // other than `test` shows that case.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != test) ::_exit(125);
}

RunResult Run(const RunOptions& o) {
  std::vector<std::string> argv{o.binary.empty() ? DAYTALLY_BINARY : o.binary};
  argv.insert(argv.end(), o.args.begin(), o.args.end());

  std::map<std::string, std::string> env = {{"TZ", "UTC"}, {"DOOR_CONSOLE", "none"},
                                            {"ASAN_OPTIONS", kSanitizerOptions}};
  // Later steps win over earlier ones: the clock's variables, then PATH, then o.env, which may
  // replace any of them, and last the names in unsetEnv.
  if (o.fakeTime) {
    for (auto& [name, value] : FakeTimeEnv("@" + *o.fakeTime)) env[name] = value;
  }
  if (const char* path = std::getenv("PATH")) env["PATH"] = path;
  for (const auto& [k, v] : o.env) env[k] = v;
  for (const auto& name : o.unsetEnv) env.erase(name);

  int outPipe[2], errPipe[2];
  // Close-on-exec keeps the pipe descriptors themselves out of the program. The copies dup2 makes
  // on 1 and 2 do not carry the flag, so those stay open.
  if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t test = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    setsid();  // no controlling terminal: the door must not find the test's terminal
    if (o.fileSizeLimit) {
      rlimit limit{static_cast<rlim_t>(*o.fileSizeLimit), static_cast<rlim_t>(*o.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    // Groups go first, then the group id, then the user id: once setuid has given up root, the
    // other two calls would be refused.
    if (o.user && (setgroups(0, nullptr) != 0 || setgid(o.user->second) != 0 || setuid(o.user->first) != 0))
      _exit(126);
    DieWithTest(test);
    if (!o.cwd.empty() && chdir(o.cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
    // The pointers are taken only after each string vector is complete, since a growing vector
    // would move its strings and leave them dangling.
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argCopy = argv;
    for (auto& s : argCopy) args.push_back(s.data());
    args.push_back(nullptr);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent's write ends must go, or its reads would never see end of file after the child
  // exits.
  close(outPipe[1]);
  close(errPipe[1]);
  RunResult r;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeoutSeconds);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      // A program still running at the deadline is killed, so the result is 128 + 9 = 137 with
      // whatever output had arrived by then.
      kill(pid, SIGKILL);
      break;
    }
    // A poll that times out or is interrupted goes round again, and the time left is worked out
    // anew.
    if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hangup without data still has to be read: the read returns 0, and that retires the pipe.
      // poll ignores an entry whose descriptor is -1.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

RunOptions DoorOptionsOn(const std::string& dir, const std::string& nodeArg, std::optional<std::string> fakeTime,
                         std::map<std::string, std::string> env) {
  RunOptions o;
  o.args = {nodeArg};
  o.cwd = dir;
  o.fakeTime = std::move(fakeTime);
  o.env = std::move(env);
  // emplace does not overwrite, so a SYSTEM the caller put in `env` stays.
  o.env.emplace("SYSTEM", dir);
  return o;
}

RunResult RunDoorOn(const std::string& dir, const std::string& nodeArg, std::optional<std::string> fakeTime,
                    std::map<std::string, std::string> env) {
  return Run(DoorOptionsOn(dir, nodeArg, std::move(fakeTime), std::move(env)));
}

RuntimeErrorLines RuntimeErrorOf(const RunResult& r) {
  std::istringstream in(r.out + r.err);
  RuntimeErrorLines found;
  // Stdout is searched before stderr, and the first match wins. When the matching line is the last
  // one, `detail` stays empty.
  for (std::string line; std::getline(in, line);) {
    if (!found.runtime.empty()) {
      found.detail = line;
      break;
    }
    if (line.starts_with("Runtime error ")) found.runtime = line;
  }
  return found;
}

board::Board EmptyBoard(const std::string& dir) {
  board::Board b;
  b.dir = dir;
  b.nodeCount = 1;
  return b;
}

// Only ProcessExit is caught; another exception from `f` passes through to the test.
int ExitCodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const platform::dos::ProcessExit& e) {
    return e.code;
  }
  return -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

doorkit::DoorInfoRecord DropFileBack(const std::string& path) {
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.size(), doorkit::DoorInfoRecord::kSize) << path;
  doorkit::DoorInfoRecord back;
  // The size check above does not stop the test, so the copy is bounded by the shorter of file and
  // record.
  std::copy_n(bytes.begin(), std::min(bytes.size(), back.bytes.size()), back.bytes.begin());
  return back;
}

std::pair<int, std::string> Shell(const std::string& command) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return {-1, "popen failed"};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = ::pclose(p);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

bool Exists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::map<std::string, FileState> Snapshot(const std::string& dir) {
  namespace fs = std::filesystem;
  std::map<std::string, FileState> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    struct stat st {};
    ::stat(e.path().c_str(), &st);
    FileState f{.size = st.st_size, .mtime = st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    // Files of 1 MiB or more keep empty `bytes` and are told apart by size and time. Both are
    // stored for small files too, so one rewritten later with the same bytes still compares
    // unequal.
    if (st.st_size < (1 << 20)) f.bytes = ReadFile(e.path());
    files[fs::relative(e.path(), dir).string()] = f;
  }
  return files;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

}  // namespace testsupport
