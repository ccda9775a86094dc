#include "platform/dos/stderr_relay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <variant>

#include "platform/dos/process.h"
#include "platform/host/line_setting.h"
#include "platform/host/log_write.h"

namespace platform::dos {
namespace {

bool SameFile(int a, int b) {
  struct stat sa {}, sb {};
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// inetd, xinetd and a socket unit without StandardError= put stderr on the
// caller's stream too. It is the caller's when it is the same file as stdin
// or stdout and that is a socket, or a DOOR_COM<n> value names stdio: read
// as the setting's text alone, since this runs before the settings check,
// so that even a refused setting is not reported to the caller.
void KeepStderrOffTheCaller() {
  if (!SameFile(STDERR_FILENO, STDIN_FILENO) && !SameFile(STDERR_FILENO, STDOUT_FILENO)) return;
  struct stat st {};
  bool callers = ::fstat(STDERR_FILENO, &st) == 0 && S_ISSOCK(st.st_mode);
  for (int n = host::kFirstComPort; n <= host::kLastComPort && !callers; ++n) {
    if (std::optional<std::string> value = GetEnv("DOOR_COM" + std::to_string(n))) {
      auto parsed = host::ParseLineSetting(*value);
      const auto* s = std::get_if<host::LineSetting>(&parsed);
      callers = s && s->kind == host::LineKind::kStdio;
    }
  }
  if (!callers || host::logwrite::RelayStderrToSyslog()) return;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  ::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace platform::dos
