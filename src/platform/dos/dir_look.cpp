/*
 * Checks in turn that a directory exists, is one, and lets the effective user add names, returning
 * the first obstacle as text.
 */
#include "platform/dos/dir_look.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/dos/files.h"

namespace platform::dos {

std::string CreateProblem(std::string_view dosDir) {
  const std::string host = AbsoluteHostPath(dosDir);
  std::string named = host;
  // A path that resolves to itself, such as /bbs, is shown once.
  if (host != dosDir) named += " (DOS path " + std::string(dosDir) + ")";
  struct stat st {};
  if (::stat(host.c_str(), &st) != 0) return named + ": " + std::strerror(errno);
  // stat succeeded, so errno holds no reason here; ENOTDIR supplies the wording.
  if (!S_ISDIR(st.st_mode)) return named + ": " + std::strerror(ENOTDIR);
  // The effective user's rights, as the door's own creates will have them.
  if (::faccessat(AT_FDCWD, host.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return named + ": " + std::strerror(errno) + " (the door's user cannot create files here)";
  return {};
}

}  // namespace platform::dos
